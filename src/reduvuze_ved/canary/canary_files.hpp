#pragma once
// What the canary records share at the file boundary: path texts in the form
// the operator's tooling prints them, and the plain JSON file writer of the
// gate summaries, tickets and results. Pure functions apart from the writer;
// any thread.
#include <filesystem>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kvaro::canary {

// A value of a record had a type that a canary step cannot walk (a number
// where a list of hit tests belongs). Raised to the caller, never turned into
// a failure code.
class CanaryTypeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The normal text of a POSIX path: repeated separators and "." components
// dropped, ".." kept, no trailing separator, exactly two leading separators
// kept as they are (three or more become one); the empty path is ".".
std::string path_text(const std::filesystem::path& path);

// True when a regular file (after links) exists at `path`; an empty path or an
// error of the file system counts as none.
bool regular_file_exists(const std::filesystem::path& path);

// Writes `record` to `path` as UTF-8 JSON indented by two blanks, non-ASCII
// characters as they are, no line break after the closing brace, replacing
// any earlier content in one plain write. Throws std::system_error when the
// file cannot be written.
void write_canary_json(const std::filesystem::path& path, const nlohmann::ordered_json& record);

}  // namespace kvaro::canary
