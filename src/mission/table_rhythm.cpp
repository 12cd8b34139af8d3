#include "mission/table_rhythm.hpp"

#include <algorithm>
#include <utility>

namespace kvaro::mission {

void TableRhythm::reset() {
  last_.reset();
  last_learnt_ = false;
  rounds_.clear();
}

std::optional<TableRhythm::Sides> TableRhythm::sides() const {
  const std::size_t k = rounds_.size();
  if (k < MIN_SAMPLES) return std::nullopt;
  double longest = rounds_.front().seconds;
  double shortest = longest;
  std::optional<double> two;
  for (std::size_t i = 0; i < k; ++i) {
    longest = std::max(longest, rounds_[i].seconds);
    shortest = std::min(shortest, rounds_[i].seconds);
    if (i > 0 && rounds_[i].follows) {
      const double pair = rounds_[i - 1].seconds + rounds_[i].seconds;
      two = two ? std::min(*two, pair) : pair;
    }
  }
  if (!two) return std::nullopt;
  // k rounds seen leave k + 1 gaps in the table's range, one above the longest: the
  // longest round the table runs is about one gap past the longest seen.
  const double single = longest + (longest - shortest) / static_cast<double>(k - 1);
  return Sides{single, *two, (single + *two) / 2.0};
}

TableRhythm::State TableRhythm::state() const {
  const std::optional<Sides> s = sides();
  if (!s) return rounds_.size() < MIN_SAMPLES ? State::learning : State::too_wide;
  return s->two_s > s->single_s ? State::known : State::too_wide;
}

std::size_t TableRhythm::numbers_learnt() const {
  if (!last_) return 0;
  return std::min(rounds_.size(), MIN_SAMPLES) + 1;
}

std::optional<TableRhythm::Late> TableRhythm::observe(double received_at) {
  const std::optional<double> previous = std::exchange(last_, received_at);
  if (!previous) return std::nullopt;
  const double interval = received_at - *previous;
  if (state() == State::known) {
    const Sides s = *sides();
    if (interval > s.limit_s) {
      last_learnt_ = false;
      return Late{interval, s};
    }
  }
  if (interval < SHORTEST_ROUND_S) {
    last_learnt_ = false;
    return std::nullopt;
  }
  rounds_.push_back(Round{interval, last_learnt_});
  last_learnt_ = true;
  if (rounds_.size() > MAX_SAMPLES) {
    rounds_.pop_front();
    rounds_.front().follows = false;
  }
  return std::nullopt;
}

}  // namespace kvaro::mission
