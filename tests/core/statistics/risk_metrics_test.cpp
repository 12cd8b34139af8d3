#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/statistics/neumaier_sum.hpp"
#include "core/statistics/risk_metrics.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

using V = std::vector<double>;

TEST(NeumaierSum, RecoversWhatPlainAdditionLoses) {
  const V xs = {1e16, 1.0, -1e16};
  EXPECT_EQ(neumaier_sum(xs) / 3.0, 1.0 / 3.0);
  EXPECT_EQ(neumaier_sum(V{}), 0.0);
  EXPECT_FALSE(std::signbit(neumaier_sum(V{-0.0})));
}

TEST(SharpeSortino, WorkedValues) {
  EXPECT_EQ(sharpe(V{1.0, 2.0, 3.0}), 2.0);
  EXPECT_EQ(sortino(V{1.0, 2.0, 3.0}), 0.0);
  const V mixed = {2.0, -1.0, -1.0, 4.0};
  EXPECT_NEAR(sharpe(mixed), 0.408248290464, 1e-12);
  EXPECT_NEAR(sortino(mixed), 1.414213562373, 1e-12);
  EXPECT_NEAR(sharpe(mixed, 0.5), 0.204124145232, 1e-12);
  EXPECT_NEAR(sortino(mixed, 0.5), 0.471404520791, 1e-12);
  for (const V& flat : {V{5.0}, V{3.0, 3.0, 3.0}, V{1.0, -1.0}, V{}}) {
    EXPECT_EQ(sharpe(flat), 0.0);
    EXPECT_EQ(sortino(flat), 0.0);
  }
}

TEST(RiskOfRuin, WorkedValues) {
  EXPECT_NEAR(risk_of_ruin(0.6, 1.0, 1.0, 10), 0.017341529916, 1e-12);
  EXPECT_NEAR(risk_of_ruin(0.6, 1.0, 1.0, 10), std::pow(0.4 / 0.6, 10), 1e-15);
  EXPECT_EQ(risk_of_ruin(18.0 / 37.0, 1.0, 1.0, 1000), 1.0);
  EXPECT_NEAR(risk_of_ruin(0.5, 2.0, 1.0, 5), 0.03125, 1e-15);
  EXPECT_EQ(risk_of_ruin(1.0, 1.0, 1.0, 5), 0.0);
  EXPECT_EQ(risk_of_ruin(0.6, 1.0, 0.0, 5), 0.0);
  EXPECT_EQ(risk_of_ruin(0.6, 1.0, 1.0, 0), 1.0);
}

TEST(BlockBootstrap, WorkedValues) {
  const V pnl = {1.0, -1.0, -1.0, 2.0, -1.0, -1.0, 1.0, -1.0, 3.0, -1.0, -1.0, -1.0};
  EXPECT_EQ(block_bootstrap_ci(pnl).dump(),
            R"({"low":-0.4166666666666667,"high":0.25,"point":-0.08333333333333333,"stat":"mean","n":12})");
  const auto sum = block_bootstrap_ci(pnl, 10, 1000, 0.95, 12345, "sum");
  EXPECT_EQ(sum["low"].get<double>(), -5.0);
  EXPECT_EQ(sum["high"].get<double>(), 3.0);
  EXPECT_EQ(sum["point"].get<double>(), -1.0);
  const auto short_run = block_bootstrap_ci(pnl, 3, 20, 0.95, 7);
  EXPECT_EQ(short_run["low"].get<double>(), -0.8333333333333334);
  EXPECT_EQ(short_run["high"].get<double>(), 0.25);

  EXPECT_EQ(block_bootstrap_ci(V{}, 10, 1000, 0.95, 1, "sum").dump(),
            R"({"low":0.0,"high":0.0,"point":0.0,"stat":"sum","n":0})");
  EXPECT_THROW(block_bootstrap_ci(pnl, 10, 0), std::out_of_range);
  // A block of 0 acts as 1, one longer than the series as its length.
  EXPECT_EQ(block_bootstrap_ci(pnl, 0, 50, 0.95, 3), block_bootstrap_ci(pnl, 1, 50, 0.95, 3));
  EXPECT_EQ(block_bootstrap_ci(pnl, 99, 50, 0.95, 3), block_bootstrap_ci(pnl, 12, 50, 0.95, 3));
}

TEST(DeflatedSharpe, WorkedValues) {
  const auto one = deflated_sharpe(0.1, 1, 100);
  EXPECT_EQ(one["sr0"].get<double>(), 0.0);
  EXPECT_NEAR(one["sr_std"].get<double>(), 0.100754727688, 1e-12);
  EXPECT_NEAR(one["dsr"].get<double>(), 0.839525417184, 1e-12);
  const auto two = deflated_sharpe(0.1, 2, 100);
  EXPECT_NEAR(two["sr0"].get<double>(), 0.052367808157, 1e-12);
  EXPECT_NEAR(two["dsr"].get<double>(), 0.681805621317, 1e-12);
  const auto ten = deflated_sharpe(0.1, 10, 100);
  EXPECT_NEAR(ten["sr0"].get<double>(), 0.158648223122, 1e-12);
  EXPECT_NEAR(ten["dsr"].get<double>(), 0.280253352221, 1e-12);

  EXPECT_EQ(deflated_sharpe(0.0, 1, 100)["dsr"].get<double>(), 0.5);
  EXPECT_EQ(deflated_sharpe(0.3, 5, 1).dump(), R"({"dsr":0.0,"sr0":0.0,"sr_std":0.0,"n_trials":5,"n_obs":1})");
  EXPECT_EQ(deflated_sharpe(0.3, 0, 50)["n_obs"], 50);
  const auto skewed = deflated_sharpe(0.3, 10, 100, 5.0, 3.0);
  EXPECT_EQ(skewed["sr_std"].get<double>(), 1e-12);
  EXPECT_EQ(skewed["dsr"].get<double>(), 1.0);
}

TEST(RiskMetrics, AgreeWithGoldenComputations) {
  const auto golden = test::load_golden("risk.json");
  std::vector<V> series;
  for (const auto& s : golden["series"]) series.push_back(s.get<V>());
  for (const auto& c : golden["bootstrap"]) {
    const auto out = block_bootstrap_ci(series[c["series"].get<std::size_t>()], c["block"], c["n_resamples"],
                                        c["confidence"], c["seed"], c["stat"].get<std::string>());
    test::expect_json_near(out, c["result"], 0.0, c.dump());
  }
  for (const auto& c : golden["ratios"]) {
    const V& pnl = series[c["series"].get<std::size_t>()];
    const double rf = c["risk_free"].get<double>();
    EXPECT_EQ(sharpe(pnl, rf), c["sharpe"].get<double>()) << c.dump();
    EXPECT_EQ(sortino(pnl, rf), c["sortino"].get<double>()) << c.dump();
  }
  for (const auto& c : golden["deflated"]) {
    const auto& a = c["args"];
    // erf and log come from the same C library as Python's math module.
    test::expect_json_near(deflated_sharpe(a[0], a[1], a[2], a[3], a[4]), c["result"], 1e-15, c.dump());
  }
}

}  // namespace
}  // namespace kvaro
