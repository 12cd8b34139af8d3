#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/admission/setting_value.hpp"
#include "support.hpp"

namespace kvaro {
namespace {

using admission_test::D;

TEST(AdmissionMoney, RefusesWhatIsNoAmountAndKeepsExactDigits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    SettingValue value;
    bool positive;
    const char* expected;  // str() of the amount, or "none"
  };
  const Case cases[] = {
      {"text spelling a number", std::string("5"), false, "none"},
      {"true", true, false, "none"},
      {"no value", SettingValue{}, false, "none"},
      {"float infinity", inf, false, "none"},
      {"float nan", nan, false, "none"},
      {"decimal infinity", Decimal::infinity(), false, "none"},
      {"decimal nan", Decimal::nan(), false, "none"},
      {"one cent below zero", D("-0.01"), false, "none"},
      {"negative integer", std::int64_t{-1}, false, "none"},
      {"integer zero", std::int64_t{0}, false, "0"},
      {"zero refused when positive", std::int64_t{0}, true, "none"},
      {"decimal zero refused when positive", D("0.00"), true, "none"},
      {"float 0.1 is exactly one tenth", 0.1, false, "0.1"},
      {"decimal keeps its exponent", D("5.000"), true, "5.000"},
      {"integer 5", std::int64_t{5}, true, "5"},
      {"float 100.0", 100.0, true, "100.0"},
  };
  for (const auto& c : cases) {
    const auto amount = money(c.value, c.positive);
    EXPECT_EQ(amount ? amount->to_string() : "none", c.expected) << c.name;
  }
}

TEST(NumericEqual, ComparesNumbersByExactValueAcrossKinds) {
  EXPECT_TRUE(numeric_equal(std::int64_t{5}, D("5.00")));
  EXPECT_TRUE(numeric_equal(5.0, D("5")));
  EXPECT_TRUE(numeric_equal(2.5, D("2.50")));
  EXPECT_TRUE(numeric_equal(true, std::int64_t{1}));
  // The float 0.1 is not one tenth; an equal decimal would need its exact value.
  EXPECT_FALSE(numeric_equal(0.1, D("0.1")));
  EXPECT_TRUE(numeric_equal(1e23, D("99999999999999991611392")));
  EXPECT_FALSE(numeric_equal(1e23, D("1E+23")));
  EXPECT_FALSE(numeric_equal(std::string("5"), std::int64_t{5}));
  EXPECT_FALSE(numeric_equal(SettingValue{}, std::int64_t{0}));
  EXPECT_TRUE(numeric_equal(SettingValue{}, SettingValue{}));
  EXPECT_FALSE(numeric_equal(std::nan(""), std::nan("")));
}

TEST(CapEntry, TextReadsAsItsCharactersAndNumbersAsNoSequence) {
  EXPECT_EQ(sequence_of(CapEntry{std::string("ab")})->size(), 2u);
  EXPECT_FALSE(sequence_of(CapEntry{SettingValue{std::int64_t{5}}}).has_value());
  EXPECT_FALSE(sequence_of(CapEntry{}).has_value());
  EXPECT_TRUE(is_none(CapEntry{}));
  EXPECT_FALSE(is_none(cap_pair({}, {})));
}

}  // namespace
}  // namespace kvaro
