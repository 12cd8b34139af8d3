#pragma once
// The durable spin history: "spins.jsonl" in the data folder's "history"
// folder, one JSON object per line {"ts", "n", "table", "session", "src"},
// appended a record (or a batch) at a time and never rewritten.
//
// Thread contract: a HistoryStore may be used from any thread. Each object
// guards its own file accesses with one mutex (no operation calls another while
// holding it). Across objects and programs every append is one O_APPEND write
// made under an flock of the history file, so lines never interleave; a line
// cut short by a crash is skipped on reading, and the next append starts on a
// line of its own. Readers take no file lock: a batch being written may be
// seen in part. The store keeps no cache; every call goes to the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/annotated_mutex.hpp"

namespace kvaro {

inline constexpr const char* HISTORY_FOLDER = "history";
inline constexpr const char* HISTORY_FILENAME = "spins.jsonl";
inline constexpr const char* SOURCE_LIVE = "live";
inline constexpr const char* SOURCE_BACKFILL_LOG = "backfill:log";
inline constexpr const char* SOURCE_BACKFILL_SESSION = "backfill:session";

// Bounds of the work spent on one line of the file: a longer line, or one with
// more member names or deeper nesting, is skipped as invalid. A record the
// program writes is about 100 bytes with 5 members.
inline constexpr std::size_t kMaxHistoryLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxHistoryLineKeys = 64;
inline constexpr int kMaxHistoryLineDepth = 16;

// A number refused by the number rule; what() is the Portuguese reason
// ("número fora da faixa 0..36: 37").
class InvalidSpinNumber : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The number rule of every write and read: a JSON value that is an integer
// 0..36, a float without fraction, or a text holding a whole number (as
// Python's int() reads it). Throws InvalidSpinNumber otherwise.
int valid_spin_number(const nlohmann::ordered_json& value);

// The data folder's "history/spins.jsonl". When the program's paths cannot be
// prepared it falls back to "data/history/spins.jsonl" below the program folder.
std::filesystem::path default_history_path();
// The data and log folders as the history uses them, with the same fallback.
std::filesystem::path history_data_dir();
std::filesystem::path history_log_dir();

// Values shared by the records of one append call. An absent ts is stamped with
// the local time to the second ("2026-06-18T02:40:00"); a given ts (the empty
// text included) is written unchanged.
struct SpinTags {
  std::optional<std::string> ts;
  std::optional<std::string> table;
  std::optional<std::string> session;
  std::string source = SOURCE_LIVE;
};

// One line of the history: the record's members in the file's order and form.
std::string history_line(const std::string& ts, int number, const std::optional<std::string>& table,
                         const std::optional<std::string>& session, const std::string& source);

// The start-up check of the history file at `path`. A file with lines the
// readers would skip (torn, not JSON, not a record, over-size) or lines that are
// not valid UTF-8 (which the readers would take with the bytes replaced) is
// copied to a ".corrupt" name beside it and replaced, under the appenders' lock,
// by its readable records; a folder, a symbolic link or any other entry in its
// place is moved to a ".corrupt" name itself. Gives the Portuguese notice for
// the user, or none when the file is sound or missing. A sound file is read once,
// a buffer at a time, and nothing of it is kept. A file-system error throws.
std::optional<std::string> set_aside_spoiled_history(const std::filesystem::path& path);

class HistoryStore {
 public:
  // An empty path means default_history_path(). Creates the file's folder (not
  // the file); a failure to create it throws std::filesystem::filesystem_error.
  explicit HistoryStore(std::filesystem::path path = {});
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Appends one record and returns it. The number is checked before anything
  // is touched (InvalidSpinNumber); a file error throws FileError.
  nlohmann::ordered_json append(const nlohmann::ordered_json& number, const SpinTags& tags = {}) KVARO_EXCLUDES(lock_);

  // Appends one record per number with shared tags, in one write; returns the
  // count. Every number is checked first: one refusal writes nothing. An empty
  // list does not touch (or create) the file.
  std::size_t append_many(std::span<const nlohmann::ordered_json> numbers, const SpinTags& tags = {})
      KVARO_EXCLUDES(lock_);
  std::size_t append_many(std::span<const int> numbers, const SpinTags& tags = {}) KVARO_EXCLUDES(lock_);

  // Every valid record in file order ("n" normalised to an integer). Blank,
  // malformed, torn and over-size lines are skipped silently; a missing file
  // reads as empty; an unreadable file throws FileError, and so does a
  // symbolic link planted at the path (never followed, by any operation).
  std::vector<nlohmann::ordered_json> read_all() const KVARO_EXCLUDES(lock_);

  // The "n" of every record in file order; a given filter keeps only records
  // whose member of that name is exactly that text.
  std::vector<int> numbers(const std::optional<std::string>& table = std::nullopt,
                           const std::optional<std::string>& session = std::nullopt) const KVARO_EXCLUDES(lock_);
  // Reads every line (a count is of valid records) but keeps none.
  std::size_t count() const KVARO_EXCLUDES(lock_);
  // The last n records, oldest first; n <= 0 gives none. Reads the file from
  // its end and stops once it has n records.
  std::vector<nlohmann::ordered_json> tail(std::int64_t n) const KVARO_EXCLUDES(lock_);
  // Empties the file (creating it when missing). Maintenance only.
  void clear() KVARO_EXCLUDES(lock_);

 private:
  void write_lines(const std::string& lines) KVARO_EXCLUDES(lock_);

  std::filesystem::path path_;
  // Guards no member: it serialises this object's accesses to the file.
  mutable AnnotatedMutex lock_;
};

}  // namespace kvaro
