#include "mission/table_rhythm.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kvaro::mission {

void TableRhythm::reset() {
  last_.reset();
  last_learnt_ = false;
  rounds_.clear();
  past_limit_.clear();
  past_limit_follows_ = false;
  past_limit_last_ = false;
  last_late_.reset();
  relearning_ = false;
  faster_.clear();
  faster_burst_ = false;
  judged_within_.reset();
  doubt_.reset();
}

namespace {

bool parted(const TableRhythm::Sides& s) { return s.two_s > s.single_s; }

// Two intervals of one pace: the longer runs less than STEADY_RATIO times the shorter,
// where a round beside a lost one (two rounds) runs about twice as long.
bool one_pace(double a, double b) { return std::max(a, b) < TableRhythm::STEADY_RATIO * std::min(a, b); }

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
  // Below the shortest, likewise.
  const double gap = (*longest - *shortest) / static_cast<double>(k - 1);
  const double single = *longest + gap;
  const double limit = (single + *two) / 2.0;
  const double floor = *shortest - gap;
  const double faster = std::clamp(FASTER_RATIO * (floor - FASTER_GAPS * gap), 0.0, limit / 2.0);
  return Sides{single, *two, limit, floor, faster};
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

TableRhythm::State TableRhythm::rounds_state() const {
  const std::optional<Sides> s = sides();
  if (!s) {
    if (rounds_.size() >= MIN_SAMPLES) return State::too_wide;
    return relearning_ ? State::new_pace : State::learning;
  }
  return parted(*s) ? State::known : State::too_wide;
}

TableRhythm::State TableRhythm::state() const {
  return past_limit_.empty() && faster_.empty() ? rounds_state() : State::off_pace;
}

std::optional<TableRhythm::Late> TableRhythm::off_pace() const {
  const State s = state();
  if (s != State::off_pace && s != State::new_pace) return std::nullopt;
  return last_late_;
}

std::size_t TableRhythm::numbers_learnt() const {
  if (!last_) return 0;
  return std::min(rounds_.size(), MIN_SAMPLES) + 1;
}

std::optional<TableRhythm::Doubt> TableRhythm::doubt() const { return doubt_; }

std::optional<TableRhythm::Late> TableRhythm::observe(double received_at) {
  const std::optional<double> before = std::exchange(judged_within_, std::nullopt);
  doubt_.reset();
  if (!last_) {
    last_ = received_at;
    return std::nullopt;
  }
  const double interval = received_at - *last_;
  const bool judged = state() == State::known;
  const std::optional<Late> late = judge(received_at);
  if (judged && !late && interval >= SHORTEST_ROUND_S) judged_within_ = interval;
  // The first number well under the rounds, right after one judged within the limit that
  // ran about two or three of its own: that one may have come after a round lost at
  // this pace.
  // Closer than two intervals of one pace may lie: half way, by ratio, between one length
  // and two of them, so that the old pace's next round, about 1.6 of a pace 0.6 as long,
  // is not taken for two of its rounds.
  if (before && !late && faster_.size() == 1 && faster_.front().seconds == interval) {
    const double rounds = std::round(*before / interval);
    const double ratio = *before / (rounds * interval);
    if (rounds >= 2 && rounds <= 3 && ratio * DOUBT_RATIO > 1 && ratio < DOUBT_RATIO)
      doubt_ = Doubt{interval, *before, static_cast<int>(rounds)};
  }
  return late;
}

std::optional<TableRhythm::Late> TableRhythm::judge(double received_at) {
  const std::optional<double> previous = std::exchange(last_, received_at);
  const double interval = received_at - *previous;
  // No round's length: it neither proves the pace nor changes it.
  if (interval < SHORTEST_ROUND_S) {
    last_learnt_ = false;
    past_limit_last_ = false;
    faster_burst_ = true;
    return std::nullopt;
  }
  if (!faster_.empty() && rounds_state() == State::known) {
    std::optional<Late> late;
    if (after_faster(interval, *sides(), late)) return late;
  }
  if (rounds_state() == State::known) {
    const Sides s = *sides();
    if (interval > s.limit_s) {
      const bool follows = std::exchange(last_learnt_, false);
      Late late{interval, s, false};
      // A round lost, or the first round of another pace: the next number tells. Those
      // that keep coming past the limit at one length, well past the longest round of the
      // pace they were judged by, are the table's new pace, learnt again from them; the
      // rounds before them no longer count.
      if (!past_limit_.empty()) {
        const auto [shortest, longest] = std::minmax_element(past_limit_.begin(), past_limit_.end());
        if (!one_pace(std::min(*shortest, interval), std::max(*longest, interval))) {
          past_limit_.clear();
          past_limit_follows_ = false;  // the one before it is not learnt
        }
      } else {
        past_limit_follows_ = follows;
      }
      past_limit_.push_back(interval);
      past_limit_last_ = true;
      const double shortest = *std::min_element(past_limit_.begin(), past_limit_.end());
      if (past_limit_.size() >= PACE_CHANGE_NUMBERS && shortest >= NEW_PACE_RATIO * s.single_s) {
        rounds_.clear();
        for (double seconds : past_limit_) rounds_.push_back(Round{seconds, !rounds_.empty()});
        last_learnt_ = true;
        past_limit_.clear();
        relearning_ = true;
        late.new_pace = true;
      }
      last_late_ = late;
      return late;
    }
    // Within the limit: the pace holds. What came past it was a round lost, unless it ran
    // as long as one round of this one rather than two: a slow round, learnt as one.
    if (std::all_of(past_limit_.begin(), past_limit_.end(), [&](double x) { return one_pace(x, interval); })) {
      for (std::size_t i = 0; i < past_limit_.size(); ++i)
        rounds_.push_back(Round{past_limit_[i], i > 0 || past_limit_follows_});
      if (!past_limit_.empty()) last_learnt_ = past_limit_last_;
    }
    past_limit_.clear();
    // Well under the rounds: a short round of this pace or the first of a faster one.
    if (interval < s.faster_s) {
      faster_.push_back(Pending{interval, std::exchange(last_learnt_, false), false});
      faster_burst_ = false;
      last_late_ = Late{interval, s, false, true};
      return std::nullopt;
    }
  }
  rounds_.push_back(Round{interval, last_learnt_});
  last_learnt_ = true;
  while (rounds_.size() > MAX_SAMPLES) {
    rounds_.pop_front();
    rounds_.front().follows = false;
  }
  if (relearning_ && rounds_state() != State::new_pace) relearning_ = false;
  return std::nullopt;
}

bool TableRhythm::after_faster(double interval, const Sides& s, std::optional<Late>& late) {
  const double fast = faster_.front().seconds;
  const bool follows = !std::exchange(faster_burst_, false);
  last_learnt_ = false;
  if (interval < s.faster_s && one_pace(fast, interval)) {
    faster_.push_back(Pending{interval, follows, false});
    const auto shorts = std::count_if(faster_.begin(), faster_.end(), [](const Pending& p) { return !p.lost; });
    if (static_cast<std::size_t>(shorts) < FASTER_NUMBERS) return true;
    // The table's new pace, its rounds learnt again from the short ones.
    rounds_.clear();
    bool after_short = false;
    for (const Pending& p : faster_) {
      if (!p.lost) rounds_.push_back(Round{p.seconds, !rounds_.empty() && p.follows && after_short});
      after_short = !p.lost;
    }
    faster_.clear();
    last_learnt_ = true;
    past_limit_.clear();
    relearning_ = true;
    last_late_ = Late{interval, s, true, true};
    return true;
  }
  // Two or three rounds of the faster pace right after a short one: one of them, maybe
  // two, lost. The numbers after it tell still.
  const double rounds = std::round(interval / fast);
  if (follows && !faster_.back().lost && rounds >= 2 && rounds <= 3 && one_pace(interval / rounds, fast)) {
    faster_.push_back(Pending{interval, true, true});
    late = Late{interval, Sides{fast, 2 * fast, 1.5 * fast, fast, 0}, false, true};
    return true;
  }
  // This pace's own rounds: the short ones and those within the limit after them, learnt
  // as such, and this number judged by them.
  bool learnt = false;
  for (const Pending& p : faster_) {
    const bool keep = p.seconds <= s.limit_s;
    if (keep) rounds_.push_back(Round{p.seconds, p.follows && (learnt || &p == &faster_.front())});
    learnt = keep;
  }
  faster_.clear();
  last_learnt_ = learnt && follows;
  while (rounds_.size() > MAX_SAMPLES) {
    rounds_.pop_front();
    rounds_.front().follows = false;
  }
  return false;
}

}  // namespace kvaro::mission
