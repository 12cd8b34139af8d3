#pragma once
// File access of the profile store: whole-file reads, atomic replacement and
// the ".corrupt" keeping of files that failed to load.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvaro::profile_files {

// The whole file as bytes; nullopt when nothing exists at the path. Throws
// std::system_error when it exists but cannot be read (a folder included).
std::optional<std::string> read_bytes(const std::filesystem::path& path);

// Replaces the file with `bytes` in one atomic step (temporary file in the same
// folder, written, synced, renamed over, folder synced). On failure the old
// file is untouched, no temporary file is left and std::system_error is thrown.
void replace_atomically(const std::filesystem::path& path, std::string_view bytes);

// A free name beside `path` for a file that failed to load: "<name>.corrupt",
// then "<name>.corrupt.2", ... An existing copy holding exactly `bytes` is
// reused (the same bad file is kept once).
std::filesystem::path corrupt_name(const std::filesystem::path& path, const std::optional<std::string>& bytes);

}  // namespace kvaro::profile_files
