#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "core/statistics/mt19937.hpp"
#include "core/statistics/python_random.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

TEST(Mt19937, ReferenceOutputOfTheKeyArraySeed) {
  // mt19937ar.c's published test vector.
  const std::array<std::uint32_t, 4> key = {0x123, 0x234, 0x345, 0x456};
  Mt19937 mt(key);
  for (std::uint32_t want : {1067595299U, 955945823U, 477289528U, 4107218783U, 4228976476U}) {
    EXPECT_EQ(mt.next_u32(), want);
  }
}

TEST(PythonRandom, ReproducesPythonStreams) {
  for (const auto& c : test::load_golden("random_streams.json")) {
    // Seeds in the file fit in a signed 64-bit integer.
    const auto seed = c["seed"].get<std::int64_t>();
    PythonRandom rng(seed);
    for (const auto& x : c["random"]) EXPECT_EQ(rng.random(), x.get<double>()) << seed;
    for (const auto& x : c["getrandbits32"]) EXPECT_EQ(rng.getrandbits(32), x.get<std::uint64_t>()) << seed;
    for (const auto& kx : c["getrandbits"]) {
      EXPECT_EQ(rng.getrandbits(kx[0].get<int>()), kx[1].get<std::uint64_t>()) << seed << " k=" << kx[0];
    }
    for (const auto& nx : c["randrange"]) {
      EXPECT_EQ(rng.randrange(nx[0].get<std::int64_t>()), nx[1].get<std::int64_t>()) << seed << " n=" << nx[0];
    }
  }
}

TEST(PythonRandom, EmptyRangeIsRefused) {
  PythonRandom rng(1);
  EXPECT_THROW(rng.randrange(0), std::invalid_argument);
  EXPECT_THROW(rng.randrange(-3), std::invalid_argument);
  EXPECT_EQ(rng.getrandbits(0), 0u);
}

}  // namespace
}  // namespace kvaro
