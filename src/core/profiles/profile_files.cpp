#include "core/profiles/profile_files.hpp"

#include <cerrno>

#include "util/files.hpp"

namespace kvaro::profile_files {

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  try {
    return read_file(path);
  } catch (const FileError& e) {
    if (e.error_number() == ENOENT) return std::nullopt;
    throw;
  }
}

std::filesystem::path corrupt_name_at(const std::filesystem::path& path, int n) {
  std::filesystem::path name = path;
  name += n == 1 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
  return name;
}

std::filesystem::path corrupt_name(const std::filesystem::path& path, const std::optional<std::string>& bytes) {
  for (int n = 1;; ++n) {
    std::filesystem::path candidate = corrupt_name_at(path, n);
    std::optional<std::string> existing;
    try {
      existing = read_bytes(candidate);
    } catch (const FileError&) {
      continue;  // something unreadable stands there: take the next name
    }
    if (!existing || (bytes && *existing == *bytes)) return candidate;
  }
}

}  // namespace kvaro::profile_files
