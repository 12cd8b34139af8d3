#include "core/screen/screen_clock.hpp"
#include "util/annotated_mutex.hpp"
#include "util/steady_clock.hpp"
#include "util/wall_clock.hpp"

#include <chrono>
#include <condition_variable>

namespace kvaro {

namespace {

class SystemScreenClock final : public ScreenClock {
 public:
  double wall() override { return time_now(); }
  double monotonic() override { return monotonic_seconds(); }
  bool sleep(double seconds, std::stop_token stop) override {
    if (seconds <= 0) return !stop.stop_requested();
    AnnotatedMutex m;
    std::condition_variable_any cv;
    AnnotatedUniqueLock lock(m);
    const auto until = steady_now() + std::chrono::duration<double>(seconds);
    cv.wait_until(lock, stop, until, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<ScreenClock> system_screen_clock() {
  static auto clock = std::make_shared<SystemScreenClock>();
  return clock;
}

}  // namespace kvaro
