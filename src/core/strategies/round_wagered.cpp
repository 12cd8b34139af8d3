#include "core/strategies/round_wagered.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/strategies/strategy_keys.hpp"
#include "util/pynum.hpp"

namespace kvaro {

namespace {
constexpr std::pair<std::string_view, double> WIN_PROFIT_PER_STAKE[] = {
    {KEY_ORIGINAL, 0.2}, {KEY_ARDELO, 0.5}, {KEY_RERIVE, 0.5}, {KEY_DIVU, 1.0}, {KEY_RIRUDI, 1.0}, {KEY_RERAZA, 1.0},
};
}  // namespace

double win_profit_per_stake(std::string_view strategy) {
  for (const auto& [key, ratio] : WIN_PROFIT_PER_STAKE)
    if (key == strategy) return ratio;
  throw std::out_of_range("unknown strategy key: " + std::string(strategy));
}

double round_wagered(std::string_view strategy, bool won, double profit) {
  if (!won) return std::fabs(profit);
  return py_round(profit / win_profit_per_stake(strategy), 2);
}

}  // namespace kvaro
