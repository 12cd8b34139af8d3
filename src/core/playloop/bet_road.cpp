#include "core/playloop/bet_road.hpp"

#include <optional>

#include "core/runtime/stop_reason.hpp"

namespace kvaro {

std::optional<StopReason> mission_ending_stop(std::string_view engine_reason) {
  const std::optional<StopReason> reason = stop_reason_from_upper_text(engine_reason);
  if (reason && ends_screen_mission(*reason)) return reason;
  return std::nullopt;
}

std::string mission_stop_reason(std::string_view engine_reason) {
  const std::optional<StopReason> reason = mission_ending_stop(engine_reason);
  return reason ? std::string(to_upper_text(*reason)) : std::string("mission_stopped");
}

}  // namespace kvaro
