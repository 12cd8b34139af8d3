#pragma once
// Back-fill of the spin history from what already lies on the machine: the
// browser extension's raw socket logs ("extension_ws_*.log" in the log folder,
// Playtech round results) and the saved session files of every local profile
// ("sessions_*.json" in the data folder). What has been imported is kept in the
// import marker beside the history ("spins.jsonl.imported.json"):
//   {"logs": {"<log name>": "<log name>:<bytes imported>"}, "sessions": [ids]}
//
// Each source is imported once: a log that has grown is read on from where the
// last import stopped (a log that shrank counts as a new file), a session is
// imported once for all time, and a session that the live path already
// recorded is not imported again. The marker is replaced atomically.
//
// Thread contract: any thread. Imports over one history never overlap: each
// takes a process-wide mutex and the lock file "<marker>.lock" (for a second
// program); they wait up to IMPORT_LOCK_TIMEOUT for it and throw
// HistoryImportBusy after that.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/history/history_store.hpp"

namespace kvaro {

inline constexpr std::string_view LOG_PREFIX = "extension_ws_";
inline constexpr std::string_view LOG_SUFFIX = ".log";
inline constexpr std::string_view SESSIONS_PREFIX = "sessions_";
inline constexpr std::string_view SESSIONS_SUFFIX = ".json";
inline constexpr std::chrono::milliseconds IMPORT_LOCK_TIMEOUT{30000};

class HistoryImportBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The history's path followed by ".imported.json".
std::filesystem::path imported_marker_path(const HistoryStore& store);
// The marker as stored, with "logs" an object and "sessions" an array of texts
// when present; a missing, unreadable or invalid file gives
// {"logs": {}, "sessions": []}.
nlohmann::ordered_json load_import_marker(const HistoryStore& store);
// Replaces the marker in one atomic step (indent 2, non-ASCII kept). Throws
// FileError (or std::invalid_argument for a value JSON cannot hold).
void save_import_marker(const HistoryStore& store, const nlohmann::ordered_json& marker);

// The frame of one log line "<stamp> MSG <url> | <data>": (url, data), or none
// when the line does not have that form at its start.
std::optional<std::pair<std::string_view, std::string_view>> match_log_line(std::string_view line);

// The winning numbers of one whole raw log, in line order; a missing file gives
// none. Throws FileError when the file exists but cannot be read.
std::vector<int> parse_log_file(const std::filesystem::path& path);

// Imports the raw logs of `log_dir` (the log folder when empty); returns the
// records appended. A folder that does not exist gives 0 and no marker.
std::size_t sync_from_logs(HistoryStore& store, const std::filesystem::path& log_dir = {});

// Imports the saved sessions of `data_dir` (the data folder when empty);
// returns the records appended. A folder that does not exist gives 0 and no
// marker.
std::size_t sync_from_sessions(HistoryStore& store, const std::filesystem::path& data_dir = {});

}  // namespace kvaro
