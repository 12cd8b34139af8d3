#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "core/statistics/bayesian_estimates.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

using test::load_golden;
using test::near_rel;

TEST(BetaBinomialPosterior, WorkedValues) {
  const auto flat = beta_binomial_posterior(0, 0);
  EXPECT_EQ(flat.dump(), R"({"mean":0.5,"a":1.0,"b":1.0,"var":0.08333333333333333})");
  const auto p = beta_binomial_posterior(3, 10);
  EXPECT_DOUBLE_EQ(p["a"].get<double>(), 4.0);
  EXPECT_DOUBLE_EQ(p["b"].get<double>(), 8.0);
  EXPECT_DOUBLE_EQ(p["mean"].get<double>(), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(p["var"].get<double>(), 32.0 / 1872.0);
  const auto jeffreys = beta_binomial_posterior(3, 10, 0.5, 0.5);
  EXPECT_DOUBLE_EQ(jeffreys["a"].get<double>(), 3.5);
  EXPECT_DOUBLE_EQ(jeffreys["b"].get<double>(), 7.5);
  EXPECT_DOUBLE_EQ(jeffreys["mean"].get<double>(), 3.5 / 11.0);
  EXPECT_THROW(beta_binomial_posterior(0, 0, 0.0, 0.0), std::domain_error);
}

TEST(BetaBinomialPosterior, AgreesWithScipy) {
  const auto golden = load_golden("bayesian.json");  // the loop reads into it: keep it alive
  for (const auto& c : golden["beta_binomial_posterior"]) {
    const auto p = beta_binomial_posterior(c["successes"], c["n"], c["prior_a"], c["prior_b"]);
    for (const char* key : {"mean", "a", "b", "var"}) {
      EXPECT_TRUE(near_rel(p[key].get<double>(), c[key].get<double>(), 1e-14)) << key << " " << c.dump();
    }
  }
}

TEST(DirichletMean, WorkedValuesAndFallbacks) {
  struct Case {
    std::vector<double> counts;
    double prior;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {{}, 1.0, {}},
      {{0, 0, 0}, 1.0, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
      {{0, 0}, 0.0, {0.5, 0.5}},
      {{2, 0}, 1.0, {0.75, 0.25}},
      {{-3, 1}, 1.0, {0.5, 0.5}},
      {{5, 3, 2}, 0.0, {0.5, 0.3, 0.2}},
  };
  for (const auto& c : cases) {
    const auto m = dirichlet_mean(c.counts, c.prior);
    ASSERT_EQ(m.size(), c.expected.size());
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_DOUBLE_EQ(m[i], c.expected[i]);
  }
  const auto golden = load_golden("bayesian.json");  // the loop reads into it: keep it alive
  for (const auto& c : golden["dirichlet_mean"]) {
    const auto counts = c["counts"].get<std::vector<double>>();
    const auto m = dirichlet_mean(counts, c["prior"].get<double>());
    const auto want = c["mean"].get<std::vector<double>>();
    ASSERT_EQ(m.size(), want.size());
    for (std::size_t i = 0; i < m.size(); ++i) EXPECT_TRUE(near_rel(m[i], want[i], 1e-14)) << c.dump();
  }
}

TEST(WilsonInterval, WorkedValues) {
  const auto half = wilson_interval(5, 10);
  EXPECT_EQ(half["p_hat"].get<double>(), 0.5);
  EXPECT_NEAR(half["low"].get<double>(), 0.23659, 1e-5);
  EXPECT_NEAR(half["high"].get<double>(), 0.76341, 1e-5);
  EXPECT_EQ(half["z"].get<double>(), 1.959963984540054);
  EXPECT_EQ(half["n"], 10);

  const auto none = wilson_interval(0, 10);
  EXPECT_EQ(none["low"].get<double>(), 0.0);
  EXPECT_NEAR(none["high"].get<double>(), 0.27753, 1e-5);
  const auto all = wilson_interval(1, 1);
  EXPECT_NEAR(all["low"].get<double>(), 0.20655, 1e-5);
  EXPECT_EQ(all["high"].get<double>(), 1.0);
  const auto residue = wilson_interval(0, 100)["low"].get<double>();
  EXPECT_GE(residue, 0.0);
  EXPECT_LT(residue, 1e-17);

  EXPECT_EQ(wilson_interval(3, 0, 0.9).dump(), R"({"p_hat":0.0,"low":0.0,"high":1.0,"z":1.6448536269514722,"n":0})");
  EXPECT_EQ(wilson_interval(3, -4, 0.99)["z"].get<double>(), 2.5758293035489004);
  EXPECT_EQ(wilson_interval(3, -4, 0.99)["n"], 0);
}

TEST(WilsonInterval, RefusesUnknownLevelBeforeLookingAtN) {
  struct Case {
    double level;
    const char* message;
  };
  const std::vector<Case> cases = {
      {0.8, "confidence não suportado: 0.8 (use [0.9, 0.95, 0.99])"},
      {1.0, "confidence não suportado: 1.0 (use [0.9, 0.95, 0.99])"},
      {0.95000001, "confidence não suportado: 0.95000001 (use [0.9, 0.95, 0.99])"},
  };
  for (const auto& c : cases) {
    test::expect_error<std::invalid_argument>([&] { wilson_interval(0, 0, c.level); }, c.message);
  }
  // A count outside 0..n that drives the radicand negative is a domain error.
  EXPECT_THROW(wilson_interval(-1000, 10), std::domain_error);
  const auto over = wilson_interval(11, 10, 0.99);  // p_hat 1.1, radicand still positive
  EXPECT_LE(over["high"].get<double>(), 1.0);
}

TEST(WilsonInterval, AgreesWithScipy) {
  const auto golden = load_golden("bayesian.json");  // the loop reads into it: keep it alive
  for (const auto& c : golden["wilson_interval"]) {
    const auto w = wilson_interval(c["successes"], c["n"], c["confidence"]);
    EXPECT_NEAR(w["low"].get<double>(), c["low"].get<double>(), 1e-13) << c.dump();
    EXPECT_NEAR(w["high"].get<double>(), c["high"].get<double>(), 1e-13) << c.dump();
  }
}

}  // namespace
}  // namespace kvaro
