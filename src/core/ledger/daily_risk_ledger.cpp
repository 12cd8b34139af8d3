#include "core/ledger/daily_risk_ledger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/ledger/instance_lock.hpp"
#include "core/runtime/logging.hpp"
#include "util/files.hpp"
#include "util/json_input.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro {

namespace {

using Json = nlohmann::ordered_json;

// The members of an object as the vector they are stored in; appending there
// skips ordered_json's linear search for an existing key, which makes building
// or parsing an object of n members cost n^2 (seconds for a month of bets).
std::vector<std::pair<const std::string, Json>>& members_of(Json& object) { return object.get_ref<Json::object_t&>(); }

// Builds an ordered_json document from parser events in linear time. A
// repeated member name keeps its first place and takes its last value, as
// Python's json module does.
class LinearOrderedSax {
 public:
  explicit LinearOrderedSax(Json& root) : root_(root) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(std::int64_t value) { return put(value) != nullptr; }
  bool number_unsigned(std::uint64_t value) { return put(value) != nullptr; }
  bool number_float(double value, const std::string&) { return put(value) != nullptr; }
  bool string(std::string& value) { return put(std::move(value)) != nullptr; }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (frames_.size() >= kMaxInputJsonDepth) return false;
    frames_.push_back({put(Json::object()), {}});
    return true;
  }
  bool key(std::string& name) {
    Frame& frame = frames_.back();
    auto& members = members_of(*frame.node);
    const auto [at, added] = frame.index.try_emplace(name, members.size());
    if (added) members.emplace_back(name, nullptr);
    slot_ = &members[at->second].second;
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (frames_.size() >= kMaxInputJsonDepth) return false;
    frames_.push_back({put(Json::array()), {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    throw std::invalid_argument(error.what());
  }

 private:
  struct Frame {
    Json* node;
    std::unordered_map<std::string, std::size_t> index;  // objects only
  };

  // Stores a value where the document expects the next one. The pointers stay
  // valid: a container does not grow while a child of it is being built.
  Json* put(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *frames_.back().node;
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  Json& root_;
  std::vector<Frame> frames_;
  Json* slot_ = nullptr;
};

Json parse_ordered(const std::string& text) {
  Json root;
  LinearOrderedSax sax(root);
  if (!Json::sax_parse(text, &sax)) throw std::invalid_argument("JSON inválido");
  return root;
}

std::string unreadable_prefix(const std::filesystem::path& path) {
  return "registro diário ilegível (" + path.string() + "): ";
}

std::filesystem::path lock_path_of(const std::filesystem::path& path) {
  std::filesystem::path lock = path;
  lock += ".lock";
  return lock;
}

// Python's KeyError text for a missing member: its name between single quotes.
[[noreturn]] void throw_missing(std::string_view name) { throw std::out_of_range("'" + std::string(name) + "'"); }

const Json& ledger_member(const Json& object, std::string_view owner, std::string_view name) {
  if (!object.is_object()) throw std::invalid_argument(std::string(owner) + " não é um objeto");
  const auto it = object.find(std::string(name));
  if (it == object.end()) throw_missing(name);
  return *it;
}

// A day key read from the file: a text holding a valid ISO date. Returns it as read.
const std::string& checked_day(const Json& value) {
  if (!value.is_string()) throw std::invalid_argument("fromisoformat: argument must be str");
  const auto& text = value.get_ref<const std::string&>();
  (void)Date::fromisoformat(text);
  return text;
}

LedgerMaps parse_ledger(const std::string& text) {
  // Python's UTF-8 decoding keeps a byte-order mark, which its JSON parser refuses.
  if (text.starts_with("\xEF\xBB\xBF")) throw std::invalid_argument("Unexpected UTF-8 BOM");
  const Json data = parse_ordered(text);
  const Json* version = nullptr;
  if (data.is_object()) {
    if (const auto it = data.find("version"); it != data.end()) version = &*it;
  }
  const bool version_ok = version != nullptr && (version->is_number_integer() && !version->is_number_float()) &&
                          ((version->is_number_unsigned() && version->get<std::uint64_t>() == LEDGER_VERSION) ||
                           (!version->is_number_unsigned() && version->get<std::int64_t>() == LEDGER_VERSION));
  if (!version_ok) throw std::invalid_argument("esquema inválido");
  const auto days_it = data.find("days");
  const auto pending_it = data.find("pending");
  if (days_it == data.end() || pending_it == data.end() || !days_it->is_object() || !pending_it->is_object())
    throw std::invalid_argument("esquema inválido");

  LedgerMaps maps;
  for (const auto& [day, entry] : days_it->items()) {
    (void)Date::fromisoformat(day);
    maps.days.set(day, ledger_finite(ledger_member(entry, "dia", "net"), "net"));
  }
  for (const auto& [key, entry] : pending_it->items()) {
    if (!entry.is_object()) throw std::invalid_argument("pendente não é um objeto");
    const auto day_it = entry.find("day");
    if (day_it == entry.end()) throw_missing("day");
    PendingEntry pending;
    pending.day = checked_day(*day_it);
    if (const auto s = entry.find("session"); s != entry.end()) {
      if (!s->is_string()) throw std::invalid_argument("sessão do pendente inválida");
      pending.session = s->get<std::string>();
    }
    const auto stake_it = entry.find("stake");
    if (stake_it == entry.end()) throw_missing("stake");
    pending.stake = ledger_finite(*stake_it, "stake", true);
    if (const auto a = entry.find("admitted"); a != entry.end()) {
      if (!a->is_string()) throw std::invalid_argument("admissão do pendente inválida");
      pending.admitted = a->get<std::string>();
    }
    if (const auto f = entry.find("first_click"); f != entry.end()) {
      if (!f->is_null() && !f->is_string()) throw std::invalid_argument("primeiro clique do pendente inválido");
      if (f->is_string()) pending.first_click = f->get<std::string>();
    } else if (pending.admitted && !pending.admitted->empty()) {
      // An admitted entry always carries the member (null until the first click is
      // near): without it the mark was taken away, and reads as one naming no attempt.
      pending.first_click = std::string();
    }
    if (const auto h = entry.find("held"); h != entry.end()) {
      if (!h->is_boolean()) throw std::invalid_argument("retenção do pendente inválida");
      pending.held = h->get<bool>();
    }
    maps.pending.set(key, std::move(pending));
  }
  maps.converted = ledger_day_map(data, "converted");
  maps.sessions = ledger_day_map(data, "sessions");
  maps.settled = ledger_day_map(data, "settled");
  // Written by later builds beside "settled"; an older file has none.
  if (const auto results = data.find("results"); results != data.end()) {
    if (!results->is_object()) throw std::invalid_argument("results inválido");
    for (const auto& [key, net] : results->items()) maps.results.set(key, ledger_finite(net, "net"));
  }
  return maps;
}

// The day's realised net minus the stakes pending on that day, of any session.
double realised_minus_pending(const LedgerMaps& maps, const std::string& day_key) {
  const double* realised = maps.days.find(day_key);
  double net = realised ? *realised : 0.0;
  for (const auto& [key, entry] : maps.pending)
    if (entry.day == day_key) net -= entry.stake;
  return net;
}

// days[day] = days.get(day, 0.0) + amount
void add_to_day(OrderedMap<double>& days, const std::string& day, double amount) {
  const double* realised = days.find(day);
  days.set(day, (realised ? *realised : 0.0) + amount);
}

// A JSON string as json_dumps writes it: plain printable ASCII is copied as it
// is, anything else goes through the full writer.
void append_json_string(std::string& out, const std::string& text) {
  static constexpr auto plain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c <= 0x7E; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
  }();
  for (const char c : text) {
    if (!plain[static_cast<unsigned char>(c)]) {
      out += json_dumps(Json(text));
      return;
    }
  }
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  out += text;
  out += '"';
}

using DayMapText = DailyRiskLedger::DayMapText;

// Drops the entries older than `cutoff`. When the map only grew since the last
// save, which used the same cutoff, only the entries appended since are looked at.
void retain_recent(OrderedMap<std::string>& map, const std::string& cutoff, const DayMapText& known) {
  if (known.generation == map.generation() && known.cutoff == cutoff && known.count <= map.size()) {
    auto it = known.count == 0 ? map.begin() : std::next(known.last);
    while (it != map.end() && it->second >= cutoff) ++it;
    if (it == map.end()) return;
  }
  map.retain([&](const std::string&, const std::string& day) { return day >= cutoff; });
}

// The figures of the keys "settled" holds, the others dropped. When neither map lost
// or changed an entry since the last save, only the figures appended since are looked at.
void retain_settled(OrderedMap<double>& results, const OrderedMap<std::string>& settled,
                    const DailyRiskLedger::MapText<double>& known, std::uint64_t& kept_for) {
  if (kept_for == settled.generation() && known.generation == results.generation() && known.count <= results.size()) {
    auto it = known.count == 0 ? results.begin() : std::next(known.last);
    while (it != results.end() && settled.contains(it->first)) ++it;
    if (it == results.end()) return;
  }
  results.retain([&settled](const std::string& key, double) { return settled.contains(key); });
  kept_for = settled.generation();
}

// The map's JSON text, each value by `write`; the entries written by the last save are
// copied from its text when the map only grew since.
template <class V, class Write>
void append_map(std::string& out, const OrderedMap<V>& map, DailyRiskLedger::MapText<V>& known,
                const std::string& cutoff, Write write) {
  auto from = map.begin();
  if (known.generation == map.generation() && known.count > 0 && known.count <= map.size()) {
    from = std::next(known.last);
  } else {
    known.text.clear();
    known.count = 0;
  }
  for (; from != map.end(); ++from) {
    known.text += known.count == 0 ? "{" : ", ";
    append_json_string(known.text, from->first);
    known.text += ": ";
    write(known.text, from->second);
    known.last = from;
    ++known.count;
  }
  known.generation = map.generation();
  known.cutoff = cutoff;
  if (known.count == 0) {
    out += "{}";
    return;
  }
  out += known.text;
  out += '}';
}

void append_day_map(std::string& out, const OrderedMap<std::string>& map, DayMapText& known,
                    const std::string& cutoff) {
  append_map(out, map, known, cutoff, append_json_string);
}

// The file's text, byte for byte what json_dumps of the file object gives,
// written straight from the maps: a month of bets is tens of thousands of keys.
void write_ledger_text(const LedgerMaps& maps, std::array<DayMapText, 3>& known,
                       DailyRiskLedger::MapText<double>& results, const std::string& cutoff, std::string& out) {
  out.clear();
  out.reserve(64 * (maps.converted.size() + maps.sessions.size() + maps.settled.size()) + 4096);
  out += "{\"version\": " + std::to_string(LEDGER_VERSION) + ", \"days\": ";
  if (maps.days.empty())
    out += "{}";
  else {
    out += '{';
    bool first = true;
    for (const auto& [day, net] : maps.days) {
      if (!first) out += ", ";
      first = false;
      append_json_string(out, day);
      out += ": {\"net\": " + json_dumps(Json(net)) + "}";
    }
    out += '}';
  }
  out += ", \"pending\": ";
  if (maps.pending.empty())
    out += "{}";
  else {
    out += '{';
    bool first = true;
    for (const auto& [key, entry] : maps.pending) {
      if (!first) out += ", ";
      first = false;
      append_json_string(out, key);
      out += ": {\"day\": ";
      append_json_string(out, entry.day);
      out += ", \"stake\": " + json_dumps(Json(entry.stake)) + ", \"session\": ";
      append_json_string(out, entry.session);
      if (entry.admitted) {
        out += ", \"admitted\": ";
        append_json_string(out, *entry.admitted);
      }
      if (entry.first_click) {
        out += ", \"first_click\": ";
        append_json_string(out, *entry.first_click);
      } else if (entry.admitted) {
        out += ", \"first_click\": null";
      }
      if (entry.held) out += ", \"held\": true";
      out += '}';
    }
    out += '}';
  }
  out += ", \"converted\": ";
  append_day_map(out, maps.converted, known[0], cutoff);
  out += ", \"sessions\": ";
  append_day_map(out, maps.sessions, known[1], cutoff);
  out += ", \"settled\": ";
  append_day_map(out, maps.settled, known[2], cutoff);
  if (!maps.results.empty()) {
    out += ", \"results\": ";
    append_map(out, maps.results, results, std::string(),
               [](std::string& text, double net) { text += json_dumps(Json(net)); });
  }
  out += '}';
}

// Reads the whole file into `out`, reusing its memory, and stamps the version
// read (before reading it: a change while reading makes the stamp stale, never
// the text). False when it is missing.
bool read_into(const std::filesystem::path& path, std::string& out, FileStamp& stamp) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw std::system_error(errno, std::generic_category(), "open " + path.string());
  }
  const std::int64_t clock = stamp_clock();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category(), "fstat " + path.string());
  }
  stamp = file_stamp(st, clock);
  out.resize(static_cast<std::size_t>(st.st_size) + 1);  // one more: a file that grew shows
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), "read " + path.string());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(used);
  return true;
}

