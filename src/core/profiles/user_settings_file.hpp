#pragma once
// The per-user settings file: one JSON object per local user, kept in the folder
// "reduvuze_ved/users" of the data folder, that the start address, the one-click
// limits flag, the sound option and the strategy fine-tuning share. Each feature owns
// one top-level key: it loads the whole object, changes its key and saves the whole
// object back, so the other keys survive every write.
//
// Thread contract: stateless apart from the folder it was given; any thread. Two
// saves of one user must not overlap (the window makes them all on its thread).
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro {

// A save was refused because the user's file exists but cannot be read as a JSON
// object: writing would drop what it holds (the bet address among it). The file is
// left as it is; the user has to repair or remove it.
class UserSettingsUnreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UserSettingsFile {
 public:
  // `data_dir`: the program's data folder; the files live in data_dir/reduvuze_ved/users.
  explicit UserSettingsFile(const std::filesystem::path& data_dir);

  // The settings folder, created with its parents when missing (throws when it cannot be).
  std::filesystem::path settings_dir() const;
  // The user name with every run of characters other than ASCII letters, digits, ".",
  // "_" and "-" removed; "default" when nothing is left.
  static std::string safe_username(std::string_view username);
  std::filesystem::path settings_file(std::string_view username) const;

  // The user's settings object; an empty object when the file is missing, not a regular
  // file, a symbolic link, unreadable, not UTF-8, not JSON or not an object. Throws only
  // when the folder cannot be created.
  nlohmann::ordered_json load_user_poc_settings(std::string_view username) const;
  // The Portuguese notice for the user when the user's file exists but cannot be
  // read as a JSON object (load then gives the empty object and save refuses);
  // nothing otherwise. Throws only when the folder cannot be created.
  std::optional<std::string> unreadable_notice(std::string_view username) const;
  // Writes `settings` (null counts as the empty object) as the user's whole file: UTF-8,
  // indented by 2, non-ASCII kept, replaced atomically. Throws UserSettingsUnreadable
  // when a file exists there that load would read as empty for being unreadable, and
  // the write's own error otherwise; the previous file then stays as it was.
  void save_user_poc_settings(std::string_view username, const nlohmann::ordered_json& settings) const;

  // The text a save writes for `settings`. Throws std::invalid_argument for a value
  // JSON cannot hold (a text that is not UTF-8).
  static std::string settings_text(const nlohmann::ordered_json& settings);

 private:
  std::filesystem::path dir_;
};

}  // namespace kvaro

namespace kvaro {

// The one-click flow's flag that the user has gone through the risk limits once. It
// counts as set only when the stored value is the JSON value true.
inline constexpr const char* LIMITS_FLAG_KEY = "one_click_limits_saved";
bool limits_saved(const UserSettingsFile& store, std::string_view username);
// Loads the user's settings, sets the flag and saves the whole object; errors reach the caller.
void save_limits_flag(const UserSettingsFile& store, std::string_view username, bool value);
void mark_limits_saved(const UserSettingsFile& store, std::string_view username);

}  // namespace kvaro
