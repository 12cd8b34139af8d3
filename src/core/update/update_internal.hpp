#pragma once
// Small helpers shared by the update folder's sources (one unity group).
#include <filesystem>
#include <map>
#include <string>

#include "core/runtime/logging.hpp"

namespace kvaro::update::internal {

inline Logger* server_log() { return get_logger("Kvaro.Server"); }

// The process environment as a map (names to values).
std::map<std::string, std::string> process_environment();

// "A"-"F" to lower case.
std::string lower_hex(std::string s);

// SHA-256 of a file read as a stream; throws std::system_error on any I/O error.
std::string file_sha256(const std::filesystem::path& path);

}  // namespace kvaro::update::internal
