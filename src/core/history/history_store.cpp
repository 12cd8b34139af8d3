#include "core/history/history_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/history/history_text.hpp"
#include "core/profiles/profile_files.hpp"
#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "util/files.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"
#include "util/timefmt.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

constexpr const char* kNotInteger = "número não inteiro: ";
constexpr const char* kOutOfRange = "número fora da faixa 0..36: ";

// The decimal digits of a whole double of any size (Python's int(x)).
std::string whole_double_text(double x) {
  if (std::fabs(x) < 9.0e15) return std::to_string(static_cast<std::int64_t>(x));
  int exp = 0;
  const double mant = std::frexp(std::fabs(x), &exp);
  auto m = static_cast<std::uint64_t>(std::ldexp(mant, 53));
  exp -= 53;                // |x| = m * 2^exp with exp >= 0 here
  std::vector<int> digits;  // least significant first
  for (; m > 0; m /= 10) digits.push_back(static_cast<int>(m % 10));
  for (int i = 0; i < exp; ++i) {
    int carry = 0;
    for (int& d : digits) {
      const int v = d * 2 + carry;
      d = v % 10;
      carry = v / 10;
    }
    if (carry) digits.push_back(carry);
  }
  std::string out = x < 0 ? "-" : "";
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += static_cast<char>('0' + *it);
  return out;
}

// int(text) for an ASCII whole number too large for 64 bits: its normalised
// digits, or none when the text is not such a number.
std::optional<std::string> big_int_text(std::string_view text) {
  const std::string_view t = history_text::strip(text);
  std::size_t pos = 0;
  std::string sign;
  if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) sign = t[pos++] == '-' ? "-" : "";
  std::string digits;
  bool after_digit = false;
  for (; pos < t.size(); ++pos) {
    const char c = t[pos];
    if (c >= '0' && c <= '9') {
      digits += c;
      after_digit = true;
    } else if (c == '_' && after_digit && pos + 1 < t.size() && t[pos + 1] >= '0' && t[pos + 1] <= '9') {
      after_digit = false;
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty()) return std::nullopt;
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return std::string("0");
  return sign + digits.substr(first);
}

int in_range(std::int64_t v) {
  if (v < 0 || v > 36) throw InvalidSpinNumber(kOutOfRange + std::to_string(v));
  return static_cast<int>(v);
}

std::string stamp_now() {
  DateTime now = DateTime::now_local();
  now.microsecond = 0;
  return now.isoformat('T');
}

// Texts go into the file as valid UTF-8 whatever bytes the caller had.
ojson text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return history_text::decode_replace(*text);
}

[[noreturn]] void fail(const char* what, const fs::path& path) {
  const int err = errno;
  throw FileError(std::string(what) + " " + path.string() + ": " + std::strerror(err), err);
}

// Opens the history file; a symbolic link planted at its path is refused with
// a logged error (ELOOP), never followed.
int open_history(const fs::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP)
    get_logger("core.history")->error("Histórico de giros recusado: {} é uma ligação simbólica", path.string());
  return fd;
}

// Appends `lines` with one O_APPEND write while holding an flock on the file,
// so appends of other store objects and programs never mix with it. When the
// file does not end with a line feed (a write cut short by a crash), the new
// lines start on a line of their own, so the torn line alone is lost.
// A symbolic link planted at the path is refused with a logged error (ELOOP).
// The history file at `path` opened for appending and locked. The start-up mend
// replaces a spoiled file under this same lock: a descriptor opened before that
// replacement names the old file, so the open is taken again until the locked
// file is the one at the path.
LockFile lock_history(const fs::path& path) {
  for (;;) {
    LockFile file(path, LockFile::Options{.mode = 0666, .append = true});
    try {
      file.lock_wait();
    } catch (const FileError& e) {
      if (e.error_number() == ELOOP)
        get_logger("core.history")->error("Histórico de giros recusado: {} é uma ligação simbólica", path.string());
      throw;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(file.fd(), &held) != 0) fail("stat", path);
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) return file;
  }
}

