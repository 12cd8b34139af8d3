#pragma once
// How long one round of the mission's table lasts, learned from the times its recent
// numbers were received. A number received well over one round after the number before
// it is not the next round's: a round ended in between whose number never arrived, even
// with the socket open and the table's other ties intact. Rounds differ between tables
// (a fast table spins every 22 s, a slow one every 50 s), so the rhythm is the table's
// own and never a fixed figure.
//
// Pure: it reads no clock, the caller passes receipt times of one monotonic clock.
// Not thread-safe; its one owner (the mission thread) serialises every call.
#include <cstddef>
#include <deque>
#include <optional>

namespace kvaro::mission {

class TableRhythm {
 public:
  // Intervals known before the rhythm judges anything, and how many recent ones count.
  static constexpr std::size_t MIN_SAMPLES = 4;
  static constexpr std::size_t MAX_SAMPLES = 10;
  // No roulette round is this short: a shorter interval is two numbers taken in one
  // burst (a queue that filled while the loop was busy), no round's length.
  static constexpr double SHORTEST_ROUND_S = 10.0;
  // A number this many rounds after the previous one is late: the next round's number
  // comes about one round after it, a number after a lost round about two.
  static constexpr double LATE_FACTOR = 1.5;

  struct Late {
    double interval_s;  // since the previous number
    double round_s;     // the table's round
  };

  // Forgets every number (a new mission, another table).
  void reset();
  // Takes the receipt time of the next number: the interval and the table's round when
  // it came later than one round after the previous number, otherwise none. A late
  // interval is not learnt as a round.
  std::optional<Late> observe(double received_at);
  // The median of the recent intervals once MIN_SAMPLES are known.
  std::optional<double> round_seconds() const;

 private:
  std::optional<double> last_;
  std::deque<double> intervals_;
};

}  // namespace kvaro::mission
