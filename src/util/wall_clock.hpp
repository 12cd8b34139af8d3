#pragma once
// The one reader of the wall clock: the system's calendar time, which the user
// or the network may move. Timestamps written to files, logs and records start
// from wall_now() or time_now(); every time-out and measured duration uses the
// steady clock (util/steady_clock.hpp) instead. Any thread.
#include <chrono>

namespace kvaro {

using WallClock = std::chrono::system_clock;

// The wall clock's present instant.
inline WallClock::time_point wall_now() noexcept { return WallClock::now(); }

// time.time(): seconds since the epoch as a double. As Python converts its
// nanosecond reading: one division, so whole seconds stay exact.
inline double time_now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall_now().time_since_epoch()).count();
  return static_cast<double>(ns) / 1e9;
}

}  // namespace kvaro
