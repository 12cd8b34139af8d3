#pragma once
// What the books outside the journal ask of it: the signal digest a reservation key
// carries of its bet, the result id of the operator's settlement, the clicked bets still
// owed to the bet check, why the page controller refused one attempt's clicks, what the
// journal holds of one signal's attempt, and every bet the journal settled. The journal's
// tables are read here and nowhere else outside this folder.
//
// Thread contract: free functions, safe on any thread; the questions of a file open it
// read-only through a connection of their own and close it before they return.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reduvuze_ved/journal/journal_types.hpp"
#include "util/annotated_mutex.hpp"
#include "util/decimal.hpp"

namespace kvaro::journal {

// How many hexadecimal digits of a signal's SHA-256 a reservation key carries.
inline constexpr std::size_t SIGNAL_DIGEST_DIGITS = 16;
// The first SIGNAL_DIGEST_DIGITS lower-case hexadecimal digits of the SHA-256 of
// `signal_id`: how a reservation key, a journal's attempt and the other books name the
// same bet's signal.
std::string signal_digest(std::string_view signal_id);

// What a settlement written by the operator's word at the bet check carries before its
// attempt id as its result id.
inline constexpr std::string_view OPERATOR_RESULT_PREFIX = "operator:";
// The result id of the operator's settlement of `attempt_id`.
std::string operator_result_id(std::string_view attempt_id);

// An attempt with a click started on a bet target (or a click of unknown kind), without
// a settlement, whose last reconciliation is none or "reconciled_effect": a bet whose
// clicks may have moved money and whose result no book has yet.
struct OpenClickedAttempt {
  std::string attempt_id;
  std::string signal_digest;
  std::string strategy;
  Decimal stake;
  double admitted_at = 0.0;  // seconds since the epoch
};
// The journal in `storage_dir`'s such attempts whose admission time `admitted_since`
// accepts. None without a journal file; throws when it cannot be read.
std::vector<OpenClickedAttempt> open_clicked_attempts(const std::filesystem::path& storage_dir,
                                                      const std::function<bool(double admitted_at)>& admitted_since);

// How many refused clicks of one attempt click_refusals reads at most: an attempt fails
// one click, after which it is uncertain and clicks no more.
inline constexpr std::size_t CLICK_REFUSALS_READ = 16;
// Each click of `attempt_id` that the page controller would not make, as the journal in
// `storage_dir` recorded it, oldest first: its reason, or none where the controller gave
// none ("controller_click_rejected"). A click that failed otherwise (an exception, an
// interruption) is no refusal, and neither is a recorded reason the program does not
// know: the caller then has nothing to tell. Only that attempt's failed clicks are read,
// at most CLICK_REFUSALS_READ. None without a journal file; throws when it cannot be read.
std::vector<std::optional<ClickRejection>> click_refusals(const std::filesystem::path& storage_dir,
                                                          std::string_view attempt_id);

// What the journal holds of the attempts of one signal.
struct SignalAttempt {
  enum class Count { none, one, several };
  Count count = Count::none;
  // The one attempt (count one), with its stake and payout once settled.
  std::string attempt_id;
  struct Settlement {
    Decimal stake;
    Decimal payout;
    // Its last reconciliation was "reconciled_no_effect": the table took nothing.
    bool no_effect = false;
  };
  std::optional<Settlement> settlement;
  // Its last reconciliation event while it is not settled, with that event's reason code.
  std::optional<EventKind> last_reconciliation;
  std::optional<std::string> reconciliation_reason;
};
// The attempts of the journal in `storage_dir` whose signal has `digest` (signal_digest).
// Throws when the journal cannot be read (a missing file included).
SignalAttempt signal_attempt(const std::filesystem::path& storage_dir, std::string_view digest);

// The journal's settled bets as the other books take them: one settlement per attempt
// (the table's number, or the operator's word at the bet check), append-only, the one
// proof of what a bet made.
struct JournalSettlement {
  std::string attempt_id;
  // The signal the attempt carries (its lineage's), whose digest the bet's reservation
  // key holds.
  std::string signal_id;
  // The settlement's own key in the journal: its result id.
  std::string result_id;
  // Settled by the operator's word at the bet check, over whatever the program read.
  bool by_operator = false;
  Decimal stake;
  Decimal net;  // payout less stake
  // What the bet made by the number the program read for its own round, as the journal
  // kept it for the check (none: no such number kept, or two numbers for the round).
  std::optional<Decimal> read_net;
  // Its last reconciliation was "reconciled_no_effect": the table took nothing, so the
  // bet is none of any book's (no bet, loss or wager), whatever the number read booked.
  bool no_effect = false;
};

// Every settlement of the journal in `storage_dir`, oldest first; none without a
// journal. Throws when the journal cannot be read.
std::vector<JournalSettlement> journal_settlements(const std::filesystem::path& storage_dir);

// The settlements of the journal in one folder, read by a run in passes, each from where
// the last one ended: `audit_events` has no index, so a pass reads the events of every
// attempt in one scan from the last event it read, and keeps in memory what they say of
// each attempt (its last reconciliation, its own round's number). Nothing of it is ever
// written to a file.
//
// Thread contract: one reader may be used from any thread; its passes take turns.
class SettlementReader {
 public:
  explicit SettlementReader(std::filesystem::path storage_dir);

  struct Pass {
    std::vector<JournalSettlement> settlements;
    // Every settlement of the journal (the first pass, one from the start, or one after
    // the journal was put back or altered under the reader); otherwise only those added
    // since the last pass and those whose reconciliation or read number an event since
    // changed.
    bool whole = true;
    // How many of the first settlements are ones an earlier pass read, changed since.
    std::size_t again = 0;
  };
  // The next pass, oldest first; from the journal's first row when `from_start`. None
  // (whole) without a journal. Throws when the journal cannot be read; the next pass then
  // reads it from the start.
  Pass read(bool from_start);

 private:
  // What an attempt's events say of its settlement.
  struct AttemptFacts {
    bool no_effect = false;  // its last reconciliation is "reconciled_no_effect"
    std::optional<std::string> round;
    std::int64_t number = 0;
    bool disputed = false;
  };
  Pass read_locked(bool from_start) KVARO_REQUIRES(mutex_);
  void forget() KVARO_REQUIRES(mutex_);

  const std::filesystem::path dir_;
  AnnotatedMutex mutex_;
  bool started_ KVARO_GUARDED_BY(mutex_) = false;
  // The last settlement row and event read, and what names each, so that a journal put
  // back under the reader is noticed and read from the start.
  std::int64_t settlement_row_ KVARO_GUARDED_BY(mutex_) = 0;
  std::string settlement_attempt_ KVARO_GUARDED_BY(mutex_);
  std::int64_t event_seq_ KVARO_GUARDED_BY(mutex_) = 0;
  std::string event_identity_ KVARO_GUARDED_BY(mutex_);
  std::unordered_map<std::string, AttemptFacts> facts_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro::journal
