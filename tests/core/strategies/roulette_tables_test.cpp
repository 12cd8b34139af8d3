#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "core/strategies/roulette_tables.hpp"

namespace kvaro {
namespace {

// The single-zero wheel, pocket by pocket, clockwise from zero.
constexpr std::array<int, 37> WHEEL{0, 32, 15, 19, 4, 21, 2,  25, 17, 34, 6,  27, 13, 36, 11, 30, 8, 23, 10,
                                    5, 24, 16, 33, 1, 20, 14, 31, 9,  22, 18, 29, 7,  28, 12, 35, 3, 26};

// The layout rule: in 1-10 and 19-28 the odd numbers are red, in 11-18 and 29-36 the even ones.
bool layout_red(int n) {
  const bool odd = n % 2 == 1;
  return (n <= 10 || (n >= 19 && n <= 28)) ? odd : !odd;
}

TEST(RouletteTables, EveryNumberFallsInExactlyTheTablesOfTheLayout) {
  for (int n = 0; n <= 36; ++n) {
    SCOPED_TRACE(n);
    const bool zero = n == 0;
    EXPECT_EQ(RED_NUMBERS.contains(n), !zero && layout_red(n));
    EXPECT_EQ(BLACK_NUMBERS.contains(n), !zero && !layout_red(n));
    EXPECT_EQ(LOW_NUMBERS.contains(n), !zero && n <= 18);
    EXPECT_EQ(HIGH_NUMBERS.contains(n), n >= 19);
    EXPECT_EQ(EVEN_NUMBERS.contains(n), !zero && n % 2 == 0);
    EXPECT_EQ(ODD_NUMBERS.contains(n), n % 2 == 1);
    const std::array<bool, 3> dozen{DOZEN_1.contains(n), DOZEN_2.contains(n), DOZEN_3.contains(n)};
    const std::array<bool, 3> column{COLUMN_1.contains(n), COLUMN_2.contains(n), COLUMN_3.contains(n)};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(dozen[k], !zero && (n - 1) / 12 == k);
      EXPECT_EQ(column[k], !zero && (n - 1) % 3 == k);
    }
    EXPECT_NE(COVERED_NUMBERS.contains(n), LOSS_NUMBERS.contains(n));
    EXPECT_EQ(COVERED_NUMBERS.contains(n), n >= 4 && n <= 33);
  }
  for (const NumberSet* t : {&RED_NUMBERS, &BLACK_NUMBERS, &LOW_NUMBERS, &HIGH_NUMBERS, &EVEN_NUMBERS, &ODD_NUMBERS})
    EXPECT_EQ(t->size(), 18);
  for (const NumberSet* t : {&DOZEN_1, &DOZEN_2, &DOZEN_3, &COLUMN_1, &COLUMN_2, &COLUMN_3}) EXPECT_EQ(t->size(), 12);
  EXPECT_EQ(COVERED_NUMBERS.size(), 30);
  EXPECT_EQ(LOSS_NUMBERS.size(), 7);
  EXPECT_EQ(ENABLED_REGION.size(), 16);
}

TEST(RouletteTables, ColoursAlternateAroundTheWheel) {
  for (std::size_t i = 1; i + 1 < WHEEL.size(); ++i)
    EXPECT_NE(RED_NUMBERS.contains(WHEEL[i]), RED_NUMBERS.contains(WHEEL[i + 1])) << WHEEL[i];
  std::array<int, 37> sorted = WHEEL;
  std::sort(sorted.begin(), sorted.end());
  for (int n = 0; n <= 36; ++n) EXPECT_EQ(sorted[static_cast<std::size_t>(n)], n);
}

TEST(RouletteTables, EnabledRegionIsSixteenNeighbouringPocketsFromEightToSeven) {
  const auto start = std::find(WHEEL.begin(), WHEEL.end(), 8);
  ASSERT_NE(start, WHEEL.end());
  ASSERT_LE(start + 16, WHEEL.end());
  std::vector<int> run(start, start + 16);
  EXPECT_EQ(run.back(), 7);
  std::sort(run.begin(), run.end());
  EXPECT_EQ(run, ENABLED_REGION.members());
  EXPECT_TRUE(ENABLED_REGION.contains(1) && LOSS_NUMBERS.contains(1));
  EXPECT_FALSE(ENABLED_REGION.contains(0));
  for (int n : {4, 6, 11, 12, 13, 15, 17, 19, 21, 25, 26, 27, 28, 30, 32})
    EXPECT_TRUE(COVERED_NUMBERS.contains(n) && !ENABLED_REGION.contains(n)) << n;
}

TEST(RouletteTables, ValuesOutsideTheWheelBelongToNoTable) {
  for (int n : {-1, 37, 64, 1000})
    for (const NumberSet* t : {&RED_NUMBERS, &LOSS_NUMBERS, &COVERED_NUMBERS, &COLUMN_1, &ENABLED_REGION})
      EXPECT_FALSE(t->contains(n)) << n;
}

}  // namespace
}  // namespace kvaro
