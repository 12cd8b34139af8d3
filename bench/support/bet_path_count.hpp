#pragma once
// The bet road's counters (util/bet_path_counters.hpp) read at one instant, so
// that a benchmark reports the conversions and compilations of a span.
#include <cstdint>

#include "util/bet_path_counters.hpp"

namespace kvaro::bench {

struct BetPathCount {
  std::uint64_t to_json = 0, from_json = 0, compilations = 0;
  std::uint64_t status_maps = 0, settlement_maps = 0, identity_maps = 0, identity_texts = 0, stake_conversions = 0;
  BetPathCount operator-(const BetPathCount& o) const {
    return {to_json - o.to_json,
            from_json - o.from_json,
            compilations - o.compilations,
            status_maps - o.status_maps,
            settlement_maps - o.settlement_maps,
            identity_maps - o.identity_maps,
            identity_texts - o.identity_texts,
            stake_conversions - o.stake_conversions};
  }
  BetPathCount operator+(const BetPathCount& o) const {
    return {to_json + o.to_json,
            from_json + o.from_json,
            compilations + o.compilations,
            status_maps + o.status_maps,
            settlement_maps + o.settlement_maps,
            identity_maps + o.identity_maps,
            identity_texts + o.identity_texts,
            stake_conversions + o.stake_conversions};
  }
};

inline BetPathCount bet_path_count() {
  const bet_path::Counters& c = bet_path::counters();
  return {c.to_json.load(),         c.from_json.load(),     c.compilations.load(),   c.status_maps.load(),
          c.settlement_maps.load(), c.identity_maps.load(), c.identity_texts.load(), c.stake_conversions.load()};
}

}  // namespace kvaro::bench
