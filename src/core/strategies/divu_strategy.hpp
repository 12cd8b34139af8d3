#pragma once
// Divu: red or black, bet against a run of the other chance.
#include <string_view>

#include "core/strategies/even_money_strategy.hpp"
#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

inline constexpr EvenMoneyChances DIVU_CHANCES{
    KEY_DIVU,    "Divu",        "red",          "black",     "green",
    RED_NUMBERS, BLACK_NUMBERS, "target_color", "hot_color", "consecutive_color"};

class DivuStrategy final : public EvenMoneyStrategy {
 public:
  DivuStrategy() : EvenMoneyStrategy(DIVU_CHANCES) {}
  // "red", "black", or "green" for 0 and any value outside 0..36.
  static std::string_view get_color(int number) noexcept { return DIVU_CHANCES.of(number); }
};

}  // namespace kvaro
