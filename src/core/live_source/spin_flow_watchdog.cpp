#include "core/live_source/spin_flow_watchdog.hpp"

#include <algorithm>
#include <vector>

namespace kvaro {

std::optional<std::int64_t> _valid_count(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  return std::nullopt;
}

SpinFlowWatchdog::SpinFlowWatchdog(double typical_interval_s, double warn_factor, double stop_factor)
    : default_interval_(typical_interval_s), warn_factor_(warn_factor), stop_factor_(stop_factor) {}

void SpinFlowWatchdog::reset(double now, std::optional<std::int64_t> baseline_count) {
  intervals_.clear();
  last_count_ = baseline_count && *baseline_count >= 0 ? *baseline_count : 0;
  clock_start_ = now;
  last_result_at_.reset();
}

double SpinFlowWatchdog::typical_interval_s() const {
  if (intervals_.size() < MIN_SAMPLES) return default_interval_;
  std::vector<double> sorted(intervals_.begin(), intervals_.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
  return std::min(CEILING_S, std::max(FLOOR_S, median));
}

FlowState SpinFlowWatchdog::observe(std::optional<std::int64_t> result_count, double now) {
  if (result_count && *result_count >= 0) {
    const std::int64_t count = *result_count;
    if (count < last_count_) {
      last_count_ = count;
      clock_start_ = now;
      last_result_at_.reset();
      intervals_.clear();
    } else if (count > last_count_) {
      last_count_ = count;
      if (last_result_at_) {
        intervals_.push_back(std::max(0.0, now - *last_result_at_));
        if (intervals_.size() > MAX_SAMPLES) intervals_.pop_front();
      }
      last_result_at_ = now;
    }
  }
  const double typical = typical_interval_s();
  const double reference = last_result_at_.value_or(clock_start_);
  const double elapsed = std::max(0.0, now - reference);
  std::string_view state = LIVE;
  if (elapsed >= typical * stop_factor_) {
    state = STALLED_STOP;
  } else if (elapsed >= typical * warn_factor_) {
    state = STALLED_WARN;
  } else if (!last_result_at_) {
    state = WAITING;
  }
  return {state, elapsed, typical};
}

}  // namespace kvaro
