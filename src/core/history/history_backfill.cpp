#include "core/history/history_backfill.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "core/history/history_text.hpp"
#include "readers/playtech_reader.hpp"
#include "util/annotated_mutex.hpp"
#include "util/files.hpp"
#include "util/json_input.hpp"
#include "util/pyjson.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

ojson fresh_marker() {
  ojson marker = ojson::object();
  marker["logs"] = ojson::object();
  marker["sessions"] = ojson::array();
  return marker;
}

bool has_utf8_bom(std::string_view bytes) { return bytes.starts_with("\xEF\xBB\xBF"); }

// The folder's entry names in code-point order.
std::vector<std::string> sorted_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool named(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// One import at a time over a history: in this process and across programs.
// The process-wide mutex is taken before the file lock and held as long as it.
class KVARO_SCOPED_CAPABILITY ImportLock {
 public:
  explicit ImportLock(const HistoryStore& store) KVARO_ACQUIRE(process_mutex())
      : process_(process_mutex()), file_(fs::path(imported_marker_path(store).string() + ".lock")) {
    if (!file_.lock(IMPORT_LOCK_TIMEOUT)) {
      throw HistoryImportBusy("importação do histórico já em andamento em outro processo");
    }
  }
  ~ImportLock() KVARO_RELEASE() {}
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;

 private:
  static AnnotatedMutex& process_mutex() {
    static AnnotatedMutex mutex;
    return mutex;
  }
  std::unique_lock<AnnotatedMutex> process_;
  LockFile file_;
};

// Runs an import's loop; when it fails part-way, what it finished is still
// recorded before the failure goes on, so it is not imported a second time.
template <typename Loop>
void record_even_on_failure(const HistoryStore& store, ojson& marker, Loop&& loop) {
  try {
    loop();
  } catch (...) {
    try {
      save_import_marker(store, marker);
    } catch (...) {
      // The import's own failure, rethrown below, is the one worth reporting;
      // an unsaved marker only means the finished part is imported again.
    }
    throw;
  }
  save_import_marker(store, marker);
}

// Bytes of a log already imported, from its entry "<name>:<bytes>".
std::optional<std::uint64_t> imported_bytes(const ojson& entry, const std::string& name) {
  if (!entry.is_string()) return std::nullopt;
  const auto& text = entry.get_ref<const std::string&>();
  if (text.size() <= name.size() + 1 || !text.starts_with(name) || text[name.size()] != ':') return std::nullopt;
  std::uint64_t value = 0;
  const char* first = text.data() + name.size() + 1;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

void take_line(std::string_view bytes, std::vector<int>& numbers) {
  const std::string line = history_text::decode_replace(bytes);
  if (const auto frame = match_log_line(line)) {
    if (const auto n = playtech_reader::parse_frame(frame->second, frame->first)) numbers.push_back(*n);
  }
}

struct LogScan {
  std::vector<int> numbers;
  std::uint64_t consumed = 0;  // offset just past the last line end read
};

// Reads the log's lines from byte `start` up to byte `limit`, chunk by chunk.
// A last line without its line end is taken only when `take_unterminated`.
LogScan scan_log(const fs::path& path, std::uint64_t start, std::uint64_t limit, bool take_unterminated) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw FileError("open " + path.string() + ": " + std::strerror(err), err);
  }
  LogScan scan;
  scan.consumed = start;
  std::string line;
  bool after_cr = false;
  std::vector<char> chunk(1 << 16);
  std::uint64_t offset = start;
  while (offset < limit) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - offset));
    const ssize_t got = ::pread(fd, chunk.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      throw FileError("read " + path.string() + ": " + std::strerror(err), err);
    }
    if (got == 0) break;  // the file shrank meanwhile
    for (ssize_t i = 0; i < got; ++i) {
      const char c = chunk[static_cast<std::size_t>(i)];
      ++offset;
      if (after_cr) {
        after_cr = false;
        if (c == '\n') {
          scan.consumed = offset;
          continue;
        }
      }
      if (c == '\n' || c == '\r') {
        take_line(line, scan.numbers);
        line.clear();
        scan.consumed = offset;
        after_cr = c == '\r';
      } else {
        line += c;
      }
    }
  }
  ::close(fd);
  if (take_unterminated && !line.empty()) take_line(line, scan.numbers);
  return scan;
}

// Appends one source's numbers (none: nothing) with its time, name and origin.
std::size_t append_backfill(HistoryStore& store, const std::vector<int>& numbers, std::string ts, std::string session,
                            const char* source) {
  SpinTags tags;
  tags.ts = std::move(ts);
  tags.session = std::move(session);
  tags.source = source;
  return store.append_many(std::span<const int>(numbers), tags);
}

std::set<std::string> live_session_ids(const HistoryStore& store) {
  std::set<std::string> ids;
  for (const ojson& record : store.read_all()) {
    const auto src = record.find("src");
    const auto session = record.find("session");
    if (src != record.end() && *src == SOURCE_LIVE && session != record.end() && session->is_string()) {
      ids.insert(session->get<std::string>());
    }
  }
  return ids;
}

std::optional<ojson> read_sessions_file(const fs::path& path) {
  std::string bytes;
  try {
    bytes = read_file(path);
  } catch (const FileError&) {
    return std::nullopt;
  }
  if (has_utf8_bom(bytes)) return std::nullopt;
  ojson doc;
  if (parse_json_input(bytes, doc) != JsonInput::ok || !doc.is_array()) return std::nullopt;
  return doc;
}

}  // namespace

fs::path imported_marker_path(const HistoryStore& store) { return fs::path(store.path().string() + ".imported.json"); }

