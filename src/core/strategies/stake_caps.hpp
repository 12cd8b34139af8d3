#pragma once
// The percentage caps of the dozens and columns strategies: the most a whole bet
// may take of the balance, per strategy and level. The strategies size their
// stakes with these and the attempt admission builds its default table from
// them, so both sides judge a stake against the same numbers.
//
// Constant data; safe on any thread.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/strategies/strategy_keys.hpp"
#include "util/decimal.hpp"

namespace kvaro {

struct StakePercentCap {
  StrategyKey strategy;
  std::int64_t level;
  std::string_view fraction;  // an exact decimal text
};

// ardelo and rerive, 0.02 at level 0 and 0.05 at level 1; no other strategy
// level has one.
inline constexpr std::array<StakePercentCap, 4> STAKE_PERCENT_CAPS{{
    {StrategyKey::ardelo, 0, "0.02"},
    {StrategyKey::ardelo, 1, "0.05"},
    {StrategyKey::rerive, 0, "0.02"},
    {StrategyKey::rerive, 1, "0.05"},
}};

// The fraction STAKE_PERCENT_CAPS holds for (strategy, level). Throws
// std::out_of_range for any other pair.
Decimal percentage_cap(std::string_view strategy, std::int64_t level);

}  // namespace kvaro
