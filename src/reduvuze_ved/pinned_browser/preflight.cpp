#include "reduvuze_ved/pinned_browser/preflight.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kvaro::pinned {

std::filesystem::path frozen_app_root() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size())
    throw std::system_error(errno, std::generic_category(), "readlink /proc/self/exe");
  buf.resize(static_cast<std::size_t>(n));
  return std::filesystem::absolute(buf).parent_path();
}

}  // namespace kvaro::pinned
