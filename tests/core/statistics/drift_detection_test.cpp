#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/statistics/drift_detection.hpp"

namespace kvaro {
namespace {

using J = nlohmann::ordered_json;
using V = std::vector<double>;

std::vector<int> runs(std::initializer_list<std::pair<int, int>> parts) {
  std::vector<int> out;
  for (auto [number, times] : parts) out.insert(out.end(), static_cast<std::size_t>(times), number);
  return out;
}

V levels(std::initializer_list<std::pair<double, int>> parts) {
  V out;
  for (auto [x, times] : parts) out.insert(out.end(), static_cast<std::size_t>(times), x);
  return out;
}

TEST(DriftRed, EmptyHistory) {
  EXPECT_EQ(detect_drift_red(std::vector<int>{}).dump(),
            R"({"n":0,"target_red":0.4864864864864865,"cusum":{"alarm":false,"index":null},)"
            R"("page_hinkley":{"alarm":false,"index":null},"drift":false})");
}

TEST(DriftRed, AlarmPositions) {
  struct Case {
    std::vector<int> numbers;
    J cusum, page_hinkley;
    bool drift;
  };
  std::vector<int> alternating;
  for (int i = 0; i < 100; ++i) {
    alternating.push_back(1);
    alternating.push_back(2);
  }
  const std::vector<Case> cases = {
      {runs({{1, 30}}), {{"alarm", true}, {"index", 18}}, {{"alarm", false}, {"index", nullptr}}, true},
      {runs({{2, 30}}), {{"alarm", true}, {"index", 21}}, {{"alarm", false}, {"index", nullptr}}, true},
      {alternating, {{"alarm", false}, {"index", nullptr}}, {{"alarm", false}, {"index", nullptr}}, false},
      {runs({{2, 100}, {1, 100}}), {{"alarm", true}, {"index", 21}}, {{"alarm", true}, {"index", 105}}, true},
  };
  for (const auto& c : cases) {
    const auto r = detect_drift_red(c.numbers);
    EXPECT_EQ(r["cusum"], c.cusum);
    EXPECT_EQ(r["page_hinkley"], c.page_hinkley);
    EXPECT_EQ(r["drift"].get<bool>(), c.drift);
  }
  EXPECT_EQ(detect_drift_red(std::vector<int>{1, 40, -1, 2, 0})["n"], 3);
}

TEST(Cusum, StrictThresholdAndRecordedSums) {
  const CusumResult at = cusum(V{3.0, 3.0}, 0.0);
  EXPECT_FALSE(at.alarm);
  EXPECT_EQ(at.s_hi, (V{2.5, 5.0}));
  const CusumResult over = cusum(V{6.0}, 0.0);
  EXPECT_EQ(over.index, 0);
  EXPECT_EQ(over.s_hi, (V{5.5}));

  const CusumResult small = cusum(V{0.0, 1.0, 1.0}, 0.5, 0.1, 0.5);
  ASSERT_EQ(small.s_hi.size(), 3u);
  EXPECT_DOUBLE_EQ(small.s_hi[0], 0.0);
  EXPECT_DOUBLE_EQ(small.s_hi[1], 0.4);
  EXPECT_DOUBLE_EQ(small.s_hi[2], 0.8);
  EXPECT_DOUBLE_EQ(small.s_lo[0], 0.4);
  EXPECT_DOUBLE_EQ(small.s_lo[1], 0.0);
  EXPECT_DOUBLE_EQ(small.s_lo[2], 0.0);
  EXPECT_EQ(small.index, 2);

  // A value that is not a number leaves both sums at 0.0.
  const CusumResult with_nan = cusum(V{4.0, std::numeric_limits<double>::quiet_NaN()}, 0.0);
  EXPECT_EQ(with_nan.s_hi[1], 0.0);
  EXPECT_EQ(with_nan.s_lo[1], 0.0);
}

TEST(PageHinkley, RiseAndFall) {
  EXPECT_EQ(page_hinkley(levels({{0.0, 50}, {1.0, 50}})).index, 55);
  EXPECT_EQ(page_hinkley(levels({{1.0, 50}, {0.0, 50}})).index, 55);
  EXPECT_EQ(page_hinkley(levels({{0.0, 20}, {10.0, 3}})).index, 20);
  EXPECT_FALSE(page_hinkley(levels({{0.7, 300}})).alarm);
  // A value that is not a number silences every later alarm.
  V poisoned = levels({{0.0, 20}, {std::numeric_limits<double>::quiet_NaN(), 1}, {10.0, 3}});
  EXPECT_FALSE(page_hinkley(poisoned).alarm);
}

}  // namespace
}  // namespace kvaro
