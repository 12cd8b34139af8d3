#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/statistics/categories.hpp"
#include "core/statistics/descriptive_statistics.hpp"
#include "golden.hpp"

namespace kvaro {
namespace {

using J = nlohmann::ordered_json;

CategoryValue T(const char* s) { return std::string(s); }

TEST(Categories, ClassifyBordersZeroAndOutOfRange) {
  struct Case {
    int n;
    CategoryValue color, dozen, column, parity, highlow;
  };
  const std::vector<Case> cases = {
      {0, T("zero"), 0, 0, T("zero"), T("zero")},
      {12, T("red"), 1, 3, T("even"), T("low")},
      {13, T("black"), 2, 1, T("odd"), T("low")},
      {18, T("red"), 2, 3, T("even"), T("low")},
      {19, T("red"), 2, 1, T("odd"), T("high")},
      {24, T("black"), 2, 3, T("even"), T("high")},
      {25, T("red"), 3, 1, T("odd"), T("high")},
      {34, T("red"), 3, 1, T("even"), T("high")},
      {35, T("black"), 3, 2, T("odd"), T("high")},
      {36, T("red"), 3, 3, T("even"), T("high")},
      {10, T("black"), 1, 1, T("even"), T("low")},
      {29, T("black"), 3, 2, T("odd"), T("high")},
      // No range check: the same arithmetic, with floor division.
      {37, T("black"), 4, 1, T("odd"), T("high")},
      {-1, T("black"), 0, 2, T("odd"), T("low")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(color(c.n), c.color) << c.n;
    EXPECT_EQ(dozen(c.n), c.dozen) << c.n;
    EXPECT_EQ(column(c.n), c.column) << c.n;
    EXPECT_EQ(parity(c.n), c.parity) << c.n;
    EXPECT_EQ(highlow(c.n), c.highlow) << c.n;
  }
  for (int n : {11, 28}) EXPECT_EQ(color(n), T("black"));
  for (const auto& e : CATEGORY_FUNCS) EXPECT_TRUE(is_zero_class(e.function(0))) << e.name;
  EXPECT_FALSE(is_zero_class(T("red")));
  EXPECT_FALSE(is_zero_class(1));
}

TEST(Categories, UnknownNameFailsBeforeTheHistoryIsRead) {
  const std::vector<int> empty;
  test::expect_error<std::out_of_range>([&] { category_counts(empty, "colour"); }, "colour");
  EXPECT_THROW(streaks(empty, "Color"), std::out_of_range);
  EXPECT_THROW(transitions(empty, ""), std::out_of_range);
}

TEST(DescriptiveStatistics, FrequencyAndGaps) {
  const NumberCounts empty_freq = frequency(std::vector<int>{});
  EXPECT_EQ(number_counts_json(empty_freq).size(), 37u);
  for (auto c : empty_freq) EXPECT_EQ(c, 0);

  const NumberCounts f = frequency(std::vector<int>{5, 5, 40, -1});
  for (int i = 0; i < 37; ++i) EXPECT_EQ(f[static_cast<std::size_t>(i)], i == 5 ? 2 : 0);
  EXPECT_EQ(number_counts_json(f).begin().key(), "0");

  for (auto g : current_gaps(std::vector<int>{})) EXPECT_EQ(g, 0);
  const NumberCounts gaps = current_gaps(std::vector<int>{7, 3, 7, 40});
  for (int i = 0; i < 37; ++i) {
    const std::int64_t want = i == 7 ? 1 : i == 3 ? 2 : 4;  // the 40 counts as a spin
    EXPECT_EQ(gaps[static_cast<std::size_t>(i)], want) << i;
  }
}

TEST(DescriptiveStatistics, CategoryCountsKeepFirstAppearanceAndKinds) {
  const std::vector<int> h = {1, 0, 2, 2, 50};
  EXPECT_EQ(category_counts_json(category_counts(h, "color")), (J{{"red", 1}, {"zero", 1}, {"black", 2}}));
  const CategoryCounts dz = category_counts(h, "dozen");
  ASSERT_EQ(dz.size(), 2u);
  EXPECT_EQ(dz[0], (std::pair<CategoryValue, std::int64_t>{1, 3}));
  EXPECT_EQ(dz[1], (std::pair<CategoryValue, std::int64_t>{0, 1}));
  EXPECT_TRUE(category_counts(std::vector<int>{}, "color").empty());
}

TEST(DescriptiveStatistics, Streaks) {
  struct Case {
    std::vector<int> history;
    const char* category;
    J expected;
  };
  const std::vector<Case> cases = {
      {{1, 3, 0, 5, 2, 4, 6}, "color", {{"runs", {{"2", 1}, {"1", 1}, {"3", 1}}}, {"max_run", 3}}},
      {{1, 3, 40, 5, 2}, "color", {{"runs", {{"3", 1}, {"1", 1}}}, {"max_run", 3}}},
      {{1, 1, 0, 1}, "color", {{"runs", {{"2", 1}, {"1", 1}}}, {"max_run", 2}}},
      {{1, 2, 3, 13, 14, 0, 25}, "dozen", {{"runs", {{"3", 1}, {"2", 1}, {"1", 1}}}, {"max_run", 3}}},
      {{}, "color", {{"runs", J::object()}, {"max_run", 0}}},
      {{0, 0}, "parity", {{"runs", J::object()}, {"max_run", 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(streaks_json(streaks(c.history, c.category)), c.expected) << c.category;
}

TEST(DescriptiveStatistics, TransitionsBridgeSkippedElements) {
  EXPECT_EQ(transitions_json(transitions(std::vector<int>{1, 0, 2}, "color")),
            (J{{"red", {{"zero", 1}}}, {"zero", {{"black", 1}}}}));
  EXPECT_EQ(transitions_json(transitions(std::vector<int>{1, 40, 2, 2}, "color")),
            (J{{"red", {{"black", 1}}}, {"black", {{"black", 1}}}}));
  const TransitionMatrix dz = transitions(std::vector<int>{0, 13, 0}, "dozen");
  ASSERT_EQ(dz.size(), 2u);
  EXPECT_EQ(dz[0].first, CategoryValue(0));
  EXPECT_EQ(dz[0].second[0].first, CategoryValue(2));
  EXPECT_TRUE(transitions(std::vector<int>{5}, "color").empty());
}

}  // namespace
}  // namespace kvaro
