#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/statistics/distribution_tails.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

TEST(Chi2Sf, WorkedValuesAndGuards) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  for (double x : {-1.0, 0.0, 3.0, nan}) {
    EXPECT_TRUE(std::isnan(chi2_sf(x, 0)));
    EXPECT_TRUE(std::isnan(chi2_sf(x, -3)));
    EXPECT_FALSE(std::signbit(chi2_sf(x, 0)));
  }
  for (std::int64_t k : {1, 2, 37}) {
    EXPECT_EQ(chi2_sf(0.0, k), 1.0);
    EXPECT_EQ(chi2_sf(-1.0, k), 1.0);
  }
  EXPECT_NEAR(chi2_sf(2.0, 2), std::exp(-1.0), 1e-15);      // series branch
  EXPECT_NEAR(chi2_sf(10.0, 2), std::exp(-5.0), 1e-17);     // continued fraction
  EXPECT_NEAR(chi2_sf(6.0, 4), 4 * std::exp(-3.0), 1e-15);  // xx == a + 1 takes the fraction
  EXPECT_NEAR(chi2_sf(3.841458820694124, 1), 0.05, 1e-15);
  EXPECT_TRUE(std::isnan(chi2_sf(nan, 3)));
  EXPECT_EQ(detail::gamma_series(2.0, 0.0), 0.0);
  EXPECT_EQ(detail::gamma_series(2.0, -1.0), 0.0);
}

TEST(BinomSf, WorkedValuesAndGuardOrder) {
  EXPECT_EQ(binom_sf(0, 10, 0.0), 1.0);   // k <= 0 first
  EXPECT_EQ(binom_sf(11, 10, 1.0), 0.0);  // k > n before p >= 1
  EXPECT_EQ(binom_sf(1, 10, 0.0), 0.0);
  EXPECT_EQ(binom_sf(1, 10, 1.0), 1.0);
  EXPECT_NEAR(binom_sf(1, 1, 0.5), 0.5, 1e-15);
  EXPECT_NEAR(binom_sf(5, 10, 0.5), 638.0 / 1024.0, 1e-14);
  EXPECT_NEAR(binom_sf(1, 10, 0.1), 1 - std::pow(0.9, 10), 1e-14);
  for (std::int64_t k = 1; k <= 50; ++k) EXPECT_LE(binom_sf(k, 50, 0.37), 1.0);
}

TEST(DistributionTails, AgreeWithScipy) {
  const auto golden = test::load_golden("tails.json");
  for (const auto& c : golden["chi2_sf"]) {
    const double want = c[2].get<double>();
    const double got = chi2_sf(c[0].get<double>(), c[1].get<std::int64_t>());
    EXPECT_TRUE(test::near_rel(got, want, 1e-11, 1e-15)) << c.dump() << " got " << got;
  }
  for (const auto& c : golden["binom_sf"]) {
    const double want = c[3].get<double>();
    const double got = binom_sf(c[0].get<std::int64_t>(), c[1].get<std::int64_t>(), c[2].get<double>());
    EXPECT_TRUE(test::near_rel(got, want, 1e-11, 1e-14)) << c.dump() << " got " << got;
  }
}

}  // namespace
}  // namespace kvaro
