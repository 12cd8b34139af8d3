#pragma once
// The deadline every driver call carries: an instant on the monotonic clock.
#include <algorithm>
#include <chrono>

#include "util/steady_clock.hpp"

namespace kvaro::pw {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

class Deadline {
 public:
  static Deadline in(Clock::duration d) { return Deadline(steady_now() + d); }
  static Deadline at(Clock::time_point t) { return Deadline(t); }

  Clock::time_point time() const { return at_; }
  bool expired() const { return steady_now() >= at_; }
  // Time left, never negative.
  Millis remaining() const { return std::max(Millis(0), std::chrono::duration_cast<Millis>(at_ - steady_now())); }

 private:
  explicit Deadline(Clock::time_point t) : at_(t) {}
  Clock::time_point at_;
};

}  // namespace kvaro::pw