void append_lines(const fs::path& path, const std::string& lines) {
  LockFile file = lock_history(path);
  const int fd = file.fd();
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail("stat", path);
  std::string_view out = lines;
  std::string mended;
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    mended = "\n" + lines;
    out = mended;
  }
  write_all_fd(fd, out, path);
}

}  // namespace

int valid_spin_number(const ojson& value) {
  if (value.is_boolean()) {
    throw InvalidSpinNumber(std::string("número inválido (bool): ") + (value.get<bool>() ? "True" : "False"));
  }
  if (value.is_number_float()) {
    const double x = value.get<double>();
    if (!std::isfinite(x) || x != std::trunc(x)) throw InvalidSpinNumber(kNotInteger + py_float_repr(x));
    if (x < 0.0 || x > 36.0) throw InvalidSpinNumber(kOutOfRange + whole_double_text(x));
    return static_cast<int>(x);
  }
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > 36) throw InvalidSpinNumber(kOutOfRange + std::to_string(v));
    return static_cast<int>(v);
  }
  if (value.is_number_integer()) return in_range(value.get<std::int64_t>());
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (const auto v = py_int(text)) return in_range(*v);
    if (const auto big = big_int_text(text)) throw InvalidSpinNumber(kOutOfRange + *big);
  }
  throw InvalidSpinNumber(kNotInteger + py_repr(value));
}

namespace {

// The running program's folder, found without the paths service (which is
// what failed when this is asked).
fs::path program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path(ec) : exe.parent_path();
}

}  // namespace

fs::path history_data_dir() {
  try {
    return paths().data_dir;
  } catch (const std::exception&) {
    return program_folder() / "data";
  }
}

fs::path history_log_dir() {
  try {
    return paths().log_dir;
  } catch (const std::exception&) {
    return program_folder() / "logs";
  }
}

fs::path default_history_path() { return history_data_dir() / HISTORY_FOLDER / HISTORY_FILENAME; }

std::string history_line(const std::string& ts, int number, const std::optional<std::string>& table,
                         const std::optional<std::string>& session, const std::string& source) {
  ojson record = ojson::object();
  record["ts"] = history_text::decode_replace(ts);
  record["n"] = number;
  record["table"] = text_or_null(table);
  record["session"] = text_or_null(session);
  record["src"] = history_text::decode_replace(source);
  JsonDumpOptions options;
  options.ensure_ascii = false;
  return json_dumps(record, options);
}

HistoryStore::HistoryStore(fs::path path) : path_(path.empty() ? default_history_path() : std::move(path)) {
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path());
}

void HistoryStore::write_lines(const std::string& lines) {
  AnnotatedLock guard(lock_);
  append_lines(path_, lines);
}

ojson HistoryStore::append(const ojson& number, const SpinTags& tags) {
  const int n = valid_spin_number(number);
  const std::string ts = tags.ts ? *tags.ts : stamp_now();
  write_lines(history_line(ts, n, tags.table, tags.session, tags.source) + "\n");
  ojson record = ojson::object();
  record["ts"] = ts;
  record["n"] = n;
  record["table"] = text_or_null(tags.table);
  record["session"] = text_or_null(tags.session);
  record["src"] = tags.source;
  return record;
}

std::size_t HistoryStore::append_many(std::span<const ojson> numbers, const SpinTags& tags) {
  std::vector<int> checked;
  checked.reserve(numbers.size());
  for (const ojson& value : numbers) checked.push_back(valid_spin_number(value));
  return append_many(std::span<const int>(checked), tags);
}

std::size_t HistoryStore::append_many(std::span<const int> numbers, const SpinTags& tags) {
  for (int n : numbers) in_range(n);
  if (numbers.empty()) return 0;
  // The stamp is taken once: every record of one batch is written by one write.
  const std::string ts = tags.ts ? *tags.ts : stamp_now();
  std::string lines;
  for (int n : numbers) {
    lines += history_line(ts, n, tags.table, tags.session, tags.source);
    lines += '\n';
  }
  write_lines(lines);
  return numbers.size();
}