// Loading puts the converted keys first in "settled" (a converted reservation is
// never settled again, also in files whose "settled" lacks it), then the keys
// only settled. Cheap when the map already has that order.
void converted_first(LedgerMaps& maps) {
  if (maps.converted.empty()) return;
  auto it = maps.settled.begin();
  bool in_order = true;
  for (const auto& [key, day] : maps.converted) {
    if (it == maps.settled.end() || it->first != key) {
      in_order = false;
      break;
    }
    ++it;
  }
  if (in_order) return;
  OrderedMap<std::string> settled;
  for (const auto& [key, day] : maps.converted) settled.set(key, day);
  for (const auto& [key, day] : maps.settled) settled.set(key, day);
  maps.settled = std::move(settled);
}

// Every reservation key the maps hold: the pending ones, then the settled ones
// (converted included, once converted_first has run).
std::vector<std::string> held_keys_of(const LedgerMaps& maps) {
  std::vector<std::string> out;
  out.reserve(maps.pending.size() + maps.settled.size());
  for (const auto& [key, entry] : maps.pending) out.push_back(key);
  for (const auto& [key, day] : maps.settled) out.push_back(key);
  return out;
}

// The ledger's own lock on its ".lock" file for one transaction: tried every
// LOCK_RETRY_PAUSE seconds until `timeout` has passed.
class LedgerFileLock {
 public:
  LedgerFileLock(const std::filesystem::path& ledger_path, double timeout)
      : lock_(lock_path_of(ledger_path), LockFile::Options{.mode = 0644, .create_folders = true}) {
    const auto pause =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(LOCK_RETRY_PAUSE));
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(std::max(0.0, timeout)));
    bool taken = false;
    try {
      taken = lock_.lock(wait, pause);
    } catch (const std::exception& e) {
      const std::string lock_path = lock_.path().string();
      get_logger("core.daily_risk_ledger")->error("Registro diário sem lock ({}): {}", lock_path, e.what());
      std::throw_with_nested(DailyRiskLedgerError("registro diário sem lock (" + lock_path + "): " + e.what()));
    }
    if (!taken)
      throw DailyRiskLedgerError("registro diário em uso por outra instância (" + lock_.path().string() + ")");
  }
  LedgerFileLock(const LedgerFileLock&) = delete;
  LedgerFileLock& operator=(const LedgerFileLock&) = delete;

  // Leaving on an error of the body, the lock is freed quietly (the lock's
  // destructor), so that the body's error is the one that passes on.
  // Leaving normally: an unlock error passes on, after the close.
  void release() { lock_.unlock(); }

 private:
  LockFile lock_;
};

}  // namespace

