#pragma once
// Rirudi: low or high, bet against a run of the other chance.
#include <string_view>

#include "core/strategies/even_money_strategy.hpp"
#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

inline constexpr EvenMoneyChances RIRUDI_CHANCES{KEY_RIRUDI,  "Rirudi",           "low",        "high",
                                                 "zero",      LOW_NUMBERS,        HIGH_NUMBERS, "target_block",
                                                 "hot_block", "consecutive_block"};

class RirudiStrategy final : public EvenMoneyStrategy {
 public:
  RirudiStrategy() : EvenMoneyStrategy(RIRUDI_CHANCES) {}
  // "low", "high", or "zero" for 0 and any value outside 0..36.
  static std::string_view get_block(int number) noexcept { return RIRUDI_CHANCES.of(number); }
};

}  // namespace kvaro
