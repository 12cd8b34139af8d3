#pragma once
// The per-user browser settings as the browser configuration reads and writes
// them: one JSON object per user. The file-backed store is the single-table
// session's; this is the narrow interface the start address needs of it.
#include <string>

#include <nlohmann/json.hpp>

namespace kvaro {

class UserSettingsStore {
 public:
  virtual ~UserSettingsStore() = default;
  // The user's whole settings object; an empty object when the user has no
  // usable settings (missing, unreadable, not JSON, not an object). Never fails
  // on the stored content; may throw when the settings folder cannot be made.
  virtual nlohmann::ordered_json load_user_poc_settings(const std::string& user) = 0;
  // Replaces the user's whole settings with `settings` in one atomic step, or
  // throws and leaves the previous settings in place.
  virtual void save_user_poc_settings(const std::string& user, const nlohmann::ordered_json& settings) = 0;
};

}  // namespace kvaro