double ledger_finite(const nlohmann::ordered_json& value, std::string_view what, bool non_negative) {
  if (value.is_boolean() || !value.is_number())
    throw std::invalid_argument(std::string(what) + " não numérico: " + py_repr(value));
  const double number = value.get<double>();
  if (!std::isfinite(number) || (non_negative && number < 0.0))
    throw std::invalid_argument(std::string(what) + " inválido: " + py_repr(value));
  return number;
}

double ledger_finite(double value, std::string_view what, bool non_negative) {
  if (!std::isfinite(value) || (non_negative && value < 0.0))
    throw std::invalid_argument(std::string(what) + " inválido: " + py_float_repr(value));
  return value;
}

OrderedMap<std::string> ledger_day_map(const nlohmann::ordered_json& data, std::string_view name) {
  OrderedMap<std::string> out;
  const auto it = data.find(std::string(name));
  if (it == data.end()) return out;
  if (!it->is_object()) throw std::invalid_argument(std::string(name) + " inválido");
  for (const auto& [key, day] : it->items()) out.set(key, checked_day(day));
  return out;
}

LedgerMaps read_ledger(const std::filesystem::path& path) {
  try {
    return parse_ledger(read_file(path));
  } catch (const std::exception& e) {
    std::throw_with_nested(DailyRiskLedgerError(unreadable_prefix(path) + e.what()));
  }
}

