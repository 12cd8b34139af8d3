#include "mission/table_rhythm.hpp"

#include <algorithm>
#include <utility>

namespace kvaro::mission {

void TableRhythm::reset() {
  last_.reset();
  last_learnt_ = false;
  rounds_.clear();
}

namespace {

bool parted(const TableRhythm::Sides& s) { return s.two_s > s.single_s; }

}  // namespace

std::optional<TableRhythm::Sides> TableRhythm::sides_without(std::optional<std::size_t> skip) const {
  const std::size_t k = rounds_.size() - (skip ? 1 : 0);
  if (k < MIN_SAMPLES) return std::nullopt;
  std::optional<double> longest, shortest, two;
  for (std::size_t i = 0; i < rounds_.size(); ++i) {
    if (i == skip) continue;
    const double seconds = rounds_[i].seconds;
    longest = longest ? std::max(*longest, seconds) : seconds;
    shortest = shortest ? std::min(*shortest, seconds) : seconds;
    if (i > 0 && i - 1 != skip && rounds_[i].follows) {
      const double pair = rounds_[i - 1].seconds + seconds;
      two = two ? std::min(*two, pair) : pair;
    }
  }
  if (!two) return std::nullopt;
  // k rounds seen leave k + 1 gaps in the table's range, one above the longest: the
  // longest round the table runs is about one gap past the longest seen.
  const double single = *longest + (*longest - *shortest) / static_cast<double>(k - 1);
  return Sides{single, *two, (single + *two) / 2.0};
}

std::optional<TableRhythm::Sides> TableRhythm::sides() const {
  const std::optional<Sides> all = sides_without(std::nullopt);
  if (!all || parted(*all)) return all;
  // The one interval that may lie far outside the others is the longest.
  const auto longest = std::max_element(rounds_.begin(), rounds_.end(),
                                        [](const Round& a, const Round& b) { return a.seconds < b.seconds; });
  const std::size_t at = static_cast<std::size_t>(longest - rounds_.begin());
  const std::optional<Sides> rest = sides_without(at);
  if (rest && parted(*rest) && longest->seconds > rest->limit_s) return rest;
  return all;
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
