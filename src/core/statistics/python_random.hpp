#pragma once
// Python's random.Random(seed), reproduced draw for draw: MT19937 seeded with
// init_by_array over |seed| split into 32-bit words (least significant first,
// the single word 0 for seed 0). One instance per thread; not synchronised.
#include <cstdint>

#include "core/statistics/mt19937.hpp"

namespace kvaro {

class PythonRandom {
 public:
  explicit PythonRandom(std::int64_t seed);

  // random(): a float in [0, 1) with 53 random bits.
  double random();

  // getrandbits(k) for 0 <= k <= 64; words taken least significant first.
  std::uint64_t getrandbits(int k);

  // randrange(stop): uniform in 0 .. stop − 1 by rejection on bit_length(stop)
  // bits. std::invalid_argument("empty range for randrange()") when stop <= 0.
  std::int64_t randrange(std::int64_t stop);

 private:
  Mt19937 mt_;
};

}  // namespace kvaro