namespace {

// A line of the file as a record, or nothing when it is no valid record. The
// work per line is bounded: a line longer than kMaxHistoryLineBytes never gets
// here, and parsing stops at the kMaxHistoryLineKeys-th member name or the
// kMaxHistoryLineDepth-th level of nesting.
struct LineTooComplex {};

std::optional<ojson> record_of(std::string_view raw) {
  const std::string text = history_text::decode_replace(raw);
  const std::string_view line = history_text::strip(text);
  if (line.empty()) return std::nullopt;
  std::size_t keys = 0;
  const auto bounded = [&keys](int depth, ojson::parse_event_t event, ojson&) {
    if (depth > kMaxHistoryLineDepth) throw LineTooComplex{};
    if (event == ojson::parse_event_t::key && ++keys > kMaxHistoryLineKeys) throw LineTooComplex{};
    return true;
  };
  ojson record;
  try {
    record = ojson::parse(line, bounded, false);
  } catch (const LineTooComplex&) {
    return std::nullopt;
  }
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  const auto it = record.find("n");
  if (it == record.end()) return std::nullopt;
  try {
    *it = valid_spin_number(*it);
  } catch (const InvalidSpinNumber&) {
    return std::nullopt;
  }
  return record;
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

constexpr std::size_t kChunk = 1u << 20;

// Opens the file for reading; nothing when it is missing.
std::optional<int> open_for_reading(const fs::path& path) {
  const int fd = open_history(path, O_RDONLY);
  if (fd >= 0) return fd;
  if (errno == ENOENT) return std::nullopt;
  fail("open", path);
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

ssize_t read_some(int fd, char* buf, std::size_t n, off_t at, const fs::path& path) {
  for (;;) {
    const ssize_t r = at < 0 ? ::read(fd, buf, n) : ::pread(fd, buf, n, at);
    if (r >= 0) return r;
    if (errno != EINTR) fail("read", path);
  }
}

// Calls line(bytes) for every line of the file in order, lines ending at LF,
// CR LF or a lone CR. A line longer than kMaxHistoryLineBytes is skipped
// without being kept in memory.
template <class F>
void for_each_line(int fd, const fs::path& path, F&& line) {
  std::string buf(kChunk, '\0');
  std::string current;
  bool too_long = false;
  for (;;) {
    const ssize_t n = read_some(fd, buf.data(), buf.size(), -1, path);
    if (n == 0) break;
    std::string_view data(buf.data(), static_cast<std::size_t>(n));
    while (!data.empty()) {
      const auto end = std::find_if(data.begin(), data.end(), is_line_end);
      const std::size_t len = static_cast<std::size_t>(end - data.begin());
      if (!too_long) {
        if (current.size() + len > kMaxHistoryLineBytes) {
          too_long = true;
          current.clear();
        } else {
          current.append(data.substr(0, len));
        }
      }
      if (end == data.end()) break;
      if (!too_long) line(std::string_view(current));
      current.clear();
      too_long = false;
      data.remove_prefix(len + 1);
    }
  }
  if (!too_long && !current.empty()) line(std::string_view(current));
}

}  // namespace

std::vector<ojson> HistoryStore::read_all() const {
  std::vector<ojson> records;
  AnnotatedLock guard(lock_);
  const auto fd = open_for_reading(path_);
  if (!fd) return records;
  FdCloser closer{*fd};
  for_each_line(*fd, path_, [&](std::string_view raw) {
    if (auto record = record_of(raw)) records.push_back(std::move(*record));
  });
  return records;
}

std::vector<int> HistoryStore::numbers(const std::optional<std::string>& table,
                                       const std::optional<std::string>& session) const {
  const auto matches = [](const ojson& record, const char* key, const std::optional<std::string>& filter) {
    if (!filter) return true;
    const auto it = record.find(key);
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == *filter;
  };
  std::vector<int> out;
  for (const ojson& record : read_all()) {
    if (matches(record, "table", table) && matches(record, "session", session))
      out.push_back(record.at("n").get<int>());
  }
  return out;
}

std::size_t HistoryStore::count() const {
  // Every line must be checked (a count is of valid records), but none is kept.
  std::size_t n = 0;
  AnnotatedLock guard(lock_);
  const auto fd = open_for_reading(path_);
  if (!fd) return 0;
  FdCloser closer{*fd};
  for_each_line(*fd, path_, [&](std::string_view raw) {
    if (record_of(raw)) ++n;
  });
  return n;
}

std::vector<ojson> HistoryStore::tail(std::int64_t n) const {
  // Read from the end, a chunk at a time, until n valid records are found.
  AnnotatedLock guard(lock_);
  const auto fd = open_for_reading(path_);
  if (!fd || n <= 0) return {};
  FdCloser closer{*fd};
  struct stat st {};
  if (::fstat(*fd, &st) != 0) fail("stat", path_);
  std::vector<ojson> newest_first;
  const auto want = static_cast<std::uint64_t>(n);
  std::string carry;  // the start of the line whose end was already read
  bool carry_too_long = false;
  const auto take = [&](std::string_view raw) {
    if (auto record = record_of(raw)) newest_first.push_back(std::move(*record));
    return newest_first.size() >= want;
  };
  std::string buf;
  off_t end = st.st_size;
  while (end > 0) {
    const off_t begin = end > static_cast<off_t>(kChunk) ? end - static_cast<off_t>(kChunk) : 0;
    buf.resize(static_cast<std::size_t>(end - begin));
    std::size_t got = 0;
    while (got < buf.size()) {
      const ssize_t r = read_some(*fd, buf.data() + got, buf.size() - got, begin + static_cast<off_t>(got), path_);
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    buf.resize(got);
    end = begin;
    // Lines that end inside this chunk, newest first; the part before the first
    // line end continues a line that begins in an earlier chunk.
    std::size_t stop = buf.size();
    for (std::size_t i = buf.size(); i-- > 0;) {
      if (!is_line_end(buf[i])) continue;
      if (!carry_too_long && (stop - i - 1) + carry.size() <= kMaxHistoryLineBytes) {
        const std::string line = buf.substr(i + 1, stop - i - 1) + carry;
        if (take(line)) break;
      }
      carry.clear();
      carry_too_long = false;
      stop = i;
    }
    if (newest_first.size() >= want) break;
    if (!carry_too_long) {
      if (stop + carry.size() > kMaxHistoryLineBytes) {
        carry_too_long = true;
        carry.clear();
      } else {
        carry.insert(0, buf, 0, stop);
      }
    }
  }
  if (newest_first.size() < want && end == 0 && !carry_too_long && !carry.empty()) take(carry);
  return {std::make_move_iterator(newest_first.rbegin()), std::make_move_iterator(newest_first.rend())};
}

namespace {

// What the start-up check finds in a history file, cut into lines as
// for_each_line cuts them: the records the readers take and the spoiled lines
// (torn, not JSON, not a record, over-size, or not valid UTF-8). Blank lines
// are no damage.
struct HistoryScan {
  std::string kept;  // with keep: the readable records' lines, each ended by "\n"
  std::size_t records = 0;
  std::size_t spoiled = 0;
};

// Consumes `lit` at the front of `s`.
bool eat(std::string_view& s, std::string_view lit) {
  if (!s.starts_with(lit)) return false;
  s.remove_prefix(lit.size());
  return true;
}

// Consumes a JSON text at the front of `s` that every reader takes: printable
// bytes, simple escapes, \u escapes of no surrogate (those go the long way).
bool eat_text(std::string_view& s) {
  if (!eat(s, "\"")) return false;
  while (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    s.remove_prefix(1);
    if (c == '"') return true;
    if (c < 0x20) return false;
    if (c != '\\') continue;
    if (s.empty()) return false;
    const char e = s.front();
    s.remove_prefix(1);
    if (e == 'u') {
      if (s.size() < 4 || !std::all_of(s.begin(), s.begin() + 4, [](char h) { return std::isxdigit(h) != 0; }) ||
          ((s[0] == 'd' || s[0] == 'D') && std::string_view("89abcdefABCDEF").find(s[1]) != std::string_view::npos))
        return false;
      s.remove_prefix(4);
    } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
      return false;
    }
  }
  return false;
}

// Consumes the number member's value of the writer's layout: 0..36 without a
// leading zero.
bool eat_spin(std::string_view& s) {
  std::size_t digits = 0;
  while (digits < s.size() && digits < 3 && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits == 0 || digits > 2 || (digits == 2 && (s[0] == '0' || s.substr(0, 2) > "36"))) return false;
  s.remove_prefix(digits);
  return true;
}

// A line exactly as history_line writes it, with a number 0..36 and texts of
// valid UTF-8 (checked by the caller): a valid record for certain, told without
// parsing it. Anything else goes through record_of.
bool is_own_record_line(std::string_view s) {
  if (!eat(s, "{\"ts\": ") || !eat_text(s) || !eat(s, ", \"n\": ") || !eat_spin(s)) return false;
  for (const std::string_view key : {", \"table\": ", ", \"session\": "})
    if (!eat(s, key) || !(eat(s, "null") || eat_text(s))) return false;
  return eat(s, ", \"src\": ") && eat_text(s) && s == "}";
}

// No byte of s is a control byte, a backslash or outside ASCII: its texts then
// end at their next quote and need no escape or UTF-8 check. Eight bytes at a
// time.
bool is_plain_ascii(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  std::uint64_t bad = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t slash = w ^ (kOnes * '\\');
    // A byte below 0x20, a zero byte of w ^ "\\\\...", a byte of 0x80 or more.
    bad |= ((w - kOnes * 0x20) & ~w) | ((slash - kOnes) & ~slash) | w;
  }
  if ((bad & kHigh) != 0) return false;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '\\' || c >= 0x80) return false;
  }
  return true;
}