double peek_day_loss(const std::filesystem::path& path, const Date& day, const std::vector<SessionProfit>& sessions) {
  LedgerMaps maps;
  if (std::filesystem::exists(path)) maps = read_ledger(path);
  double net = realised_minus_pending(maps, day.isoformat());
  std::unordered_set<std::string> seen;
  for (const auto& [id, profit] : sessions) {
    if (id.empty() || maps.sessions.contains(id) || !seen.insert(id).second) continue;
    net += ledger_finite(profit, "profit");
  }
  return std::max(0.0, -net);
}

DailyRiskLedger::DailyRiskLedger(std::filesystem::path path) : DailyRiskLedger(std::move(path), Options{}) {}

DailyRiskLedger::DailyRiskLedger(std::filesystem::path path, Options options)
    : path_(std::move(path)),
      today_(options.today ? std::move(options.today) : std::function<Date()>(&Date::today_local)),
      lock_timeout_(options.lock_timeout) {
  locked([] {});
}

double DailyRiskLedger::checked(double value, std::string_view what, bool non_negative) {
  try {
    return ledger_finite(value, what, non_negative);
  } catch (const std::invalid_argument& e) {
    std::throw_with_nested(DailyRiskLedgerError(std::string("valor recusado pelo registro diário: ") + e.what()));
  }
}

