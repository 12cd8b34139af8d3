#pragma once
// The common base of the five streak strategies: their shared fields and the
// rule that an entry signal lives one spin while the single recovery never expires.
#include <array>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/strategies/roulette_tables.hpp"
#include "core/strategies/strategy.hpp"

namespace kvaro {

// The stake and targets of a due streak bet. The even-money strategies fill the
// chances, the dozen and column strategies the sections; bet_details is this
// record in its JSON form.
struct StreakBetPlan {
  double per_target = 0.0;  // stake on each target ("bet_value", "bet_per_dozen", ...)
  double total = 0.0;       // "total_bet"
  std::string_view target_chance;
  std::string_view hot_chance;
  std::array<int, 3> sections{};  // the target sections, ascending
  int section_count = 0;
  int hot_section = 0;
  NumberSet numbers;
  int coverage = 0;
  int consecutive_count = 0;
  bool is_recovery = false;

  friend bool operator==(const StreakBetPlan&, const StreakBetPlan&) = default;
};

// Preconditions the engine's settings guarantee: `base_unit` > 0 and
// `required_consecutive` >= 1 (the strategies assert them where they use them).
class StreakSignalExpiry : public Strategy {
 public:
  int spins = 0;
  // Stake of an entry bet per target, in reais. Atomic: the admission settings
  // read it without the engine's mutex.
  std::atomic<double> base_unit{5.0};
  int required_consecutive;
  int current_consecutive_count = 0;
  // A bet (entry or recovery) is due and not yet placed.
  bool signal_active = false;
  // In the single recovery: from the loss of an entry bet until the recovery is
  // settled, dropped or turned into a base bet.
  bool is_recovery_bet = false;
  int signals_generated = 0;
  int total_bets = 0;
  int total_wins = 0;
  int total_losses = 0;

  // Clears an entry signal that was not placed; never a recovery, never while a bet is open.
  void expire_signal() final;
  // A new number may extend, restart or trigger the streak only when this is true.
  bool counts_streak() const noexcept { return !bet_active.load() && !is_recovery_bet; }
  bool recovery_due_now() const noexcept { return is_recovery_bet; }

  // Counts a spin and, while the streak is counted, advances it; may raise the entry signal.
  virtual void record_number(int number) = 0;
  // A bet is due: an entry signal with its target, or the recovery. Changes nothing.
  virtual bool should_bet() const = 0;
  // Settles the placed bet in the strategy's own state.
  virtual void process_result(bool won, int number) = 0;
  // The engine's settlement of the placed bet against a winning number: decides
  // won and profit from the target and the last stake, then process_result.
  // Requires bet_active.
  virtual BetSettlement settle(int number) = 0;
  // The stake and targets of the due bet (keys in their fixed order). The
  // even-money strategies ignore the bankroll; positive infinity means no cap.
  virtual nlohmann::ordered_json bet_details(double bankroll) const = 0;
  // The same, typed.
  virtual StreakBetPlan bet_plan(double bankroll) const = 0;
  // The status record (keys in their fixed order).
  virtual nlohmann::ordered_json get_status_info() const = 0;

  bool bet_due() const final { return should_bet(); }
  bool detect_signal(int /*number*/) final { return should_bet(); }

 protected:
  explicit StreakSignalExpiry(int default_required) : required_consecutive(default_required) {}

  // Puts the fields of this base but the two settings back to their defaults.
  void reset_common() noexcept;
  // The bookkeeping of a placed bet: open, signal cleared, counted.
  void open_bet() noexcept;
  // Settles the placed bet's cycle: a win or a lost recovery ends it (true);
  // a lost entry bet makes the recovery due at once on the same target (false).
  bool close_bet(bool won) noexcept;
  // The status keys from "is_recovery" to "progress", which all five share.
  void put_cycle_status(nlohmann::ordered_json& status) const;
  // "win_rate": a percentage; "progress": a fraction that may exceed 1.
  double win_rate() const noexcept;
  double progress() const noexcept;
  // Entry stake per target, checked against the settings' precondition.
  double checked_base_unit() const noexcept;
};

}  // namespace kvaro
