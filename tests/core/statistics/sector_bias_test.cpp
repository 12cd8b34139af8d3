#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/statistics/sector_bias.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

using J = nlohmann::ordered_json;

TEST(SectorBias, EmptyHistory) {
  const auto r = sector_bias(std::vector<int>{});
  EXPECT_EQ(r["n"], 0);
  EXPECT_EQ(r["arc"], 5);
  EXPECT_EQ(r["p0"].get<double>(), 0.13513513513513514);
  EXPECT_FALSE(r["reliable"].get<bool>());
  EXPECT_TRUE(r["bh"].empty());
  ASSERT_EQ(r["window_counts"].size(), 37u);
  for (const auto& [k, v] : r["window_counts"].items()) EXPECT_EQ(v, 0);
  EXPECT_TRUE(r["significant_sectors"].empty());
  EXPECT_TRUE(r["hottest_sector_start"].is_null());
  EXPECT_EQ(r["note"], "amostra pequena (n=0<185); setor não confiável");
}

TEST(SectorBias, ZerosFlagTheFiveWindowsHoldingZero) {
  const auto r = sector_bias(std::vector<int>(185, 0));
  EXPECT_TRUE(r["reliable"].get<bool>());
  EXPECT_EQ(r["significant_sectors"], (J{"arc@0", "arc@12", "arc@35", "arc@3", "arc@26"}));
  EXPECT_EQ(r["hottest_sector_start"], 0);
  const double p = std::pow(5.0 / 37.0, 185);
  for (const char* label : {"arc@0", "arc@12", "arc@35", "arc@3", "arc@26"}) {
    EXPECT_TRUE(test::near_rel(r["bh"][label]["p"].get<double>(), p, 1e-12)) << label;
    EXPECT_EQ(r["window_counts"][std::string(label).substr(4)], 185);
  }
  EXPECT_EQ(r["bh"]["arc@32"]["p"].get<double>(), 1.0);
  EXPECT_EQ(r["window_counts"].begin().key(), "0");
  EXPECT_EQ(std::next(r["window_counts"].begin()).key(), "32");

  const auto short_of = sector_bias(std::vector<int>(184, 0));
  EXPECT_FALSE(short_of["reliable"].get<bool>());
  EXPECT_TRUE(short_of["significant_sectors"].empty());
  EXPECT_EQ(short_of["hottest_sector_start"], 0);
  EXPECT_EQ(short_of["window_counts"]["26"], 184);
}

TEST(SectorBias, EvenHistoryArcClampAndInvalidElements) {
  std::vector<int> even;
  for (int r = 0; r < 5; ++r)
    for (int i = 0; i <= 36; ++i) even.push_back(i);
  even.push_back(-1);
  even.push_back(37);
  const auto flat = sector_bias(even);
  EXPECT_EQ(flat["n"], 185);
  EXPECT_TRUE(flat["significant_sectors"].empty());
  EXPECT_EQ(flat["hottest_sector_start"], 0);
  for (const auto& [label, rec] : flat["bh"].items()) {
    EXPECT_NEAR(rec["p"].get<double>(), 0.5324, 1e-4);
    EXPECT_FALSE(rec["reject"].get<bool>());
  }

  const auto whole = sector_bias(even, 40);
  EXPECT_EQ(whole["arc"], 37);
  EXPECT_EQ(whole["p0"].get<double>(), 1.0);
  for (const auto& [label, rec] : whole["bh"].items()) EXPECT_EQ(rec["p"].get<double>(), 1.0);
  for (const auto& [start, k] : whole["window_counts"].items()) EXPECT_EQ(k, 185);

  for (std::int64_t arc : {0, -3}) {
    const auto single = sector_bias(std::vector<int>{17, 17, 4}, arc);
    EXPECT_EQ(single["arc"], 1);
    EXPECT_EQ(single["p0"].get<double>(), 0.02702702702702703);
    EXPECT_EQ(single["window_counts"]["17"], 2);
    EXPECT_EQ(single["window_counts"]["4"], 1);
    EXPECT_EQ(single["bh"]["arc@0"]["p"].get<double>(), 1.0);  // a window without hits
  }
}

TEST(SectorBias, AgreesWithGoldenScans) {
  for (const auto& c : test::load_golden("reports.json")) {
    const auto numbers = c["numbers"].get<std::vector<int>>();
    const std::pair<std::int64_t, double> settings[] = {{5, 0.05}, {9, 0.1}, {1, 0.05}};
    for (std::size_t i = 0; i < 3; ++i) {
      test::expect_json_near(sector_bias(numbers, settings[i].first, settings[i].second), c["sector"][i], 1e-11,
                             c["name"].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace kvaro
