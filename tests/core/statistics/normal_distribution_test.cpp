#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/statistics/normal_distribution.hpp"
#include "core/statistics/python_float_text.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

TEST(NormPpf, WorkedQuantiles) {
  EXPECT_EQ(norm_ppf(0.5), 0.0);
  struct Case {
    double p, q;
  };
  const std::vector<Case> cases = {
      {0.975, 1.959963986120},  {0.025, -1.959963986120},   {0.8, 0.841621232727},
      {0.95, 1.644853625134},   {0.99, 2.326347874388},     {0.01, -2.326347874388},
      {1e-10, -6.361340899495}, {0.02425, -1.972961049085}, {0.97575, 1.972961049085},
  };
  for (const auto& c : cases) EXPECT_NEAR(norm_ppf(c.p), c.q, 5e-13) << c.p;
  // Just below the break point the tail formula takes over, continuously.
  EXPECT_NEAR(norm_ppf(std::nextafter(0.02425, 0.0)), -1.972961049085, 1e-8);
}

TEST(NormPpf, RefusesOutsideTheOpenInterval) {
  struct Case {
    double p;
    const char* message;
  };
  const std::vector<Case> cases = {
      {0.0, "p deve estar em (0,1): 0.0"},
      {1.0, "p deve estar em (0,1): 1.0"},
      {-0.5, "p deve estar em (0,1): -0.5"},
      {1.5, "p deve estar em (0,1): 1.5"},
      {std::numeric_limits<double>::quiet_NaN(), "p deve estar em (0,1): nan"},
  };
  for (const auto& c : cases) {
    test::expect_error<std::invalid_argument>([&] { norm_ppf(c.p); }, c.message);
  }
}

TEST(NormCdf, WorkedValues) {
  EXPECT_EQ(norm_cdf(0.0), 0.5);
  EXPECT_NEAR(norm_cdf(1.0), 0.841344746069, 1e-12);
  EXPECT_NEAR(norm_cdf(-1.0), 0.158655253931, 1e-12);
  EXPECT_EQ(norm_cdf(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_EQ(norm_cdf(-std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_TRUE(std::isnan(norm_cdf(std::numeric_limits<double>::quiet_NaN())));
}

TEST(NormalDistribution, AgreesWithScipyAndTheReferenceFormula) {
  const auto golden = test::load_golden("normal.json");
  for (const auto& c : golden["cdf"]) {
    EXPECT_NEAR(norm_cdf(c[0].get<double>()), c[1].get<double>(), 1e-15) << c.dump();
  }
  for (const auto& c : golden["ppf"]) {
    const double p = c[0].get<double>();
    // Acklam's approximation: relative error below 1.15e-9 against the exact quantile.
    EXPECT_TRUE(test::near_rel(norm_ppf(p), c[1].get<double>(), 1.15e-9)) << c.dump();
    EXPECT_TRUE(test::near_rel(norm_ppf(p), c[2].get<double>(), 1e-15)) << c.dump();
  }
}

TEST(PythonFloatText, MatchesRepr) {
  struct Case {
    double x;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.8, "0.8"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123.456, "123.456"},
      {-2.5e-7, "-2.5e-07"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(python_float_text(c.x), c.text);
}

}  // namespace
}  // namespace kvaro