ojson load_import_marker(const HistoryStore& store) {
  std::string bytes;
  try {
    bytes = read_file(imported_marker_path(store));
  } catch (const FileError&) {
    return fresh_marker();
  }
  if (has_utf8_bom(bytes)) return fresh_marker();
  ojson marker;
  if (parse_json_input(bytes, marker) != JsonInput::ok || !marker.is_object()) return fresh_marker();
  if (marker.contains("logs") && !marker["logs"].is_object()) marker["logs"] = ojson::object();
  if (marker.contains("sessions")) {
    ojson ids = ojson::array();
    if (marker["sessions"].is_array()) {
      for (const ojson& id : marker["sessions"]) {
        if (id.is_string()) ids.push_back(id);
      }
    }
    marker["sessions"] = std::move(ids);
  }
  return marker;
}

void save_import_marker(const HistoryStore& store, const ojson& marker) {
  JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  atomic_write_file(imported_marker_path(store), json_dumps(marker, options));
}

std::optional<std::pair<std::string_view, std::string_view>> match_log_line(std::string_view line) {
  // "\S+ MSG (\S+) \| (.*)" anchored at the start; each \S+ run is maximal, so
  // the match has one possible shape.
  const auto run_end = [&](std::size_t pos) {
    while (pos < line.size()) {
      std::size_t next = pos;
      if (history_text::is_space(utf8::decode(line, next))) break;
      pos = next;
    }
    return pos;
  };
  const std::size_t stamp_end = run_end(0);
  if (stamp_end == 0 || line.substr(stamp_end, 5) != " MSG ") return std::nullopt;
  const std::size_t url_begin = stamp_end + 5;
  const std::size_t url_end = run_end(url_begin);
  if (url_end == url_begin || line.substr(url_end, 3) != " | ") return std::nullopt;
  return std::pair{line.substr(url_begin, url_end - url_begin), line.substr(url_end + 3)};
}

std::vector<int> parse_log_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  const auto size = fs::file_size(path, ec);
  if (ec) throw FileError("size " + path.string() + ": " + ec.message(), ec.value());
  return scan_log(path, 0, size, true).numbers;
}

std::size_t sync_from_logs(HistoryStore& store, const fs::path& log_dir) {
  const fs::path dir = log_dir.empty() ? history_log_dir() : log_dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  ImportLock lock(store);
  ojson marker = load_import_marker(store);
  if (!marker.contains("logs")) marker["logs"] = ojson::object();
  ojson& logs = marker["logs"];
  std::size_t total = 0;
  record_even_on_failure(store, marker, [&] {
    for (const std::string& name : sorted_names(dir)) {
      // A name that is not UTF-8 could not be written to the history or marker.
      if (!named(name, LOG_PREFIX, LOG_SUFFIX) || !utf8::is_valid(name)) continue;
      const fs::path path = dir / name;
      const auto size = fs::file_size(path, ec);
      if (ec) continue;
      std::uint64_t start = 0;
      if (const auto it = logs.find(name); it != logs.end()) {
        const auto done = imported_bytes(*it, name);
        if (done && *done == size) continue;
        if (done && *done < size) start = *done;  // grown: read on; shrunk: a new file
      }
      LogScan scan;
      try {
        scan = scan_log(path, start, size, false);
      } catch (const FileError&) {
        continue;
      }
      total += append_backfill(store, scan.numbers, "", name, SOURCE_BACKFILL_LOG);
      logs[name] = name + ":" + std::to_string(scan.consumed);
    }
  });
  return total;
}

std::size_t sync_from_sessions(HistoryStore& store, const fs::path& data_dir) {
  const fs::path dir = data_dir.empty() ? history_data_dir() : data_dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return 0;
  ImportLock lock(store);
  ojson marker = load_import_marker(store);
  if (!marker.contains("sessions")) marker["sessions"] = ojson::array();
  std::set<std::string> done;
  for (const ojson& id : marker["sessions"]) done.insert(id.get<std::string>());
  std::optional<std::set<std::string>> live;
  std::size_t total = 0;
  const auto record_done = [&] {
    ojson ids = ojson::array();
    for (const std::string& id : done) ids.push_back(id);
    marker["sessions"] = std::move(ids);
  };
  record_even_on_failure(store, marker, [&] {
    try {
      for (const std::string& name : sorted_names(dir)) {
        if (!named(name, SESSIONS_PREFIX, SESSIONS_SUFFIX)) continue;
        const auto doc = read_sessions_file(dir / name);
        if (!doc) continue;
        for (const ojson& session : *doc) {
          if (!session.is_object()) continue;
          const auto id_it = session.find("session_id");
          if (id_it == session.end() || !id_it->is_string()) continue;
          const std::string id = id_it->get<std::string>();
          if (id.empty() || done.contains(id)) continue;
          const auto history_it = session.find("numbers_history");
          if (history_it == session.end() || !history_it->is_array() || history_it->empty()) continue;
          // The live path wrote this session's spins as they came: importing
          // the saved copy would put every one of them in the history twice.
          if (!live) live = live_session_ids(store);
          if (!live->contains(id)) {
            std::vector<int> numbers;
            for (const ojson& v : *history_it) {
              if (!v.is_number_integer()) continue;
              if (v.is_number_unsigned() ? v.get<std::uint64_t>() <= 36
                                         : (v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 36)) {
                numbers.push_back(v.get<int>());
              }
            }
            const auto start = session.find("start_time");
            total += append_backfill(store, numbers,
                                     (start != session.end() && start->is_string()) ? start->get<std::string>() : "",
                                     id, SOURCE_BACKFILL_SESSION);
          }
          done.insert(id);
        }
      }
    } catch (...) {
      record_done();
      throw;
    }
    record_done();
  });
  return total;
}

}  // namespace kvaro
