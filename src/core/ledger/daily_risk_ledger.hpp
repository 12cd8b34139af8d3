#pragma once
// The daily risk ledger of one local profile: the realised net result of every
// local calendar day and every stake reserved for a bet that is not settled
// yet, kept in "daily_risk_<user>.json" so that the daily loss cap holds across
// missions, restarts and every running instance of the program.
//
// The ledger is pessimistic and fails closed: a pending stake counts as lost in
// full until it is settled or released, and a reservation whose owner is gone
// becomes a definitive loss that no later settlement refunds.
//
// Thread and process contract: every operation is one locked transaction. It
// takes the object's in-process mutex (waiting as long as it takes), then an
// exclusive flock on the ledger path + ".lock" (retried every 0.01 s for at most
// `lock_timeout` seconds), loads the file, acts, and writes the whole file back
// in one atomic, synced replace when it changed something. Nothing read by one
// operation is trusted by the next without checking the file again: the maps
// parsed or written last are reused only while the file is provably the
// version they came from (its settled stamp: inode, size, modification and
// change times) or, failing that proof, while a fresh read gives exactly the
// bytes they came from, so any number of objects in any number of processes
// may share one file. Private helpers named with the suffix
// `_locked` expect the caller to hold that transaction; the mutex is not
// re-entrant.
//
// Refusals are raised: DailyRiskCapExceeded for the cap, DailyRiskLedgerError
// for everything else (a refused value, a conflicting reservation, no lock, an
// unreadable file, a failed write). After any failure the object stays usable.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ledger/ledger_errors.hpp"
#include "core/ledger/ordered_map.hpp"
#include "core/ledger/profile_ledger.hpp"
#include "util/annotated_mutex.hpp"
#include "util/files.hpp"
#include "util/timefmt.hpp"

namespace kvaro {

// The only file format version read or written.
inline constexpr int LEDGER_VERSION = 1;
// Day-keyed entries older than this many days before today leave at each write.
inline constexpr int RETENTION_DAYS = 31;
// Default seconds allowed for obtaining the ledger's file lock.
inline constexpr double LOCK_TIMEOUT = 2.0;
// Pause between two tries of the ledger's file lock, in seconds.
inline constexpr double LOCK_RETRY_PAUSE = 0.01;

// A stake reserved for one bet attempt.
struct PendingEntry {
  std::string day;      // day key "YYYY-MM-DD" of the reservation
  double stake = 0.0;   // at least 0
  std::string session;  // owning session id; empty when there is none
  // The journal's admission of the bet, recorded here before its first click: none
  // for a reservation that keeps no such record, empty until it is recorded, else
  // the admitted attempt's id. A copy of the journal put back later cannot carry
  // this record away.
  std::optional<std::string> admitted;
  // The admitted attempt whose first click that can move money was about to be made,
  // recorded before that click; none before it (written as null beside an admission
  // record). An admitted entry whose file lacks the member reads as an empty mark.
  std::optional<std::string> first_click;
  // A start kept the stake because the journal stood behind the write mark the
  // reservation took (put back from an earlier copy): a later write of the journal moves
  // it past that mark, and only the bet check closes the reservation now.
  bool held = false;
  friend bool operator==(const PendingEntry&, const PendingEntry&) = default;
};

// The five maps of a ledger file, in the file's order.
struct LedgerMaps {
  OrderedMap<double> days;            // day key -> realised net (profits positive)
  OrderedMap<PendingEntry> pending;   // reservation key -> pending entry
  OrderedMap<std::string> converted;  // reservation key -> day key (orphans booked as losses)
  OrderedMap<std::string> sessions;   // session id -> day key (never imported again)
  OrderedMap<std::string> settled;    // reservation key -> day key (never settled or reserved again)
  OrderedMap<double> results;         // key -> the net its first booking or proof settled (none: an older file's)
};

// The number check of the ledger. A boolean or a value that is not a number
// fails with `what` + " não numérico: " + its Python form; a NaN, an infinity,
// or (with non_negative) a value below zero fails with `what` + " inválido: " +
// its Python form. Negative zero passes. Throws std::invalid_argument.
double ledger_finite(const nlohmann::ordered_json& value, std::string_view what, bool non_negative = false);
double ledger_finite(double value, std::string_view what, bool non_negative = false);

// Reads and validates a ledger file; the converted keys are NOT yet merged into
// `settled` (loading does that). Throws DailyRiskLedgerError "registro diário
// ilegível (<path>): <reason>" with the reason nested; a missing file fails too.
LedgerMaps read_ledger(const std::filesystem::path& path);

// One optional member of the parsed file object ("converted", "sessions",
// "settled"): absent gives an empty map; every value must be a text holding an
// ISO date. Throws std::invalid_argument (or the date parser's error).
OrderedMap<std::string> ledger_day_map(const nlohmann::ordered_json& data, std::string_view name);

// The day's loss from the file alone, without lock and without writing, for an
// observation mission: max(0, -(realised net of `day` - pending stakes of `day`
// + the profits of `sessions` not yet in the file, each id once)). Throws
// DailyRiskLedgerError for an unreadable file and std::invalid_argument for a
// non-finite profit. Safe on any thread.
double peek_day_loss(const std::filesystem::path& path, const Date& day,
                     const std::vector<SessionProfit>& sessions = {});

class DailyRiskLedger final : public ProfileLedger {
 public:
  struct Options {
    // The clock of the retention cutoff; empty: the machine's local date.
    std::function<Date()> today;
    // Seconds allowed for the file lock of each operation.
    double lock_timeout = LOCK_TIMEOUT;
  };

