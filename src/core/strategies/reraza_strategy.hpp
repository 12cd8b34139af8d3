#pragma once
// Reraza: even or odd, bet against a run of the other chance.
#include <string_view>

#include "core/strategies/even_money_strategy.hpp"
#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

inline constexpr EvenMoneyChances RERAZA_CHANCES{
    KEY_RERAZA,   "Reraza",    "even",          "odd",        "zero",
    EVEN_NUMBERS, ODD_NUMBERS, "target_parity", "hot_parity", "consecutive_parity"};

class RerazaStrategy final : public EvenMoneyStrategy {
 public:
  RerazaStrategy() : EvenMoneyStrategy(RERAZA_CHANCES) {}
  // "even", "odd", or "zero" for 0 and any value outside 0..36.
  static std::string_view get_parity(int number) noexcept { return RERAZA_CHANCES.of(number); }
};

}  // namespace kvaro