template <class Body>
auto DailyRiskLedger::locked(Body&& body) -> decltype(body()) {
  AnnotatedLock guard(lock_);
  LedgerFileLock file_lock(path_, lock_timeout_);
  load();
  // A body that fails may have changed the maps: the next load reads the file.
  if constexpr (std::is_void_v<decltype(body())>) {
    try {
      body();
    } catch (...) {
      known_ = false;
      throw;
    }
    file_lock.release();
  } else {
    std::optional<decltype(body())> result;
    try {
      result.emplace(body());
    } catch (...) {
      known_ = false;
      throw;
    }
    file_lock.release();
    return std::move(*result);
  }
}

void DailyRiskLedger::load() {
  // A settled stamp that the file still shows proves its bytes are the ones
  // the maps stand for: same inode, size and both time stamps, and no change
  // since could have kept them. Anything else, an unsettled stamp or a failed
  // stat included, reads the file.
  if (known_ && known_stamp_.settled) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && known_stamp_.same_version(st)) return;
  }
  std::string& text = buffer_;
  FileStamp stamp;
  try {
    if (!read_into(path_, text, stamp)) {
      maps_ = LedgerMaps{};
      known_ = false;
      return;
    }
  } catch (const std::exception& e) {
    known_ = false;
    std::throw_with_nested(DailyRiskLedgerError(unreadable_prefix(path_) + e.what()));
  }
  // The whole file is read every time; only when its bytes differ from what
  // the maps were read from or written as are they parsed again.
  if (known_ && known_text_ == text) {
    known_stamp_ = stamp;
    return;
  }
  known_ = false;
  LedgerMaps maps;
  try {
    maps = parse_ledger(text);
  } catch (const std::exception& e) {
    std::throw_with_nested(DailyRiskLedgerError(unreadable_prefix(path_) + e.what()));
  }
  converted_first(maps);
  maps_ = std::move(maps);
  known_text_.swap(text);
  known_stamp_ = stamp;
  known_ = true;
}

void DailyRiskLedger::save_locked() {
  const std::string cutoff = today_().add_days(-RETENTION_DAYS).isoformat();
  maps_.days.retain([&](const std::string& day, double) { return day >= cutoff; });
  retain_recent(maps_.converted, cutoff, day_map_text_[0]);
  retain_recent(maps_.sessions, cutoff, day_map_text_[1]);
  retain_recent(maps_.settled, cutoff, day_map_text_[2]);
  // A figure lasts as long as the key it was booked under.
  retain_settled(maps_.results, maps_.settled, results_text_, results_kept_for_);
  std::string& text = buffer_;
  write_ledger_text(maps_, day_map_text_, results_text_, cutoff, text);
  known_ = false;
  try {
    known_stamp_ = atomic_write_file_stamped(path_, text);
  } catch (const std::exception& e) {
    std::throw_with_nested(
        DailyRiskLedgerError("falha ao gravar registro diário (" + path_.string() + "): " + e.what()));
  }
  // The maps as loading the written text gives them back.
  converted_first(maps_);
  known_text_.swap(text);
  known_ = true;
}

double DailyRiskLedger::day_net_locked(const std::string& day_key) const {
  return realised_minus_pending(maps_, day_key);
}

void DailyRiskLedger::mark_session(const std::string& session, const std::string& day_key) {
  if (!session.empty()) maps_.sessions.set(session, day_key);
}

