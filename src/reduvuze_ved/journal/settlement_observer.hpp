#pragma once
// The Evolution settlement observer: follows one real bet of 5.00 on red at
// an Evolution table through the table footer and the live result counter,
// from a stable baseline to the final balance. It clicks nothing and writes
// nothing; the program does not create it.
//
// Thread contract: one observer call runs wholly on the caller's thread and
// blocks it through the injected sleep; the observer keeps no state between
// calls. Any thread may set the cancellation flag. The controller must outlive
// the observer (it is held by shared_ptr).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/journal/journal_types.hpp"
#include "util/decimal.hpp"

namespace kvaro {

// One read of an Evolution table's footer, as the page controller returns it.
struct EvolutionFinancialSnapshot {
  std::string provider;
  std::string table_id;
  std::string balance_text;
  std::string stake_text;
  std::string page_token;
  std::string frame_token;
  std::string balance_signal_id;
  std::string stake_signal_id;
  bool balance_unique = false;
  bool stake_unique = false;

  friend bool operator==(const EvolutionFinancialSnapshot&, const EvolutionFinancialSnapshot&) = default;
};

// What the observer reads of the browser page controller.
class EvolutionSettlementSource {
 public:
  virtual ~EvolutionSettlementSource() = default;
  // One footer read of the Evolution table (a page task with its own
  // time-out); throws on any failure.
  virtual EvolutionFinancialSnapshot evolution_financial_snapshot() = 0;
  // The live bridge's status dictionary ("active_provider", "result_count",
  // "last_number", ...), read without a page task.
  virtual nlohmann::json live_status() = 0;
};

// Throws std::runtime_error("evolution_financial_snapshot_invalid") unless the
// snapshot is a valid Evolution footer read.
void validate_evolution_financial_snapshot(const EvolutionFinancialSnapshot& snapshot);

// Every refusal of the observer; what() is the code.
class SettlementObservationError : public std::runtime_error {
 public:
  explicit SettlementObservationError(std::string code) : std::runtime_error(code), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

struct SettlementBaseline {
  std::string provider;
  std::string table_id;
  Decimal balance;
  Decimal stake;
  std::string balance_text;
  std::string stake_text;
  std::int64_t result_count = 0;
  std::optional<std::int64_t> last_number;
  std::string round_id;
  std::string page_token;
  std::string frame_token;
  std::string balance_signal_id;
  std::string stake_signal_id;

  friend bool operator==(const SettlementBaseline&, const SettlementBaseline&) = default;
};

struct SettlementOutcome {
  Decimal accepted_amount;
  std::string round_id;
  std::int64_t result_number = 0;
  std::string result_color;
  Decimal payout_amount;
  Decimal balance_after;

  friend bool operator==(const SettlementOutcome&, const SettlementOutcome&) = default;
};

namespace observer {

// A footer money text, "R$ 1.234,56" or "1,234.56 BRL" (ASCII digits only),
// as an exact amount with two places; "money_format_invalid" otherwise.
Decimal parse_money(const JournalValue& value);
// "green", "red" or "black" of an integer 0..36; "result_number_invalid" otherwise.
std::string roulette_color(const JournalValue& number);
// The snapshot when valid; "snapshot_invalid" otherwise.
const EvolutionFinancialSnapshot& strict_snapshot(const EvolutionFinancialSnapshot& snapshot);
// "balance_candidates": the balance; "active_bet_candidates": the stake, none when 0.00.
std::optional<Decimal> candidate_money(const EvolutionFinancialSnapshot& snapshot, const std::string& key);
// (result count, last number) of a live status.
std::pair<std::int64_t, std::optional<std::int64_t>> live_tuple(const nlohmann::json& status);

}  // namespace observer

struct EvolutionObserverOptions {
  double poll_interval = 0.25;
  std::function<void(double)> sleep;             // the system's sleep when empty
  std::function<double()> monotonic;             // the system's monotonic clock when empty
  std::function<std::string()> round_token;      // 32 hex digits of a new UUID when empty
  std::shared_ptr<std::atomic<bool>> cancelled;  // a fresh, unset flag when empty
};

class EvolutionSettlementObserver {
 public:
  explicit EvolutionSettlementObserver(std::shared_ptr<EvolutionSettlementSource> controller,
                                       EvolutionObserverOptions options = {});

  // Two equal samples of the footer (stake 0.00, balance at least 5.00) and
  // the live counter, one poll interval apart.
  SettlementBaseline capture_baseline();
  // Waits for the acceptance, the next number and the final balance read twice.
  SettlementOutcome observe_outcome(const SettlementBaseline& baseline, const Decimal& amount,
                                    const std::string& target, double deadline_monotonic,
                                    const std::function<void(const std::string&)>& on_phase = {});

 private:
  EvolutionFinancialSnapshot financial_snapshot();
  nlohmann::json live_status();
  void check_time(double deadline_monotonic) const;
  Decimal wait_for_acceptance(const SettlementBaseline& baseline, const Decimal& amount, double deadline,
                              const std::function<void(const std::string&)>& on_phase);
  std::int64_t wait_for_next_result(const SettlementBaseline& baseline, double deadline,
                                    const std::function<void(const std::string&)>& on_phase);
  Decimal wait_for_final_balance(const Decimal& expected_after, double deadline,
                                 const std::function<void(const std::string&)>& on_phase);

  std::shared_ptr<EvolutionSettlementSource> controller_;
  double poll_interval_;
  std::function<void(double)> sleep_;
  std::function<double()> monotonic_;
  std::function<std::string()> round_token_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace kvaro
