#pragma once
// The per-user settings file as the browser configuration's UserSettingsStore, so the
// bet address is kept in the same file as the window's own per-user options.
#include <string>

#include "core/profiles/user_settings_file.hpp"
#include "reduvuze_ved/config/user_settings_store.hpp"

namespace kvaro::gui {

class UserSettingsAdapter final : public UserSettingsStore {
 public:
  explicit UserSettingsAdapter(const UserSettingsFile& file) : file_(file) {}
  nlohmann::ordered_json load_user_poc_settings(const std::string& user) override {
    return file_.load_user_poc_settings(user);
  }
  void save_user_poc_settings(const std::string& user, const nlohmann::ordered_json& settings) override {
    file_.save_user_poc_settings(user, settings);
  }

 private:
  const UserSettingsFile& file_;  // must outlive the adapter
};

}  // namespace kvaro::gui
