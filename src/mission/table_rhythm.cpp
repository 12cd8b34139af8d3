#include "mission/table_rhythm.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace kvaro::mission {

void TableRhythm::reset() {
  last_.reset();
  intervals_.clear();
}

std::optional<double> TableRhythm::round_seconds() const {
  if (intervals_.size() < MIN_SAMPLES) return std::nullopt;
  std::vector<double> sorted(intervals_.begin(), intervals_.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

std::optional<TableRhythm::Late> TableRhythm::observe(double received_at) {
  const std::optional<double> previous = std::exchange(last_, received_at);
  if (!previous) return std::nullopt;
  const double interval = received_at - *previous;
  if (const std::optional<double> round = round_seconds(); round && interval > LATE_FACTOR * *round)
    return Late{interval, *round};
  if (interval >= SHORTEST_ROUND_S) {
    intervals_.push_back(interval);
    if (intervals_.size() > MAX_SAMPLES) intervals_.pop_front();
  }
  return std::nullopt;
}

}  // namespace kvaro::mission
