#include "core/strategies/strategy_mode.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

std::string_view strategy_mode_value(StrategyMode mode) noexcept {
  switch (mode) {
    case StrategyMode::ORIGINAL:
      return KEY_ORIGINAL;
    case StrategyMode::ARDELO:
      return KEY_ARDELO;
    case StrategyMode::RERIVE:
      return KEY_RERIVE;
    case StrategyMode::DIVU:
      return KEY_DIVU;
    case StrategyMode::RIRUDI:
      return KEY_RIRUDI;
    case StrategyMode::RERAZA:
      return KEY_RERAZA;
    case StrategyMode::HYBRID:
      return "hybrid";
    case StrategyMode::CUSTOM:
      return "custom";
  }
  return "custom";
}

StrategyMode strategy_mode_from_value(std::string_view value) {
  for (StrategyMode m : STRATEGY_MODES)
    if (strategy_mode_value(m) == value) return m;
  throw std::invalid_argument("'" + std::string(value) + "' is not a valid StrategyMode");
}

ActiveStrategies active_strategies_from(std::span<const std::string> requested) {
  ActiveStrategies out;
  for (std::string_view key : STRATEGY_PRIORITY)
    if (std::find(requested.begin(), requested.end(), key) != requested.end()) out.keys.push_back(key);
  if (out.keys.empty()) out.keys.push_back(KEY_DIVU);
  if (out.keys.size() == STRATEGY_PRIORITY.size())
    out.mode = StrategyMode::HYBRID;
  else if (out.keys.size() == 1)
    out.mode = strategy_mode_from_value(out.keys.front());
  else
    out.mode = StrategyMode::CUSTOM;
  return out;
}

}  // namespace kvaro