// Consumes a JSON text of a plain ASCII line: a quote, the bytes up to the
// next quote, that quote.
bool eat_plain_text(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  const void* close = std::memchr(s.data() + 1, '"', s.size() - 1);
  if (close == nullptr) return false;
  s.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(close) - s.data()) + 1);
  return true;
}

// is_own_record_line for a line that is_plain_ascii took: the fixed pieces
// compared whole, each text's end found by memchr.
bool is_own_plain_line(std::string_view s) {
  if (!eat(s, "{\"ts\": ") || !eat_plain_text(s) || !eat(s, ", \"n\": ") || !eat_spin(s)) return false;
  if (!eat(s, ", \"table\": ") || !(eat(s, "null") || eat_plain_text(s))) return false;
  if (!eat(s, ", \"session\": ") || !(eat(s, "null") || eat_plain_text(s))) return false;
  return eat(s, ", \"src\": ") && eat_plain_text(s) && s == "}";
}

// The bytes of a stamp the fast path takes: no quote, backslash, control byte or
// byte outside ASCII. Eight bytes at a time.
bool is_plain_stamp(const char* p, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto bad_in = [](std::uint64_t w) {
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t slash = w ^ (kOnes * '\\');
    return (((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | w) & kHigh;
  };
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return false;
    }
    return true;
  }
  std::uint64_t bad = 0;
  std::uint64_t w;
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    bad |= bad_in(w);
  }
  std::memcpy(&w, p + n - 8, 8);
  return (bad | bad_in(w)) == 0;
}

