#pragma once
// The design shared by Divu, Rirudi and Reraza: bet one even-money chance
// against a run of the other, with a single doubled recovery on the same target.
#include <cassert>
#include <string_view>

#include "core/strategies/roulette_tables.hpp"
#include "core/strategies/streak_signal_expiry.hpp"

namespace kvaro {

// What tells the three even-money strategies apart.
struct EvenMoneyChances {
  std::string_view key;
  std::string_view display_name;
  std::string_view first;   // "red", "low", "even"
  std::string_view second;  // "black", "high", "odd"
  std::string_view zero;    // the category of 0 and of any value outside 0..36
  NumberSet first_numbers;
  NumberSet second_numbers;
  // Names of the chance fields in the bet details and the status.
  std::string_view target_key;  // "target_color"
  std::string_view hot_key;     // "hot_color"
  std::string_view streak_key;  // "consecutive_color"

  // The chance of a number: first, second or the zero category.
  constexpr std::string_view of(int number) const noexcept {
    if (first_numbers.contains(number)) return first;
    if (second_numbers.contains(number)) return second;
    return zero;
  }
};

class EvenMoneyStrategy : public StreakSignalExpiry {
 public:
  // Chance of the current streak; empty when none runs (Divu's `current_consecutive_color`).
  std::string_view current_consecutive_chance;
  // Chance to bet on, empty when none (`target_color`, `target_block`, `target_parity`).
  std::string_view target_chance;
  // Chance of the streak that raised the signal (`hot_color`, ...).
  std::string_view hot_chance;
  // Stake of the last confirmed bet; the recovery doubles it.
  double last_bet_value = 0.0;

  std::string_view key() const noexcept final { return chances_.key; }
  std::string_view display_name() const noexcept final { return chances_.display_name; }
  const EvenMoneyChances& chances() const noexcept { return chances_; }

  std::string_view category(int number) const noexcept { return chances_.of(number); }

  void record_number(int number) final;
  bool should_bet() const final;
  // Keys: "bet_value", "total_bet", target key, hot key, "numbers", "coverage",
  // "consecutive_count", "is_recovery".
  nlohmann::ordered_json get_bet_details() const;
  nlohmann::ordered_json bet_details(double /*bankroll*/) const final { return get_bet_details(); }
  StreakBetPlan bet_plan(double /*bankroll*/) const final;
  // The JSON form of a plan of this strategy.
  nlohmann::ordered_json details_json(const StreakBetPlan& plan) const;
  void confirm_bet(double bet_value);
  void confirm_placed(double bet_size) final { confirm_bet(bet_size); }
  void process_result(bool won, int number) final;
  BetSettlement settle(int number) final;
  nlohmann::ordered_json get_status_info() const final;
  void reset() final;

 protected:
  // The three chances of `chances` are distinct texts.
  explicit EvenMoneyStrategy(const EvenMoneyChances& chances) : StreakSignalExpiry(5), chances_(chances) {
    assert(chances.first != chances.second && chances.first != chances.zero && chances.second != chances.zero);
  }

 private:
  void check_consecutive(std::string_view category);
  void generate_signal(std::string_view hot);
  void reset_consecutive() noexcept;

  const EvenMoneyChances& chances_;
};

}  // namespace kvaro
