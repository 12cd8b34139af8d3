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
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reduvuze_ved/journal/journal_types.hpp"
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

}  // namespace kvaro::journal
