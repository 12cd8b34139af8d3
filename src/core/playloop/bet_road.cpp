#include "core/playloop/bet_road.hpp"

#include <algorithm>
#include <array>

namespace kvaro {

namespace {

constexpr std::array<std::string_view, 9> kTerminalStopReasons{
    "STOP_LOSS",          "STOP_WIN", "PROFIT_LOCK", "DAILY_LOSS_CAP", "CONSECUTIVE_LOSSES",
    "SESSION_TIME_LIMIT", "BANKRUPT", "CATASTROPHE", "CIRCUIT_BREAKER"};

}  // namespace

std::string mission_stop_reason(std::string_view engine_reason) {
  const bool terminal =
      std::find(kTerminalStopReasons.begin(), kTerminalStopReasons.end(), engine_reason) != kTerminalStopReasons.end();
  return terminal ? std::string(engine_reason) : std::string("mission_stopped");
}

}  // namespace kvaro
