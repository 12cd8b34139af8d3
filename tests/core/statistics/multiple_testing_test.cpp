#include <gtest/gtest.h>

#include "core/statistics/multiple_testing.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

using J = nlohmann::ordered_json;

J rec(double p, double threshold, bool reject) { return {{"p", p}, {"threshold", threshold}, {"reject", reject}}; }

TEST(MultipleTesting, WorkedValues) {
  for (auto correct : {&holm_bonferroni, &benjamini_hochberg}) {
    EXPECT_EQ(correct({{"only", 0.05}}, 0.05), (J{{"only", rec(0.05, 0.05, true)}}));
    EXPECT_TRUE(correct({}, 0.05).empty());
    // Ascending p, not input order.
    EXPECT_EQ(correct({{"late", 0.5}, {"early", 0.1}}, 0.05).begin().key(), "early");
  }
  const LabelledPValues pair = {{"a", 0.03}, {"b", 0.04}};
  EXPECT_EQ(holm_bonferroni(pair), (J{{"a", rec(0.03, 0.025, false)}, {"b", rec(0.04, 0.05, false)}}));
  EXPECT_EQ(benjamini_hochberg(pair), (J{{"a", rec(0.03, 0.025, true)}, {"b", rec(0.04, 0.05, true)}}));
  // Ties keep insertion order, which decides the thresholds.
  EXPECT_EQ(holm_bonferroni({{"x", 0.01}, {"y", 0.01}}),
            (J{{"x", rec(0.01, 0.025, true)}, {"y", rec(0.01, 0.05, true)}}));
  EXPECT_EQ(holm_bonferroni({{"y", 0.01}, {"x", 0.01}}),
            (J{{"y", rec(0.01, 0.025, true)}, {"x", rec(0.01, 0.05, true)}}));
}

TEST(MultipleTesting, AgreeWithGoldenWalks) {
  for (const auto& c : test::load_golden("corrections.json")) {
    LabelledPValues pv;
    for (const auto& e : c["pvalues"]) pv.emplace_back(e[0].get<std::string>(), e[1].get<double>());
    const double alpha = c["alpha"].get<double>();
    J holm = J::object(), bh = J::object();
    for (const auto& e : c["holm"]) holm[e[0].get<std::string>()] = e[1];
    for (const auto& e : c["bh"]) bh[e[0].get<std::string>()] = e[1];
    test::expect_json_near(holm_bonferroni(pv, alpha), holm, 0.0, "holm");
    test::expect_json_near(benjamini_hochberg(pv, alpha), bh, 0.0, "bh");
  }
}

}  // namespace
}  // namespace kvaro
