#include "core/strategies/round_wagered.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/strategies/strategy_keys.hpp"
#include "util/pynum.hpp"

namespace kvaro {

double win_profit_per_stake(std::string_view strategy) {
  if (const std::optional<StrategyKey> key = strategy_key_from_text(strategy))
    return strategy_row(*key).win_profit_per_stake;
  throw std::out_of_range("unknown strategy key: " + std::string(strategy));
}

double round_wagered(std::string_view strategy, bool won, double profit) {
  if (!won) return std::fabs(profit);
  return py_round(profit / win_profit_per_stake(strategy), 2);
}

}  // namespace kvaro
