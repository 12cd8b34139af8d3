#pragma once
// What a program folder needs, beside the staged program, to open Debian's chromium:
// the staged browser extension, the pinned driver and the pin of the browser; and the
// end of a program's output for a failure's message. Header-only, no X11.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace kvaro::testing {

// The staged driver (linked) and its browser pin (copied) in `app_dir`; an existing
// link is kept.
inline void add_staged_driver(const std::filesystem::path& app_dir) {
  namespace fs = std::filesystem;
  const fs::path staged = fs::path(KVARO_BINARY_DIR) / "kvaro";
  std::error_code ignored;
  fs::create_symlink(staged / "node_modules", app_dir / "node_modules", ignored);
  fs::copy_file(staged / "build_info.json", app_dir / "build_info.json", fs::copy_options::overwrite_existing);
}

// The driver, its pin and the browser extension in the real program's folder `app_dir`.
inline void add_staged_browser(const std::filesystem::path& app_dir) {
  namespace fs = std::filesystem;
  fs::copy(fs::path(KVARO_BINARY_DIR) / "kvaro" / "extension", app_dir / "extension", fs::copy_options::recursive);
  add_staged_driver(app_dir);
}

// The last `limit` characters of a file (a program's output).
inline std::string file_tail(const std::filesystem::path& path, std::size_t limit = 6000) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  const std::string t = s.str();
  return t.size() > limit ? t.substr(t.size() - limit) : t;
}

}  // namespace kvaro::testing
