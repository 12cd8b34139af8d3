#pragma once
// The six strategy keys and the engine's priority order.
#include <array>
#include <string_view>

namespace kvaro {

inline constexpr std::string_view KEY_DIVU = "divu";
inline constexpr std::string_view KEY_RIRUDI = "rirudi";
inline constexpr std::string_view KEY_RERAZA = "reraza";
inline constexpr std::string_view KEY_ARDELO = "ardelo";
inline constexpr std::string_view KEY_RERIVE = "rerive";
inline constexpr std::string_view KEY_ORIGINAL = "original";

// When several strategies have a bet due, the first of this list bets.
inline constexpr std::array<std::string_view, 6> STRATEGY_PRIORITY{KEY_DIVU,   KEY_RIRUDI, KEY_RERAZA,
                                                                   KEY_ARDELO, KEY_RERIVE, KEY_ORIGINAL};

constexpr bool is_strategy_key(std::string_view text) noexcept {
  for (std::string_view k : STRATEGY_PRIORITY)
    if (k == text) return true;
  return false;
}

}  // namespace kvaro
