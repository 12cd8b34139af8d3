#include "core/live_source/live_number_feed.hpp"
#include "util/steady_clock.hpp"

#include <algorithm>
#include <chrono>

namespace kvaro {

LiveNumberFeed::Result LiveNumberFeed::wait_for_new_result(double timeout, const StopCheck& should_stop,
                                                           double slice_s) {
  const auto deadline = steady_now() + std::chrono::duration<double>(std::max(0.0, timeout));
  const double slice = slice_s > 0.0 ? slice_s : 0.5;
  while (is_running() && !(should_stop && should_stop())) {
    const double remaining = std::chrono::duration<double>(deadline - steady_now()).count();
    if (remaining <= 0.0) break;
    Result got = wait_for_new_result(std::min(slice, remaining));
    if (got.first) return got;
  }
  return {std::nullopt, 0.0};
}

}  // namespace kvaro
