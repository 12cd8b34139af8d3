#include "reduvuze_ved/providers/locator_tables.hpp"

#include <system_error>

#include "core/runtime/paths.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro::providers {
namespace {

std::filesystem::path config_folder() {
  try {
    return paths().config_dir;
  } catch (const std::exception&) {
    // The page map's folder is only a default for callers that pass no path:
    // when the program's folders cannot be set up, the map is looked for
    // beside the running executable and the error reaches whoever set them up.
  }
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("config") : exe.parent_path() / "config";
}

}  // namespace

const std::filesystem::path& default_dom_map() {
  static const std::filesystem::path path = config_folder() / "playtech_dom_map.json";
  return path;
}

nlohmann::ordered_json load_playtech_dom_map(const std::filesystem::path& path) {
  // py_json_loads refuses a byte-order mark and bad UTF-8, as the calibration's
  // own reader does; nlohmann's parser would skip the mark.
  return py_json_loads(read_file(path));
}

nlohmann::ordered_json load_playtech_dom_map() { return load_playtech_dom_map(default_dom_map()); }

}  // namespace kvaro::providers
