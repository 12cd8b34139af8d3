#pragma once
// Ardelo: after a run in one dozen, bet the other two.
#include "core/strategies/dozen_column_strategy.hpp"
#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

inline constexpr SectionKind ARDELO_DOZENS{KEY_ARDELO, "Ardelo",    {DOZEN_1, DOZEN_2, DOZEN_3}, "bet_per_dozen",
                                           "dozens",   "hot_dozen", "consecutive_dozen",         "target_dozens"};

class ArdeloStrategy final : public DozenColumnStrategy {
 public:
  ArdeloStrategy() : DozenColumnStrategy(ARDELO_DOZENS) {}
  // 1 for 1..12, 2 for 13..24, 3 for 25..36, 0 for zero and any other value.
  static int get_dozen(int number) noexcept { return ARDELO_DOZENS.of(number); }
};

}  // namespace kvaro
