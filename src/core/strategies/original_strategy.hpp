#pragma once
// Original: the same stake on the five double streets 4-9 ... 28-33, armed by
// the enabled region, climbing three stake levels after losses, with a
// catastrophe at the bet's last level, a circuit breaker and a recovery wait.
#include <array>
#include <atomic>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/strategies/strategy.hpp"
#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

// The settlement record of one number.
struct OriginalSettlement {
  bool had_bet = false;
  bool won = false;
  double profit = 0.0;  // win: one line's stake; loss: minus the total
  int new_level = 0;
  bool catastrophe = false;
  int wagered = 0;
  bool circuit_breaker = false;
  bool waiting_recovery = false;
  int wait_remaining = 0;  // the configured minutes of a wait this loss started

  // The nine keys in their fixed order; amounts of a settled bet are integers,
  // the profit of "no bet" is 0.0.
  nlohmann::ordered_json to_json() const;
};

class OriginalStrategy final : public Strategy {
 public:
  // Stake per double street by level; a level's total is five times it (25, 150, 900).
  static constexpr std::array<int, 3> LEVEL_VALUES{5, 30, 180};
  static constexpr int MAX_RECOVERY_LEVEL = 2;

  // Stake level of the next bet: 0 base, 1 and 2 recoveries.
  int level = 0;
  // Highest level the strategy may climb to. Atomic: the mission dialogs read
  // it without the engine's mutex. Write it through set_max_level.
  std::atomic<int> max_level{2};
  // An entry or recovery is armed and waits to be placed.
  bool pending_bet = false;
  // A recovery waits for the next number of the enabled region.
  bool awaiting_enabled = false;
  // Counted over the instance's life; reset keeps it.
  int catastrophes = 0;
  // Level and last allowed level of the bet in play, fixed at confirmation.
  int last_bet_level = 0;
  int last_bet_max_level = 2;
  // Losses that moved the strategy onto the bet's last level.
  int last_level_arrivals = 0;
  int circuit_breaker_limit = 2;
  bool circuit_breaker_active = false;
  // Minutes a recovery is held back after a loss; 0 means no wait.
  int recovery_wait_minutes = 0;
  // End of the running wait, wall-clock seconds since the Unix epoch.
  double recovery_wait_until = 0.0;
  bool is_waiting_recovery = false;

  OriginalStrategy() { apply_max_level(2); }

  std::string_view key() const noexcept override { return KEY_ORIGINAL; }
  std::string_view display_name() const noexcept override { return "Original"; }

  // Takes the integer of a settings value (a number, truncated toward zero; a
  // boolean; or the text of an integer), clamps it to 0..MAX_RECOVERY_LEVEL and
  // pulls `level` down with it. A value with no integer throws
  // std::invalid_argument (std::domain_error when not finite) before any change.
  void set_max_level(const nlohmann::json& value);

  // The current level's stake per double street (5 for a level outside the table).
  int get_per_line() const noexcept;
  int get_total_bet() const noexcept { return get_per_line() * 5; }
  // 4 to 33, ascending.
  std::vector<int> get_covered_numbers() const;

  // Judges a number; answers whether a bet is armed after it.
  bool check_signal(int number);
  // The armed bet was placed. Throws std::out_of_range, changing nothing, when
  // `level` has no stake, so that a bet is never placed at one level and
  // settled at another.
  void confirm_bet();
  // Settles the bet in play against the number; without one, returns the
  // "no bet" record and changes nothing. Throws std::out_of_range when
  // `last_bet_level` has no stake (after clearing bet_active).
  OriginalSettlement process_number(int number, bool suppress_zero_catastrophe = false);
  void expire_signal() override;
  // Whole minutes left of the recovery wait, rounded down.
  int get_recovery_wait_remaining() const;
  void reset() override;

  bool detect_signal(int number) override { return check_signal(number); }
  bool bet_due() const override { return pending_bet && !circuit_breaker_active; }
  void confirm_placed(double /*bet_size*/) override { confirm_bet(); }

 private:
  void apply_max_level(long long value);
  static double wall_clock_seconds();
};

}  // namespace kvaro