void DailyRiskLedger::add_pending(const std::string& key, const Date& session_date, double stake,
                                  std::optional<double> cap, const std::string& session, bool journaled) {
  stake = checked(stake, "stake", true);
  if (cap) cap = checked(*cap, "cap", true);
  locked([&]() KVARO_REQUIRES(lock_) {
    const std::string day = session_date.isoformat();
    if (maps_.settled.contains(key)) return;
    PendingEntry entry{day, stake, session, journaled ? std::optional<std::string>("") : std::nullopt, std::nullopt};
    if (const PendingEntry* stored = maps_.pending.find(key)) {
      if (*stored == entry) return;
      throw DailyRiskLedgerError("reserva existente com dados conflitantes");
    }
    if (cap) {
      const double loss = std::max(0.0, -day_net_locked(day));
      if (loss + stake > *cap + 0.005)
        throw DailyRiskCapExceeded("reserva de R$ " + py_format_fixed(stake, 2) + " recusada: perda do dia R$ " +
                                   py_format_fixed(loss, 2) + " com teto R$ " + py_format_fixed(*cap, 2));
    }
    maps_.pending.set(key, std::move(entry));
    mark_session(session, day);
    save_locked();
  });
}

void DailyRiskLedger::settle_pending(const std::string& key, const Date& session_date, double profit,
                                     const std::string& session) {
  settle(key, session_date, profit, session, false);
}

void DailyRiskLedger::settle(const std::string& key, const Date& session_date, double profit,
                             const std::string& session, bool keep_figure) {
  profit = checked(profit, "profit");
  locked([&]() KVARO_REQUIRES(lock_) {
    if (maps_.settled.contains(key)) return;
    maps_.pending.erase(key);
    const std::string day = session_date.isoformat();
    add_to_day(maps_.days, day, profit);
    maps_.settled.set(key, day);
    if (keep_figure) maps_.results.set(key, profit);
    mark_session(session, day);
    save_locked();
  });
}

void DailyRiskLedger::note_admission(const std::string& key, const std::string& attempt_id) {
  if (attempt_id.empty()) throw DailyRiskLedgerError("tentativa admitida sem identificador");
  locked([&]() KVARO_REQUIRES(lock_) {
    const PendingEntry* stored = maps_.pending.find(key);
    if (!stored || !stored->admitted) throw DailyRiskLedgerError("reserva sem registro de admissão pendente");
    if (*stored->admitted == attempt_id) return;
    if (!stored->admitted->empty()) throw DailyRiskLedgerError("reserva já admitida com outra tentativa");
    PendingEntry entry = *stored;
    entry.admitted = attempt_id;
    maps_.pending.set(key, std::move(entry));
    save_locked();
  });
}

void DailyRiskLedger::note_first_click(const std::string& key, const std::string& attempt_id) {
  locked([&]() KVARO_REQUIRES(lock_) {
    const PendingEntry* stored = maps_.pending.find(key);
    if (!stored || attempt_id.empty() || stored->admitted != attempt_id)
      throw DailyRiskLedgerError("reserva sem a admissão desta tentativa");
    if (stored->first_click == attempt_id) return;
    PendingEntry entry = *stored;
    entry.first_click = attempt_id;
    maps_.pending.set(key, std::move(entry));
    save_locked();
  });
}

bool DailyRiskLedger::first_click_noted(const std::string& attempt_id) {
  return locked([&]() KVARO_REQUIRES(lock_) {
    for (const auto& [key, entry] : maps_.pending) {
      if (entry.first_click == attempt_id) return true;
      // An entry that admitted the attempt and whose first click mark contradicts it
      // cannot say the click never went out.
      if (entry.admitted == attempt_id && ReservationMarks{entry.admitted, entry.first_click}.disagree()) return true;
    }
    return false;
  });
}

void DailyRiskLedger::clear_pending(const std::string& key) {
  locked([&]() KVARO_REQUIRES(lock_) {
    if (maps_.pending.erase(key)) save_locked();
  });
}

std::optional<PendingEntry> DailyRiskLedger::pending_entry(const std::string& key) {
  return locked([&]() KVARO_REQUIRES(lock_) {
    const PendingEntry* entry = maps_.pending.find(key);
    return entry ? std::optional<PendingEntry>(*entry) : std::nullopt;
  });
}

std::vector<std::string> DailyRiskLedger::reservation_keys(const std::function<bool(const std::string& key)>& names) {
  return locked([&]() KVARO_REQUIRES(lock_) {
    std::vector<std::string> out;
    for (const auto& [key, entry] : maps_.pending)
      if (names(key)) out.push_back(key);
    for (const auto& [key, day] : maps_.settled)
      if (!maps_.pending.contains(key) && names(key)) out.push_back(key);
    return out;
  });
}

