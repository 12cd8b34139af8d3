#pragma once
// Rerive: after a run in one column, bet the other two.
#include "core/strategies/dozen_column_strategy.hpp"
#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

inline constexpr SectionKind RERIVE_COLUMNS{KEY_RERIVE, "Rerive",     {COLUMN_1, COLUMN_2, COLUMN_3}, "bet_per_column",
                                            "columns",  "hot_column", "consecutive_column",           "target_columns"};

class ReriveStrategy final : public DozenColumnStrategy {
 public:
  ReriveStrategy() : DozenColumnStrategy(RERIVE_COLUMNS) {}
  // 1, 2 or 3 for a number of that column, 0 for zero and any other value.
  static int get_column(int number) noexcept { return RERIVE_COLUMNS.of(number); }
};

}  // namespace kvaro