  // Runs one empty locked transaction so that a lock that stays refused or an
  // unreadable file shows at once; writes no ledger file. Throws
  // DailyRiskLedgerError.
  explicit DailyRiskLedger(std::filesystem::path path);
  DailyRiskLedger(std::filesystem::path path, Options options);
  DailyRiskLedger(const DailyRiskLedger&) = delete;
  DailyRiskLedger& operator=(const DailyRiskLedger&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // ledger_finite, with its error turned into DailyRiskLedgerError
  // "valor recusado pelo registro diário: <message>".
  static double checked(double value, std::string_view what, bool non_negative = false);

  // Reserves the whole stake of one bet before its first click. With a cap, the
  // reservation is refused with DailyRiskCapExceeded when the day's loss
  // (realised net and every pending stake of that day) plus the stake passes
  // the cap by more than half a cent. A key already settled is ignored; the
  // same key with equal values writes nothing; with other values it raises
  // "reserva existente com dados conflitantes".
  // With `journaled`, the entry awaits the journal's admission of its bet
  // (note_admission), without which no click may start.
  void add_pending(const std::string& key, const Date& session_date, double stake,
                   std::optional<double> cap = std::nullopt, const std::string& session = {}, bool journaled = false)
      KVARO_EXCLUDES(lock_);
  // Records, before the bet's first click, that the journal admitted `attempt_id`
  // for the pending journaled reservation `key`; the same attempt again writes
  // nothing. Raises "reserva sem registro de admissão pendente" for a key that is
  // not pending or keeps no admission record, and "reserva já admitida com outra
  // tentativa" for another attempt.
  void note_admission(const std::string& key, const std::string& attempt_id) KVARO_EXCLUDES(lock_);
  // Records, before the first click of the admitted attempt `attempt_id` that can move
  // money, that it is about to be made; the same again writes nothing. Raises
  // "reserva sem a admissão desta tentativa" unless `key` is pending with that very
  // attempt admitted.
  void note_first_click(const std::string& key, const std::string& attempt_id) KVARO_EXCLUDES(lock_);
  // Whether a pending reservation holds the first click of `attempt_id` as about to go
  // out, or admitted `attempt_id` with a first click mark that contradicts the admission
  // (ReservationMarks::disagree).
  bool first_click_noted(const std::string& attempt_id) KVARO_EXCLUDES(lock_);
  // Replaces the key's reservation (if any) by the realised profit, booked on
  // session_date, in one write. A settled or converted key books nothing.
  void settle_pending(const std::string& key, const Date& session_date, double profit, const std::string& session = {})
      KVARO_EXCLUDES(lock_);
  // Releases a reservation whose bet was certainly never placed; books nothing.
  void clear_pending(const std::string& key) KVARO_EXCLUDES(lock_);
  // The reservation of `key` while it is pending; none once it is settled,
  // released or converted, and for a key never reserved.
  std::optional<PendingEntry> pending_entry(const std::string& key) KVARO_EXCLUDES(lock_);
  // settle_pending of a key no reservation holds: booked once.
  void book_once(const std::string& key, const Date& day, double profit, const std::string& session) override
      KVARO_EXCLUDES(lock_) {
    settle_pending(key, day, profit, session);
  }
  // Keeps the figure with the key (held_result), for a later check of the bet.
  void settle_reserved(const std::string& key, const Date& day, double profit, const std::string& session) override
      KVARO_EXCLUDES(lock_);
  // Of every reservation key the ledger holds, pending or settled (converted included),
  // those `names` picks, pending ones first; nothing is written.
  std::vector<std::string> reservation_keys(const std::function<bool(const std::string& key)>& names)
      KVARO_EXCLUDES(lock_);
  // Books a settled result that had no reservation (each call books again).
  void record_settled(const Date& session_date, double profit, const std::string& session = {}) KVARO_EXCLUDES(lock_);
  // The day's realised net minus its pending stakes.
  double day_net(const Date& day) KVARO_EXCLUDES(lock_);
  // max(0, -day_net(day)).
  double day_loss(const Date& day) KVARO_EXCLUDES(lock_);

  // Settles every reservation whose session is not among `live_sessions` (an
  // empty session is never live) on its own day: a result that `proof` proves
  // is booked as settled, its figure kept with its key (held_result); a bet it reports
  // open stays reserved, marked held on its entry when the fate asks it (hold); anything
  // else becomes a definitive loss of the stake. Writes once, when something changed.
  void recover_orphans(const std::vector<std::string>& live_sessions = {}, const ReservationProof& proof = {}) override
      KVARO_EXCLUDES(lock_);
  std::map<std::string, double> orphan_stakes(const std::vector<std::string>& live_sessions) override
      KVARO_EXCLUDES(lock_);
  // Books on `day` the profit of every saved session whose id is neither empty
  // nor already known to the ledger (each id once, its first pair counting) and
  // returns the day's loss, pending stakes included.
  double import_sessions(const Date& day, const std::vector<SessionProfit>& sessions) override KVARO_EXCLUDES(lock_);
  // Of `ids`, those neither empty nor known to the ledger; nothing is written.
  std::vector<std::string> unknown_sessions(const std::vector<std::string>& ids) override KVARO_EXCLUDES(lock_);
  std::vector<std::string> held_keys() override KVARO_EXCLUDES(lock_);
  bool index_keys(const KeyTags& tags) override KVARO_EXCLUDES(lock_);
  std::optional<std::vector<std::string>> held_keys_tagged(const std::string& tag) override KVARO_EXCLUDES(lock_);
  std::optional<Date> held_day(const std::string& key) override KVARO_EXCLUDES(lock_);
  std::optional<double> held_result(const std::string& key) override KVARO_EXCLUDES(lock_);
  // A key already settled or pending is left as it is (false); otherwise one write
  // (true), its session marked as add_pending marks it.
  bool restore_pending(const std::string& key, const Date& day, double stake, const std::string& session,
                       const std::string& attempt_id) override KVARO_EXCLUDES(lock_);

 private:
  // Runs body() under the in-process mutex and the file lock on freshly loaded
  // maps; restores the maps when the body throws.
  template <class Body>
  auto locked(Body&& body) -> decltype(body());

  void load() KVARO_REQUIRES(lock_);
  void save_locked() KVARO_REQUIRES(lock_);
  double day_net_locked(const std::string& day_key) const KVARO_REQUIRES(lock_);
  void mark_session(const std::string& session, const std::string& day_key) KVARO_REQUIRES(lock_);
  // settle_pending; `keep_figure`: the net stays in "results" under the key, for a later
  // check of the bet to rebook over (the first booking of a bet, settle_reserved).
  void settle(const std::string& key, const Date& session_date, double profit, const std::string& session,
              bool keep_figure) KVARO_EXCLUDES(lock_);

  std::filesystem::path path_;
  std::function<Date()> today_;
  double lock_timeout_;
  // Always taken before the OS file lock on the ledger path + ".lock" (which is
  // not a C++ mutex) and let go after it.
  AnnotatedMutex lock_;
  LedgerMaps maps_ KVARO_GUARDED_BY(lock_);
  // The file's bytes that maps_ stands for, when known_ (otherwise the next
  // transaction parses the file again), and the memory reused to read or
  // write the whole file.
  std::string known_text_ KVARO_GUARDED_BY(lock_);
  // The file version that known_text_ was read from or written as.
  FileStamp known_stamp_ KVARO_GUARDED_BY(lock_);
  bool known_ KVARO_GUARDED_BY(lock_) = false;
  std::string buffer_ KVARO_GUARDED_BY(lock_);

 public:
  // What the last save knew of one of the month's maps (the day maps "converted",
  // "sessions", "settled", and the figures "results"): its text up to the entry
  // `last` (without the closing brace), written when the map had generation
  // `generation`, every entry on or after `cutoff` (a day map's). While the
  // generation stays, a save writes and checks only the entries appended since,
  // instead of the whole month.
  template <class V>
  struct MapText {
    std::uint64_t generation = 0;
    std::size_t count = 0;
    typename OrderedMap<V>::const_iterator last{};
    std::string cutoff;
    std::string text;
  };
  using DayMapText = MapText<std::string>;

 private:
  std::array<DayMapText, 3> day_map_text_ KVARO_GUARDED_BY(lock_);
  MapText<double> results_text_ KVARO_GUARDED_BY(lock_);
  // The generation of "settled" when the figures were last kept to its keys.
  std::uint64_t results_kept_for_ KVARO_GUARDED_BY(lock_) = 0;

  // The settled keys by tag (index_keys), up to the entry `last` of the settled map as
  // it stood at `generation`: while that stays, only the keys appended since are read.
  struct KeyIndex {
    KeyTags tags;
    bool built = false;
    std::uint64_t generation = 0;
    std::size_t count = 0;
    OrderedMap<std::string>::const_iterator last{};
    std::unordered_map<std::string, std::vector<std::string>> by_tag;
  };
  void catch_up_key_index() KVARO_REQUIRES(lock_);
  KeyIndex key_index_ KVARO_GUARDED_BY(lock_);
};

// Opens real ledger files for the profile store.
class DailyRiskLedgerProvider final : public ProfileLedgerProvider {
 public:
  std::shared_ptr<ProfileLedger> open(const std::filesystem::path& path) override;
  double peek_day_loss(const std::filesystem::path& path, const Date& day,
                       const std::vector<SessionProfit>& items) override;
  std::optional<std::vector<std::string>> peek_keys(const std::filesystem::path& path) override;
};

}  // namespace kvaro
