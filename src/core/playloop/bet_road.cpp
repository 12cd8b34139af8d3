#include "core/playloop/bet_road.hpp"

#include <optional>

#include "core/runtime/stop_reason.hpp"

namespace kvaro {

std::string mission_stop_reason(std::string_view engine_reason) {
  const std::optional<StopReason> reason = stop_reason_from_upper_text(engine_reason);
  return reason && ends_screen_mission(*reason) ? std::string(engine_reason) : std::string("mission_stopped");
}

}  // namespace kvaro