void DailyRiskLedger::settle_reserved(const std::string& key, const Date& day, double profit,
                                      const std::string& session) {
  // Not reserved (a bet of a mission whose ledger was missing at its start).
  if (key.empty()) return record_settled(day, profit, session);
  // Booked on the day and under the mission of its reservation: a bet checked by hand
  // may be an earlier mission's.
  const std::optional<PendingEntry> entry = pending_entry(key);
  settle(key, entry ? Date::fromisoformat(entry->day) : day, profit, entry ? entry->session : session, true);
}

void DailyRiskLedger::record_settled(const Date& session_date, double profit, const std::string& session) {
  profit = checked(profit, "profit");
  locked([&]() KVARO_REQUIRES(lock_) {
    const std::string day = session_date.isoformat();
    add_to_day(maps_.days, day, profit);
    mark_session(session, day);
    save_locked();
  });
}

double DailyRiskLedger::day_net(const Date& day) {
  return locked([&]() KVARO_REQUIRES(lock_) { return day_net_locked(day.isoformat()); });
}

double DailyRiskLedger::day_loss(const Date& day) { return std::max(0.0, -day_net(day)); }

void DailyRiskLedger::recover_orphans(const std::vector<std::string>& live_sessions, const ReservationProof& proof) {
  std::unordered_set<std::string> live;
  for (const auto& id : live_sessions)
    if (!id.empty()) live.insert(id);
  // The journal is asked outside the ledger's locks; the transaction then acts
  // only on reservations that are still pending as they were asked about.
  std::vector<std::pair<std::string, PendingEntry>> orphans;
  locked([&]() KVARO_REQUIRES(lock_) {
    for (const auto& [key, entry] : maps_.pending)
      if (!live.contains(entry.session)) orphans.emplace_back(key, entry);
  });
  if (orphans.empty()) return;
  std::vector<ReservationFate> fates;
  fates.reserve(orphans.size());
  for (const auto& [key, entry] : orphans) {
    ReservationFate fate = proof ? proof(key, {entry.admitted, entry.first_click, entry.held}) : ReservationFate{};
    if (fate.kind == ReservationFate::Kind::proven && !std::isfinite(fate.profit)) fate = {};
    fates.push_back(fate);
  }
  locked([&]() KVARO_REQUIRES(lock_) {
    bool changed = false;
    for (std::size_t i = 0; i < orphans.size(); ++i) {
      const auto& [key, asked] = orphans[i];
      const PendingEntry* entry = maps_.pending.find(key);
      if (!entry || !(*entry == asked) || live.contains(entry->session)) continue;
      const ReservationFate& fate = fates[i];
      if (fate.kind == ReservationFate::Kind::open) {
        if (fate.hold && !entry->held) {
          PendingEntry held = *entry;
          held.held = true;
          maps_.pending.set(key, std::move(held));
          changed = true;
        }
        continue;
      }
      const bool proven = fate.kind == ReservationFate::Kind::proven;
      const double net = proven ? fate.profit : -entry->stake;
      add_to_day(maps_.days, entry->day, net);
      if (!proven) maps_.converted.set(key, entry->day);
      maps_.settled.set(key, entry->day);
      // A bet proven settled keeps its figure, for a later check of it to rebook over.
      if (proven) maps_.results.set(key, net);
      maps_.pending.erase(key);
      changed = true;
    }
    if (changed) save_locked();
  });
}

std::map<std::string, double> DailyRiskLedger::orphan_stakes(const std::vector<std::string>& live_sessions) {
  std::unordered_set<std::string> live;
  for (const auto& id : live_sessions)
    if (!id.empty()) live.insert(id);
  return locked([&]() KVARO_REQUIRES(lock_) {
    std::map<std::string, double> out;
    for (const auto& [key, entry] : maps_.pending)
      if (!live.contains(entry.session)) out.emplace(key, entry.stake);
    return out;
  });
}

double DailyRiskLedger::import_sessions(const Date& day, const std::vector<SessionProfit>& sessions) {
  std::vector<SessionProfit> validated;
  validated.reserve(sessions.size());
  for (const auto& [id, profit] : sessions) validated.push_back({id, checked(profit, "profit")});
  return locked([&]() KVARO_REQUIRES(lock_) {
    const std::string day_key = day.isoformat();
    bool changed = false;
    for (const auto& [id, profit] : validated) {
      if (id.empty() || maps_.sessions.contains(id)) continue;
      add_to_day(maps_.days, day_key, profit);
      maps_.sessions.set(id, day_key);
      changed = true;
    }
    if (changed) save_locked();
    return std::max(0.0, -day_net_locked(day_key));
  });
}

