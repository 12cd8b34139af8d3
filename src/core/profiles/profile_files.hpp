#pragma once
// File access of the profile store on top of the shared file helpers: whole
// files that may be missing, and the ".corrupt" names of files that failed to
// load.
#include <filesystem>
#include <optional>
#include <string>

namespace kvaro::profile_files {

// The whole file as bytes; nullopt when nothing exists at the path. Throws
// FileError when it exists but cannot be read (a folder included).
std::optional<std::string> read_bytes(const std::filesystem::path& path);

// The n-th name beside `path` for a file that failed to load (n from 1):
// "<name>.corrupt", then "<name>.corrupt.2", ...
std::filesystem::path corrupt_name_at(const std::filesystem::path& path, int n);

// A free name beside `path` for a file that failed to load: "<name>.corrupt",
// then "<name>.corrupt.2", ... An existing copy holding exactly `bytes` is
// reused (the same bad file is kept once).
std::filesystem::path corrupt_name(const std::filesystem::path& path, const std::optional<std::string>& bytes);

}  // namespace kvaro::profile_files
