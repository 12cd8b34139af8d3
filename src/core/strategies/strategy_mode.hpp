#pragma once
// Which strategies a mission runs: one alone, all six, or a free selection.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvaro {

// Declared in this order, which is not the engine's priority order (lists of
// modes follow the declaration order).
enum class StrategyMode { ORIGINAL, ARDELO, RERIVE, DIVU, RIRUDI, RERAZA, HYBRID, CUSTOM };

inline constexpr std::array<StrategyMode, 8> STRATEGY_MODES{
    StrategyMode::ORIGINAL, StrategyMode::ARDELO, StrategyMode::RERIVE, StrategyMode::DIVU,
    StrategyMode::RIRUDI,   StrategyMode::RERAZA, StrategyMode::HYBRID, StrategyMode::CUSTOM};

// The member's value text: a single-strategy member's value is its strategy key.
std::string_view strategy_mode_value(StrategyMode mode) noexcept;
// The member with this value; throws std::invalid_argument for any other text.
StrategyMode strategy_mode_from_value(std::string_view value);

// An active set of strategies and the mode it stands for.
struct ActiveStrategies {
  std::vector<std::string_view> keys;  // in priority order, each once
  StrategyMode mode = StrategyMode::HYBRID;
};

// Drops every text that is not a strategy key, replaces an empty result by
// "divu" alone, and derives the mode: all six HYBRID, one key its own member,
// two to five CUSTOM.
ActiveStrategies active_strategies_from(std::span<const std::string> requested);

}  // namespace kvaro