// The writer's lines of one table and session differ only in their stamp and
// number: what follows the number (", \"table\": ... }") of the last line of the
// writer's layout checked in full, and the length of its stamp. A line with the
// same pieces around a plain stamp and a number 0..36 is of the same layout.
class OwnLineShape {
 public:
  static constexpr std::string_view kHead = "{\"ts\": \"";
  static constexpr std::string_view kAfterStamp = "\", \"n\": ";

  // Learns the shape of `line`, a line of the writer's layout checked in full
  // (no LF or CR in it); a stamp with escapes or a long tail is not learned.
  void learn(std::string_view line) {
    tail_size_ = 0;
    if (!line.starts_with(kHead)) return;
    const std::size_t stamp_end = line.find('"', kHead.size());
    if (stamp_end == std::string_view::npos) return;
    const std::size_t stamp = stamp_end - kHead.size();
    if (!is_plain_stamp(line.data() + kHead.size(), stamp)) return;
    std::string_view rest = line.substr(stamp_end);
    if (!eat(rest, kAfterStamp) || !eat_spin(rest)) return;
    if (rest.empty() || rest.size() > tail_.size()) return;
    std::memcpy(tail_.data(), rest.data(), rest.size());
    tail_size_ = rest.size();
    stamp_size_ = stamp;
  }

