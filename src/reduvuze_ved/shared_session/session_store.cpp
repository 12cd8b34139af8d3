#include "reduvuze_ved/shared_session/session_store.hpp"

#include <filesystem>

#include "util/files.hpp"
#include "util/json_input.hpp"
#include "util/pyjson.hpp"

namespace kvaro {

namespace fs = std::filesystem;

bool ChromiumSessionStore::exists() const {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<nlohmann::ordered_json> ChromiumSessionStore::read() const {
  if (!exists()) return std::nullopt;
  return parse_json_input_or_throw<nlohmann::ordered_json>(read_file(path));
}

void ChromiumSessionStore::write_raw(const nlohmann::ordered_json& data) const {
  const fs::path target = fs::absolute(path);
  fs::create_directories(target.parent_path());
  JsonDumpOptions o;
  o.indent = 2;
  o.ensure_ascii = false;
  atomic_write_file(target, json_dumps(data, o));
}

}  // namespace kvaro
