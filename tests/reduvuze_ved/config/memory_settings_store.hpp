#pragma once
// A per-user settings store held in memory, for tests of the settings' callers.
#include <map>
#include <stdexcept>
#include <string>

#include "reduvuze_ved/config/user_settings_store.hpp"

namespace kvaro::testing {

class MemorySettingsStore : public UserSettingsStore {
 public:
  nlohmann::ordered_json load_user_poc_settings(const std::string& user) override {
    ++loads;
    const auto it = users.find(user);
    if (it == users.end() || !it->second.is_object()) return nlohmann::ordered_json::object();
    return it->second;
  }
  void save_user_poc_settings(const std::string& user, const nlohmann::ordered_json& settings) override {
    if (fail_saves) throw std::runtime_error("disco cheio");
    ++saves;
    users[user] = settings;
  }

  std::map<std::string, nlohmann::ordered_json> users;
  bool fail_saves = false;
  int loads = 0;
  int saves = 0;
};

}  // namespace kvaro::testing
