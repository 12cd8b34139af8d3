#pragma once
// The one reader of the steady (monotonic) clock. Every time-out, deadline and
// measured duration in the program starts from steady_now(), so that the
// layers check can keep the clock's readers in one place and a change of the
// wall clock never moves a wait. Any thread.
#include <chrono>

namespace kvaro {

using SteadyClock = std::chrono::steady_clock;

// The steady clock's present instant.
inline SteadyClock::time_point steady_now() noexcept { return SteadyClock::now(); }

// time.monotonic(): seconds on the steady clock.
inline double monotonic_seconds() { return std::chrono::duration<double>(steady_now().time_since_epoch()).count(); }

}  // namespace kvaro
