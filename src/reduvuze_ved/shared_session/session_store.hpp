#pragma once
// ChromiumSessionStore: one JSON file of browser-session data, read whole and
// written whole. The store fixes no content: the record its owner writes is
// the record it reads back (indent 2, non-ASCII characters as they are, keys in
// the record's order).
//
// A write replaces the file atomically (a synced temporary file in the same
// folder renamed over it), so a failed or interrupted write leaves the earlier
// content whole. The store has no lock: an owner that shares it between
// threads or processes serialises read and write_raw itself.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kvaro {

class ChromiumSessionStore {
 public:
  // Touches no file.
  explicit ChromiumSessionStore(std::string store_path) : path(std::move(store_path)) {}

  // True only when `path` names an existing regular file.
  bool exists() const;
  // The parsed file, or none when exists() is false. A file that cannot be
  // read or holds no valid JSON raises the underlying error (nlohmann's
  // parse_error for bad JSON or UTF-8); nothing is repaired or deleted.
  std::optional<nlohmann::ordered_json> read() const;
  // Creates the missing folders and replaces the file with `data`. Raises
  // std::filesystem::filesystem_error or std::system_error when a folder or the
  // file cannot be written, std::invalid_argument for a record that is no JSON
  // text (invalid UTF-8).
  void write_raw(const nlohmann::ordered_json& data) const;

  // The path exactly as given.
  const std::string path;
};

}  // namespace kvaro
