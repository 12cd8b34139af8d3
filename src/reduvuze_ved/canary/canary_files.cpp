#include "reduvuze_ved/canary/canary_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "util/files.hpp"
#include "util/pyjson.hpp"

namespace kvaro::canary {

std::string path_text(const std::filesystem::path& p) {
  const std::string_view path = p.native();
  if (path.empty()) return ".";
  std::string root;
  std::size_t i = 0;
  if (path[0] == '/') {
    std::size_t n = 0;
    while (n < path.size() && path[n] == '/') ++n;
    root = n == 2 ? "//" : "/";
    i = n;
  }
  std::vector<std::string_view> parts;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  std::string out = root;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool regular_file_exists(const std::filesystem::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void write_canary_json(const std::filesystem::path& path, const nlohmann::ordered_json& record) {
  JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  const std::string text = json_dumps(record, options);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path.string());
  try {
    write_all_fd(fd, text, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), path.string());
}

}  // namespace kvaro::canary
