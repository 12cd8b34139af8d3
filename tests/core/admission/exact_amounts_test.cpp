#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
}  // namespace kvaro
