#include <gtest/gtest.h>

#include <vector>

#include "core/statistics/bias_analysis.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

using J = nlohmann::ordered_json;

J labels(const J& records) {
  J out = J::array();
  for (const auto& [k, v] : records.items()) out.push_back(k);
  return out;
}

TEST(BiasAnalysis, EmptyHistory) {
  const auto r = analyze(std::vector<int>{});
  J keys = labels(r);
  EXPECT_EQ(keys, (J{"n", "alpha", "alpha_bonferroni", "frequency", "category_counts", "streaks", "number_bias",
                     "category_bias", "significant_findings", "holm", "significant_findings_holm", "verdict"}));
  EXPECT_EQ(r["alpha"].get<double>(), 0.05);
  EXPECT_EQ(r["alpha_bonferroni"].get<double>(), 0.008333333333333333);
  EXPECT_EQ(r["frequency"].size(), 37u);
  EXPECT_EQ(labels(r["category_counts"]), (J{"color", "dozen", "column", "parity", "highlow"}));
  for (const auto& [c, counts] : r["category_counts"].items()) EXPECT_TRUE(counts.empty());
  for (const auto& [c, s] : r["streaks"].items()) EXPECT_EQ(s, (J{{"runs", J::object()}, {"max_run", 0}}));
  EXPECT_EQ(r["number_bias"]["alpha"].get<double>(), 0.008333333333333333);
  for (const auto& [c, b] : r["category_bias"].items()) EXPECT_EQ(b["note"], "categoria sem classes suficientes");
  EXPECT_EQ(labels(r["holm"]), (J{"numero", "color", "dozen", "column", "parity", "highlow"}));
  const double thresholds[] = {0.008333333333333333, 0.01, 0.0125, 0.016666666666666666, 0.025, 0.05};
  std::size_t i = 0;
  for (const auto& [label, rec] : r["holm"].items()) {
    EXPECT_EQ(rec["p"].get<double>(), 1.0);
    EXPECT_EQ(rec["threshold"].get<double>(), thresholds[i++]);
    EXPECT_FALSE(rec["reject"].get<bool>());
  }
  EXPECT_TRUE(r["significant_findings"].empty());
  EXPECT_TRUE(r["significant_findings_holm"].empty());
  EXPECT_EQ(r["verdict"], "nenhum viés estatisticamente significativo (consistente com roleta justa)");
}

TEST(BiasAnalysis, SevensEverywhereAreBiasedInEveryTest) {
  // Every category has one class seen and the others at zero count.
  const auto r = analyze(std::vector<int>(370, 7));
  const J all = {"numero", "color", "dozen", "column", "parity", "highlow"};
  EXPECT_EQ(r["significant_findings"], all);
  // Holm lists by p-value: three-class tests beat the two-class ones, ties keep report order.
  EXPECT_EQ(r["significant_findings_holm"], (J{"numero", "dozen", "column", "color", "parity", "highlow"}));
  EXPECT_EQ(r["verdict"], "vieses significativos: numero, color, dozen, column, parity, highlow");
}

TEST(BiasAnalysis, UnreliableRejectionStaysOutOfHolmFindings) {
  std::vector<int> h(50, 1);
  h.insert(h.end(), 10, 2);
  const auto r = analyze(h);
  EXPECT_FALSE(r["number_bias"]["significant"].get<bool>());
  EXPECT_EQ(r["category_bias"]["color"]["chi2"].get<double>(), 26.666666666666668);
  EXPECT_NEAR(r["category_bias"]["color"]["p_value"].get<double>(), 2.4e-7, 1e-8);
  EXPECT_EQ(labels(r["holm"])[0], "numero");
  EXPECT_TRUE(r["holm"]["numero"]["reject"].get<bool>());
  const J findings = {"color", "dozen", "column", "parity", "highlow"};
  EXPECT_EQ(r["significant_findings"], findings);
  EXPECT_EQ(r["significant_findings_holm"].size(), 5u);
  for (const auto& label : r["significant_findings_holm"]) EXPECT_NE(label, "numero");
  EXPECT_EQ(r["verdict"], "vieses significativos: color, dozen, column, parity, highlow");
}

TEST(BiasAnalysis, ZerosAndInvalidElementsAndLevel) {
  const auto r = analyze(std::vector<int>{0, -1, 37, 5, 0}, 0.10);
  EXPECT_EQ(r["n"], 3);
  EXPECT_EQ(r["alpha"].get<double>(), 0.1);
  EXPECT_EQ(r["alpha_bonferroni"].get<double>(), 0.016666666666666666);
  EXPECT_EQ(r["frequency"]["0"], 2);
  EXPECT_EQ(r["number_bias"]["n"], 3);
  EXPECT_EQ(r["category_counts"]["color"], (J{{"zero", 2}, {"red", 1}}));
  EXPECT_EQ(r["category_bias"]["color"]["n"], 1);
}

TEST(BiasAnalysis, AgreesWithGoldenReports) {
  for (const auto& c : test::load_golden("reports.json")) {
    const auto numbers = c["numbers"].get<std::vector<int>>();
    test::expect_json_near(analyze(numbers), c["analyze"], 1e-11, c["name"].get<std::string>());
  }
}

}  // namespace
}  // namespace kvaro
