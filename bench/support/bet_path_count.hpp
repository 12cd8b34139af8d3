#pragma once
// The bet road's counters (util/bet_path_counters.hpp) read at one instant, so
// that a benchmark reports the conversions and compilations of a span.
#include <cstdint>

#include "util/bet_path_counters.hpp"

namespace kvaro::bench {

struct BetPathCount {
  std::uint64_t to_json = 0, from_json = 0, compilations = 0;
  BetPathCount operator-(const BetPathCount& o) const {
    return {to_json - o.to_json, from_json - o.from_json, compilations - o.compilations};
  }
  BetPathCount operator+(const BetPathCount& o) const {
    return {to_json + o.to_json, from_json + o.from_json, compilations + o.compilations};
  }
};

inline BetPathCount bet_path_count() {
  const bet_path::Counters& c = bet_path::counters();
  return {c.to_json.load(), c.from_json.load(), c.compilations.load()};
}

}  // namespace kvaro::bench
