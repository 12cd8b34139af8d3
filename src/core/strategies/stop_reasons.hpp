#pragma once
// The stop reasons that end a mission, and the default profit lock.
#include <array>
#include <string_view>

namespace kvaro {

inline constexpr std::array<std::string_view, 10> TERMINAL_STOP_REASONS{
    "STOP_LOSS",          "STOP_WIN", "PROFIT_LOCK",          "DAILY_LOSS_CAP", "CONSECUTIVE_LOSSES",
    "SESSION_TIME_LIMIT", "BANKRUPT", "INSUFFICIENT_BALANCE", "CATASTROPHE",    "CIRCUIT_BREAKER"};

constexpr bool is_terminal_stop_reason(std::string_view reason) noexcept {
  for (std::string_view r : TERMINAL_STOP_REASONS)
    if (r == reason) return true;
  return false;
}

// The profit-lock percentage that the window gives the engine and the mission.
inline constexpr double PROFIT_LOCK_PCT = 50.0;

}  // namespace kvaro