  // The length of the line at the front of `data`, its LF included, when it is
  // of the learned shape and ends with an LF; 0 otherwise.
  std::size_t match(std::string_view data) const {
    if (tail_size_ == 0) return 0;
    const std::size_t head = kHead.size() + stamp_size_ + kAfterStamp.size();
    if (data.size() < head + 1 + tail_size_ + 1) return 0;
    const char* p = data.data();
    if (std::memcmp(p, kHead.data(), kHead.size()) != 0 || !is_plain_stamp(p + kHead.size(), stamp_size_) ||
        std::memcmp(p + kHead.size() + stamp_size_, kAfterStamp.data(), kAfterStamp.size()) != 0)
      return 0;
    const char d0 = p[head];
    if (d0 < '0' || d0 > '9') return 0;
    std::size_t at = head + 1;
    if (p[at] >= '0' && p[at] <= '9') {
      // Two digits: 10..36. A third digit meets the tail's first byte, a comma.
      if (d0 == '0' || d0 > '3' || (d0 == '3' && p[at] > '6') || data.size() < head + 2 + tail_size_ + 1) return 0;
      ++at;
    }
    if (std::memcmp(p + at, tail_.data(), tail_size_) != 0 || p[at + tail_size_] != '\n') return 0;
    return at + tail_size_ + 1;
  }

 private:
  std::array<char, 256> tail_{};
  std::size_t tail_size_ = 0;
  std::size_t stamp_size_ = 0;
};

// Sorts the lines of a history into the scan. Lines end at LF, CR LF or a lone
// CR; a line longer than kMaxHistoryLineBytes is spoiled without being kept in
// memory. The writer's own lines are told apart in bulk: a line of the shape
// of the last one checked in full is compared piece by piece, without looking
// for its end; others have their end found with memchr, and a plain ASCII line
// of the writer's layout is checked by its fixed pieces; every other line takes
// the careful way.
class HistoryScanner {
 public:
  explicit HistoryScanner(bool keep) : keep_(keep) {}

  // A whole line ended by LF (the LF not included); it may hold CRs.
  void line(std::string_view text) {
    if (text.size() <= kMaxHistoryLineBytes && is_plain_ascii(text) && is_own_plain_line(text)) {
      shape_.learn(text);
      take_record(text);
      return;
    }
    for (;;) {
      const void* cr = std::memchr(text.data(), '\r', text.size());
      if (cr == nullptr) break;
      const auto len = static_cast<std::size_t>(static_cast<const char*>(cr) - text.data());
      piece(text.substr(0, len));
      text.remove_prefix(len + 1);
    }
    piece(text);
  }

  // Reads the open file `fd` to its end a buffer at a time.
  void read_all(int fd, const fs::path& path) {
    constexpr std::size_t kBuffer = 4 * kMaxHistoryLineBytes;
    const std::unique_ptr<char[]> buf(new char[kBuffer]);
    std::size_t have = 0;
    bool skipping = false;  // inside an over-size line whose start was dropped
    for (;;) {
      const ssize_t got = read_some(fd, buf.get() + have, kBuffer - have, -1, path);
      if (got == 0) break;
      std::string_view data(buf.get(), have + static_cast<std::size_t>(got));
      if (skipping) {
        // The rest of an over-size line goes up to its first line end.
        const std::size_t end = data.find_first_of("\r\n");
        if (end == std::string_view::npos) {
          have = 0;
          continue;
        }
        ++scan_.spoiled;
        skipping = false;
        data.remove_prefix(end + 1);
      }
      data = complete_lines(data);
      if (data.size() == kBuffer) {
        // No line feed in a whole buffer: the lines that end at a CR in it are
        // taken, and what follows the last one is over-size when it fills the buffer.
        const std::size_t cr = data.rfind('\r');
        if (cr == std::string_view::npos) {
          skipping = true;
          have = 0;
          continue;
        }
        line(data.substr(0, cr));
        data.remove_prefix(cr + 1);
      }
      std::memmove(buf.get(), data.data(), data.size());
      have = data.size();
    }
    if (skipping)
      ++scan_.spoiled;
    else if (have > 0)
      line(std::string_view(buf.get(), have));
  }

