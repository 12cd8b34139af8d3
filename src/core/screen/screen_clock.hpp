#pragma once
// The clocks and pauses of screen reading, injectable so that detection can run on
// recorded frames with a fake clock.
#include <memory>
#include <stop_token>

namespace kvaro {

class ScreenClock {
 public:
  virtual ~ScreenClock() = default;
  // Wall-clock seconds since the epoch (times that are logged or stored).
  virtual double wall() = 0;
  // Monotonic seconds (every interval that must survive a clock step).
  virtual double monotonic() = 0;
  // Pauses `seconds`; returns early, answering false, when `stop` is requested.
  virtual bool sleep(double seconds, std::stop_token stop = {}) = 0;
};

std::shared_ptr<ScreenClock> system_screen_clock();

}  // namespace kvaro