std::vector<std::string> DailyRiskLedger::unknown_sessions(const std::vector<std::string>& ids) {
  return locked([&]() KVARO_REQUIRES(lock_) {
    std::vector<std::string> out;
    for (const auto& id : ids)
      if (!id.empty() && !maps_.sessions.contains(id)) out.push_back(id);
    return out;
  });
}

std::vector<std::string> DailyRiskLedger::held_keys() {
  return locked([&]() KVARO_REQUIRES(lock_) { return held_keys_of(maps_); });
}

bool DailyRiskLedger::index_keys(const KeyTags& tags) {
  AnnotatedLock guard(lock_);
  key_index_ = KeyIndex{};
  key_index_.tags = tags;
  return static_cast<bool>(key_index_.tags);
}

void DailyRiskLedger::catch_up_key_index() {
  KeyIndex& index = key_index_;
  const OrderedMap<std::string>& settled = maps_.settled;
  auto from = settled.begin();
  if (index.built && index.generation == settled.generation() && index.count <= settled.size()) {
    // Only appended since: the entries after the last one read.
    if (index.count > 0) from = std::next(index.last);
  } else {
    index.by_tag.clear();
    index.count = 0;
  }
  for (auto it = from; it != settled.end(); ++it) {
    for (std::string& tag : index.tags(it->first)) index.by_tag[std::move(tag)].push_back(it->first);
    index.last = it;
    ++index.count;
  }
  index.built = true;
  index.generation = settled.generation();
}

std::optional<std::vector<std::string>> DailyRiskLedger::held_keys_tagged(const std::string& tag) {
  return locked([&]() KVARO_REQUIRES(lock_) -> std::optional<std::vector<std::string>> {
    if (!key_index_.tags) return std::nullopt;
    // The pending keys are few, and come and go: read at each call.
    std::vector<std::string> out;
    for (const auto& [key, entry] : maps_.pending) {
      const std::vector<std::string> tags = key_index_.tags(key);
      if (std::find(tags.begin(), tags.end(), tag) != tags.end()) out.push_back(key);
    }
    catch_up_key_index();
    if (const auto at = key_index_.by_tag.find(tag); at != key_index_.by_tag.end())
      for (const std::string& key : at->second)
        if (!maps_.pending.contains(key)) out.push_back(key);
    return out;
  });
}

std::optional<Date> DailyRiskLedger::held_day(const std::string& key) {
  return locked([&]() KVARO_REQUIRES(lock_) -> std::optional<Date> {
    if (const std::string* day = maps_.settled.find(key)) return Date::fromisoformat(*day);
    if (const PendingEntry* entry = maps_.pending.find(key)) return Date::fromisoformat(entry->day);
    return std::nullopt;
  });
}

std::optional<double> DailyRiskLedger::held_result(const std::string& key) {
  return locked([&]() KVARO_REQUIRES(lock_) -> std::optional<double> {
    if (!maps_.settled.contains(key)) return std::nullopt;
    const double* net = maps_.results.find(key);
    return net ? std::optional<double>(*net) : std::nullopt;
  });
}

bool DailyRiskLedger::restore_pending(const std::string& key, const Date& day, double stake, const std::string& session,
                                      const std::string& attempt_id) {
  stake = checked(stake, "stake", true);
  if (attempt_id.empty()) throw DailyRiskLedgerError("tentativa admitida sem identificador");
  return locked([&]() KVARO_REQUIRES(lock_) {
    if (maps_.settled.contains(key) || maps_.pending.contains(key)) return false;
    const std::string day_key = day.isoformat();
    maps_.pending.set(key, PendingEntry{day_key, stake, session, attempt_id, attempt_id});
    mark_session(session, day_key);
    save_locked();
    return true;
  });
}

std::shared_ptr<ProfileLedger> DailyRiskLedgerProvider::open(const std::filesystem::path& path) {
  return std::make_shared<DailyRiskLedger>(path);
}

double DailyRiskLedgerProvider::peek_day_loss(const std::filesystem::path& path, const Date& day,
                                              const std::vector<SessionProfit>& items) {
  return kvaro::peek_day_loss(path, day, items);
}

std::optional<std::vector<std::string>> DailyRiskLedgerProvider::peek_keys(const std::filesystem::path& path) {
  try {
    if (!std::filesystem::exists(path)) return std::vector<std::string>{};
    LedgerMaps maps = read_ledger(path);
    converted_first(maps);
    return held_keys_of(maps);
  } catch (const std::exception& e) {
    get_logger("core.daily_risk_ledger")->warning("Registro diário não lido para as chaves: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace kvaro