  // A whole file held in memory.
  void read_all(std::string_view bytes) {
    bytes = complete_lines(bytes);
    if (!bytes.empty()) line(bytes);
  }

  HistoryScan take() { return std::move(scan_); }

 private:
  // Each line of `data` that a line feed ends; gives what follows the last one.
  std::string_view complete_lines(std::string_view data) {
    for (;;) {
      if (const std::size_t own = shape_.match(data)) {
        take_record(data.substr(0, own - 1));
        data.remove_prefix(own);
        continue;
      }
      const void* lf = std::memchr(data.data(), '\n', data.size());
      if (lf == nullptr) return data;
      const auto len = static_cast<std::size_t>(static_cast<const char*>(lf) - data.data());
      line(data.substr(0, len));
      data.remove_prefix(len + 1);
    }
  }

  // One line that no LF or CR cuts further.
  void piece(std::string_view raw) {
    if (raw.size() > kMaxHistoryLineBytes || !utf8::is_valid(raw)) {
      ++scan_.spoiled;
    } else if (is_own_record_line(raw)) {
      shape_.learn(raw);
      take_record(raw);
    } else if (record_of(raw)) {
      take_record(raw);
    } else if (!history_text::strip(raw).empty()) {
      ++scan_.spoiled;
    }
  }

  void take_record(std::string_view raw) {
    ++scan_.records;
    if (!keep_) return;
    scan_.kept.append(raw);
    scan_.kept += '\n';
  }

  bool keep_;
  OwnLineShape shape_;
  HistoryScan scan_;
};

}  // namespace

std::optional<std::string> set_aside_spoiled_history(const fs::path& path) {
  Logger* log = get_logger("core.history");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("stat", path);
  }
  if (!S_ISREG(st.st_mode)) {
    // A folder, a link or another kind of entry: moved aside whole (a link
    // itself, never what it points to); the next spin starts a new file.
    const fs::path aside = profile_files::corrupt_name(path, std::nullopt);
    rename_no_replace(path, aside);
    log->warning("Histórico de giros recusado ({}): não é um arquivo comum; guardado como {}", path.string(),
                 aside.string());
    return fmt::format(
        "O histórico de giros {} não é um arquivo comum e foi guardado como {}. Um histórico novo começa no "
        "próximo giro.",
        path.string(), aside.string());
  }
  {
    // The common case, a sound file: read once, a buffer at a time, nothing kept.
    const auto fd = open_for_reading(path);
    if (!fd) return std::nullopt;
    FdCloser closer{*fd};
    HistoryScanner first(false);
    first.read_all(*fd, path);
    if (first.take().spoiled == 0) return std::nullopt;
  }
  // Under the appenders' lock: the file as it is now goes to a copy, and the
  // readable records go on in a new file put in place in one step.
  LockFile file = lock_history(path);
  const std::string bytes = read_file(path);
  HistoryScanner again(true);
  again.read_all(bytes);
  const HistoryScan scan = again.take();
  if (scan.spoiled == 0) return std::nullopt;
  const fs::path aside = profile_files::corrupt_name(path, bytes);
  if (!fs::exists(aside)) atomic_write_file(aside, bytes);
  atomic_write_file(path, scan.kept);
  file.unlock();
  log->warning("Histórico de giros com {} linha(s) ilegível(is) ({}); cópia guardada em {}", scan.spoiled,
               path.string(), aside.string());
  return fmt::format(
      "O histórico de giros {} tinha {} linha(s) ilegível(is). O arquivo como estava foi guardado em {}; o "
      "histórico segue com os {} giro(s) legível(is).",
      path.string(), scan.spoiled, aside.string(), scan.records);
}

void HistoryStore::clear() {
  AnnotatedLock guard(lock_);
  const int fd = open_history(path_, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) fail("clear", path_);
  ::close(fd);
}

}  // namespace kvaro
