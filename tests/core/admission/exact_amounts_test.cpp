#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/admission/exact_amounts.hpp"

namespace kvaro {
namespace {

// A sum with a zero operand, on the quick path or not, is the operator's own
// result: the same digits, exponent and sign as a + b.
TEST(ExactAmounts, SumsWithAZeroAreTheOperatorsResult) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"25", "0"},
      {"0", "25"},
      {"10.0", "0"},
      {"0", "10.0"},
      {"5", "0.00"},  // the zero's exponent is lower: rescaled to it
      {"0.00", "5"},
      {"-3.5", "0"},
      {"0", "-3.5"},
      {"-3.5", "-0"},
      {"2.5", "0E+3"},
      {"0E+3", "2.5"},
      {"0", "-0"},
      {"-0", "-0"},
      {"0.0", "0"},
      {"9999999999999999999999999999", "0"},
      {"1E+999972", "0E+999999"},
      {"1E-1000026", "0"},
  };
  for (const Case& c : cases) {
    const Decimal a = Decimal::from_text(c.a);
    const Decimal b = Decimal::from_text(c.b);
    const std::optional<Decimal> sum = exact_sum(a, b);
    const std::string where = std::string(c.a) + " + " + c.b;
    ASSERT_TRUE(sum.has_value()) << where;
    const Decimal expected = a + b;
    EXPECT_TRUE(sum->same_representation(expected))
        << where << ": " << sum->to_string() << " != " << expected.to_string();
  }
}

// A double's cents found without its digits are the cents of its shortest
// decimal text: on cent values and their neighbours one unit in the last place
// away, eighths, random doubles of every size, the limits and non-numbers.
TEST(ExactAmounts, DoubleCentsAreTheCentsOfTheDoublesText) {
  std::mt19937_64 rng(41);
  std::vector<double> values = {0.0,
                                -0.0,
                                0.01,
                                -0.01,
                                0.1 + 0.2,
                                1e13,
                                -1e13,
                                1e13 + 0.002,
                                99999999999.99,
                                1e-300,
                                5e-324,
                                1e300,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 200000; ++i) {
    const auto k = static_cast<std::int64_t>(rng() % 2'000'000'000'000'001ULL) - 1'000'000'000'000'000LL;
    const double scale = static_cast<double>(std::int64_t{1} << (rng() % 40));
    const double cents = static_cast<double>(k >> (rng() % 50));  // a whole number of cents, of any size
    switch (i % 4) {
      case 0:
        values.push_back(cents / 100.0);
        break;
      case 1:
        values.push_back(std::nextafter(cents / 100.0, (rng() & 1) ? 1e300 : -1e300));
        break;
      case 2:
        values.push_back(static_cast<double>(k % 100000) / 8.0);
        break;
      default:
        values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80)) * scale);
    }
  }
  int cents_found = 0;
  for (const double x : values) {
    const std::optional<std::int64_t> expected = whole_cents(Decimal::from_double(x));
    ASSERT_EQ(double_cents(x), expected) << Decimal::from_double(x).to_string();
    if (expected) ++cents_found;
  }
  EXPECT_GT(cents_found, static_cast<int>(values.size()) / 3);
}

}  // namespace
}  // namespace kvaro
