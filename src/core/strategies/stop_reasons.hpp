#pragma once
// The stop reasons that end a mission (their one vocabulary is
// core/runtime/stop_reason.hpp), and the default profit lock.
#include "core/runtime/stop_reason.hpp"

namespace kvaro {

// The profit-lock percentage that the window gives the engine and the mission.
inline constexpr double PROFIT_LOCK_PCT = 50.0;

}  // namespace kvaro
