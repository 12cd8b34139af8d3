#pragma once
// The narrow day-loss interface the ledger offers to the profile store. The
// ledger implements ProfileLedger for one open ledger file, and
// ProfileLedgerProvider opens it and reads a day's loss without a lock; the
// program plugs the provider into DataManager. The profiles depend on this
// header; the ledger never depends on the profiles.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/decimal.hpp"
#include "util/timefmt.hpp"

namespace kvaro {

// One saved session of a day: its mark in the ledger and its profit in reais.
struct SessionProfit {
  std::string id;
  double profit = 0.0;
  bool operator==(const SessionProfit&) const = default;
};
using SavedSessionItem = SessionProfit;

// What the bet journal proves of the bet behind one reservation: nothing
// (`unknown`: the reservation becomes a definitive loss), that the bet is still
// open (`open`: the stake stays reserved, counted as lost, until it is proven),
// or its realised result (`proven`: 0 when it had no effect on the table).
struct ReservationFate {
  enum class Kind { unknown, open, proven };
  Kind kind = Kind::unknown;
  double profit = 0.0;
  // A proven bet the table took (settled by its number), with its whole stake;
  // false for one proven to have had no effect.
  bool bet = false;
  double stake = 0.0;
  // Why a reservation that could have been settled stays as it is (a record's or a
  // journal's word that could not be trusted), in Portuguese for the user; empty when
  // nothing is in doubt.
  std::string doubt = {};
  // An open fate the ledger keeps on its entry for every later start (ReservationMarks::
  // held): the journal was put back from before the reservation, and a later write of it
  // could hide that.
  bool hold = false;
};
// What the ledger's own entry of a reservation holds of its bet's journal, each written
// before the step it names, where no copy of the journal put back can reach it.
struct ReservationMarks {
  // The journal's admission: none for an entry that keeps no admission record (a screen
  // bet's, or one of a build that kept none), empty while the bet's journal admission was
  // never recorded (its clicks, which wait for that record, never started), else the
  // attempt id the journal admitted.
  std::optional<std::string> admitted;
  // The attempt whose first click that can move money (a target's) was about to be
  // made; none while no such click was near. A journal that shows no such click of that
  // attempt cannot prove the table took nothing.
  std::optional<std::string> first_click;
  // Whether the two marks contradict each other: a first click mark that names no
  // attempt (emptied, or taken away from an admitted entry), or another attempt than
  // the admission. Such an entry was altered, and proves nothing a journal lacks.
  bool disagree() const { return first_click && (first_click->empty() || first_click != admitted); }
  // A start kept the reservation because the journal stood behind the write mark it
  // took (ReservationFate::hold): whatever the journal says now, it stays kept until
  // the bet check closes it.
  bool held = false;
};
// Answers for a reservation key and the marks its ledger entry holds. Never throws (a
// journal it cannot read answers `open`).
using ReservationProof = std::function<ReservationFate(const std::string& key, const ReservationMarks& marks)>;

// A bet of the journal with a click started that can have moved money and no result
// booked yet, as the daily ledger would have reserved it: its attempt, the first 16 hex
// digits of the SHA-256 of its signal, its strategy's key text, its whole stake and the
// local day it was admitted.
struct JournalBet {
  std::string attempt_id;
  std::string signal_digest;
  std::string strategy;
  double stake = 0.0;
  Date day;
};
// The journal's such bets recent enough that the ledger still keeps what it booked of
// them. Never throws (a journal it cannot read answers none).
using JournalBets = std::function<std::vector<JournalBet>()>;

// A bet the journal settled, by its table's number or by the operator's word at the bet
// check: the signal digest its reservation key carries (ReservationKey::signal_digest),
// the settlement's key (one per attempt) and its result (payout less stake). A bet the
// operator settled was booked earlier by the number the program read for its round
// (`read`, as the journal kept it; none when it kept none), so the books may owe the
// difference.
struct CheckedBet {
  std::string signal_digest;
  std::string settlement;
  bool by_operator = false;
  Decimal net;
  std::optional<Decimal> read;
  // Its attempt and whole stake (empty, 0: not known to the caller).
  std::string attempt_id = {};
  Decimal stake = {};
  // The journal settled it as having had no effect: it is no bet in any book, and a book
  // that counted it by the number read un-counts it.
  bool no_effect = false;
};
// Every settlement of the journal. Throws when the journal cannot be read.
using CheckedBets = std::function<std::vector<CheckedBet>()>;
// One pass of a run over the journal's settlements: every one (`whole`), or only those
// added since the reader's last pass and those an event since changed (a reconciliation,
// the number kept for the bet's round), each in its new form.
struct CheckedBetPass {
  std::vector<CheckedBet> bets;
  bool whole = true;
  // How many of the first bets are settlements an earlier pass brought, in their new form.
  std::size_t again = 0;
};
// The next pass over the journal's settlements, from its first when `from_start`, else
// from where the reader's last pass ended (a reader may still answer whole). Throws when
// the journal cannot be read.
using CheckedBetReader = std::function<CheckedBetPass(bool from_start)>;

// An open daily risk ledger. Each call is one locked transaction of the ledger
// and throws DailyRiskLedgerError when it cannot be completed.
class ProfileLedger {
 public:
  virtual ~ProfileLedger() = default;
  // Settles every reservation whose owning session is not among
  // `live_sessions`: with what `proof` proves of its bet, kept reserved while
  // the bet is open, and otherwise as a realised loss of its day.
  virtual void recover_orphans(const std::vector<std::string>& live_sessions, const ReservationProof& proof) = 0;
  // The stake of every reservation whose owning session is not among
  // `live_sessions`, by key (what recover_orphans would act on).
  virtual std::map<std::string, double> orphan_stakes(const std::vector<std::string>& live_sessions) {
    (void)live_sessions;
    return {};
  }
  // Adds the items whose ids the ledger does not know yet, writes the ledger
  // and returns the day's loss (pending stakes counted as lost).
  virtual double import_sessions(const Date& day, const std::vector<SavedSessionItem>& items) = 0;
  // Books `profit` on `day` under `key`, a key no reservation holds, once: the same key
  // again books nothing (a later difference of a settled bet, kept by a key of its own).
  virtual void book_once(const std::string& key, const Date& day, double profit, const std::string& session) = 0;
  // The first booking of a settled bet: its reservation `key` replaced by `profit` on the
  // reservation's own day and under its own mission (`day`, `session` when none is
  // pending), once; an empty key books a result that had no reservation.
  virtual void settle_reserved(const std::string& key, const Date& day, double profit, const std::string& session) {
    if (!key.empty()) book_once(key, held_day(key).value_or(day), profit, session);
  }
  // Of `ids`, those the ledger does not know yet (the ones import_sessions would add).
  virtual std::vector<std::string> unknown_sessions(const std::vector<std::string>& ids) { return ids; }
  // Every reservation key the ledger holds, pending or settled; none when it keeps none.
  virtual std::vector<std::string> held_keys() { return {}; }
  // What the ledger booked under the settled `key`, of its own; none when it holds no
  // such key or kept no figure for it (a file of an older build).
  virtual std::optional<double> held_result(const std::string& key) {
    (void)key;
    return std::nullopt;
  }
  // What a held key is found by through held_keys_tagged: its tags, read from its text.
  using KeyTags = std::function<std::vector<std::string>(const std::string& key)>;
  // Has the ledger keep its held keys indexed by `tags`, each key read once as it comes
  // in, so that held_keys_tagged costs what the ledger gained since, not its size. False
  // for a ledger that keeps no such index.
  virtual bool index_keys(const KeyTags& tags) {
    (void)tags;
    return false;
  }
  // The held keys (pending or settled) with `tag`, pending ones first; none without an
  // index (index_keys).
  virtual std::optional<std::vector<std::string>> held_keys_tagged(const std::string& tag) {
    (void)tag;
    return std::nullopt;
  }
  // The day the ledger booked (or reserved) `key` on; none when it holds no such key.
  virtual std::optional<Date> held_day(const std::string& key) {
    (void)key;
    return std::nullopt;
  }
  // Reserves, as the bet path would have before the bet's first click, the stake of a
  // bet whose journal attempt `attempt_id` clicked while the ledger lost its
  // reservation, with the journal's admission and first click noted; no cap applies (the
  // money is on the table already). False for a ledger that keeps no such entries.
  virtual bool restore_pending(const std::string& key, const Date& day, double stake, const std::string& session,
                               const std::string& attempt_id) {
    (void)key, (void)day, (void)stake, (void)session, (void)attempt_id;
    return false;
  }
};

class ProfileLedgerProvider {
 public:
  virtual ~ProfileLedgerProvider() = default;
  // Opens the ledger of `path` (reading it under its locks).
  virtual std::shared_ptr<ProfileLedger> open(const std::filesystem::path& path) = 0;
  // The day's loss from the file alone: no lock, no recovery, nothing written;
  // every item missing from the ledger counts once.
  virtual double peek_day_loss(const std::filesystem::path& path, const Date& day,
                               const std::vector<SavedSessionItem>& items) = 0;
  // The reservation keys the ledger file at `path` holds, pending or settled, from the
  // file alone (a missing file holds none); none when it cannot be read.
  virtual std::optional<std::vector<std::string>> peek_keys(const std::filesystem::path& path) {
    (void)path;
    return std::nullopt;
  }
};

}  // namespace kvaro
