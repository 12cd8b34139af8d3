#pragma once
// The bet executor benchmark's span (a result frame to the first chip click with a
// stand-in for the session), kept for a benchmark of the same binary that runs after it
// and reports its own span against this one.
#include <optional>
#include <vector>

namespace kvaro::bench {

struct StandInSpan {
  std::vector<double> bets_ms;  // one per bet, in the order measured
  double trips_per_bet = 0;     // median
};

// None until the executor benchmark has run in this process.
inline std::optional<StandInSpan>& stand_in_span() {
  static std::optional<StandInSpan> span;
  return span;
}

}  // namespace kvaro::bench
