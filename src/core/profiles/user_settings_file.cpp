#include "core/profiles/user_settings_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "util/files.hpp"
#include "util/py_json_reader.hpp"
#include "util/pyjson.hpp"

namespace kvaro {

namespace {

bool settings_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

enum class SettingsFileState { missing, readable, unreadable };

// Reads the file once; `object` holds the object when the state is `readable`.
SettingsFileState read_settings_object(const std::filesystem::path& path, nlohmann::ordered_json& object) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? SettingsFileState::missing : SettingsFileState::unreadable;
  }
  // A folder, a link or a device where the file belongs is never read through.
  if (!S_ISREG(st.st_mode)) return SettingsFileState::unreadable;
  try {
    nlohmann::ordered_json value = py_json_loads(read_file(path));
    if (!value.is_object()) return SettingsFileState::unreadable;
    object = std::move(value);
    return SettingsFileState::readable;
  } catch (const std::exception&) {
    return SettingsFileState::unreadable;
  }
}

}  // namespace

UserSettingsFile::UserSettingsFile(const std::filesystem::path& data_dir) : dir_(data_dir / "reduvuze_ved" / "users") {}

std::filesystem::path UserSettingsFile::settings_dir() const {
  std::filesystem::create_directories(dir_);
  return dir_;
}

std::string UserSettingsFile::safe_username(std::string_view username) {
  std::string out;
  for (char c : username) {
    if (settings_name_char(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out.empty() ? "default" : out;
}

std::filesystem::path UserSettingsFile::settings_file(std::string_view username) const {
  return settings_dir() / (safe_username(username) + ".json");
}

nlohmann::ordered_json UserSettingsFile::load_user_poc_settings(std::string_view username) const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  read_settings_object(settings_file(username), object);
  return object;
}

std::optional<std::string> UserSettingsFile::unreadable_notice(std::string_view username) const {
  const std::filesystem::path path = settings_file(username);
  nlohmann::ordered_json object;
  if (read_settings_object(path, object) != SettingsFileState::unreadable) return std::nullopt;
  return "O arquivo de preferências " + path.string() +
         " está ilegível. Ele não será alterado: as preferências padrão (endereço da mesa, som e ajustes das "
         "estratégias) serão usadas, e nada será salvo nele até que seja corrigido ou removido.";
}

std::string UserSettingsFile::settings_text(const nlohmann::ordered_json& settings) {
  JsonDumpOptions opts;
  opts.indent = 2;
  opts.ensure_ascii = false;
  return json_dumps(settings.is_null() ? nlohmann::ordered_json::object() : settings, opts);
}

void UserSettingsFile::save_user_poc_settings(std::string_view username, const nlohmann::ordered_json& settings) const {
  const std::filesystem::path path = settings_file(username);
  const std::string text = settings_text(settings);
  nlohmann::ordered_json existing;
  if (read_settings_object(path, existing) == SettingsFileState::unreadable) {
    throw UserSettingsUnreadable("arquivo de configurações ilegível, não foi sobrescrito: " + path.string());
  }
  atomic_write_file(path, text);
}

}  // namespace kvaro

namespace kvaro {

bool limits_saved(const UserSettingsFile& store, std::string_view username) {
  const nlohmann::ordered_json s = store.load_user_poc_settings(username);
  auto it = s.find(LIMITS_FLAG_KEY);
  return it != s.end() && it->is_boolean() && it->get<bool>();
}

void save_limits_flag(const UserSettingsFile& store, std::string_view username, bool value) {
  nlohmann::ordered_json s = store.load_user_poc_settings(username);
  s[LIMITS_FLAG_KEY] = value;
  store.save_user_poc_settings(username, s);
}

void mark_limits_saved(const UserSettingsFile& store, std::string_view username) {
  save_limits_flag(store, username, true);
}

}  // namespace kvaro
