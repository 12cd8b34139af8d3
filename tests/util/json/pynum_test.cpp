#include "util/pynum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "golden.hpp"

namespace kvaro {
namespace {

using nlohmann::ordered_json;

// Bit-exact comparison of doubles (signed zeros differ); any NaN matches any NaN.
::testing::AssertionResult same_double(double expected, double actual) {
  if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
  if (golden::bits_of(expected) == golden::bits_of(actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << py_float_repr(expected) << ", got " << py_float_repr(actual);
}

TEST(PyFloatRepr, MatchesPythonReprOnGoldenFloats) {
  for (const auto& line : golden::lines("float_repr.txt")) {
    const auto f = golden::fields(line);
    EXPECT_EQ(py_float_repr(golden::from_bits(f[0])), f[1]) << line;
  }
}

TEST(PyFloatRepr, LaysOutTheFixedAndScientificForms) {
  EXPECT_EQ(py_float_repr(1e16), "1e+16");
  EXPECT_EQ(py_float_repr(9999999999999998.0), "9999999999999998.0");
  EXPECT_EQ(py_float_repr(0.0001), "0.0001");
  EXPECT_EQ(py_float_repr(0.00001), "1e-05");
  EXPECT_EQ(py_float_repr(1.5e300), "1.5e+300");
  EXPECT_EQ(py_float_repr(-0.0), "-0.0");
  EXPECT_EQ(py_float_repr(5e-324), "5e-324");
  EXPECT_EQ(py_float_repr(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(py_float_repr(-std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(PyRound, MatchesPythonRoundOnGoldenCases) {
  for (const auto& line : golden::lines("round.txt")) {
    const auto f = golden::fields(line);
    const double x = golden::from_bits(f[0]);
    if (f[1] == "-") {
      if (f[2] == "domain") {
        EXPECT_THROW(py_round(x), std::domain_error) << line;
      } else if (f[2] == "overflow") {
        EXPECT_THROW(py_round(x), std::overflow_error) << line;
      } else {
        EXPECT_EQ(py_round(x), std::stoll(f[2])) << line;
      }
      continue;
    }
    const int n = std::stoi(f[1]);
    if (f[2] == "overflow") {
      EXPECT_THROW(py_round(x, n), std::overflow_error) << line;
    } else {
      EXPECT_TRUE(same_double(golden::from_bits(f[2]), py_round(x, n))) << line;
    }
  }
}

TEST(PyRound, RoundsTheExactBinaryValueHalfToEven) {
  EXPECT_EQ(py_round(2.675, 2), 2.67);
  EXPECT_EQ(py_round(0.125, 2), 0.12);
  EXPECT_EQ(py_round(25.0, -1), 20.0);
  EXPECT_EQ(py_round(25.4, -1), 30.0);
  EXPECT_EQ(py_round(2.5), 2);
  EXPECT_EQ(py_round(-3.5), -4);
}

TEST(PyFloorDivMod, MatchesPythonOnGoldenPairs) {
  for (const auto& line : golden::lines("floordiv.txt")) {
    const auto f = golden::fields(line);
    if (f[0] == "f") {
      const double a = golden::from_bits(f[1]), b = golden::from_bits(f[2]);
      if (f[3] == "zero") {
        EXPECT_THROW(py_floordiv(a, b), std::domain_error) << line;
        EXPECT_THROW(py_mod(a, b), std::domain_error) << line;
        continue;
      }
      EXPECT_TRUE(same_double(golden::from_bits(f[3]), py_floordiv(a, b))) << line;
      EXPECT_TRUE(same_double(golden::from_bits(f[4]), py_mod(a, b))) << line;
    } else {
      const std::int64_t a = std::stoll(f[1]), b = std::stoll(f[2]);
      if (f[3] == "zero") {
        EXPECT_THROW(py_floordiv(a, b), std::domain_error) << line;
        EXPECT_THROW(py_mod(a, b), std::domain_error) << line;
        continue;
      }
      if (f[3] == "overflow") {
        EXPECT_THROW(py_floordiv(a, b), std::overflow_error) << line;
      } else {
        EXPECT_EQ(py_floordiv(a, b), std::stoll(f[3])) << line;
      }
      EXPECT_EQ(py_mod(a, b), std::stoll(f[4])) << line;
    }
  }
}

TEST(PyFloorDivMod, IntegerArgumentsFloorTowardMinusInfinity) {
  EXPECT_EQ(py_floordiv(-21, 2), -11);  // a screen 499 px wide: (499 - 520) // 2
  EXPECT_EQ(py_mod(-7, 3), 2);
  EXPECT_EQ(py_mod(7, -3), -2);
  EXPECT_EQ(py_mod(5.0, -3.0), -1.0);
}

TEST(PyParse, AcceptsExactlyWhatPythonFloatAndIntAccept) {
  for (const auto& rec : golden::records("parse.jsonl")) {
    const auto s = rec["s"].get<std::string>();
    const auto f = py_float(s);
    if (rec["float"].is_null()) {
      EXPECT_FALSE(f.has_value()) << "float(" << rec["s"].dump() << ") gave " << py_float_repr(*f);
    } else {
      ASSERT_TRUE(f.has_value()) << "float(" << rec["s"].dump() << ") refused";
      EXPECT_TRUE(same_double(golden::from_bits(rec["float"].get<std::string>()), *f)) << rec["s"].dump();
    }
    const auto i = py_int(s);
    if (rec["int"].is_null()) {
      EXPECT_FALSE(i.has_value()) << "int(" << rec["s"].dump() << ") gave " << *i;
    } else {
      EXPECT_EQ(i, std::optional<std::int64_t>(rec["int"].get<std::int64_t>())) << rec["s"].dump();
    }
  }
}

TEST(PyParse, RefusesMalformedUtf8AndHexFloats) {
  EXPECT_FALSE(py_float("1\xff"));
  EXPECT_FALSE(py_int("\xc3"));
  EXPECT_FALSE(py_float("0x1p3"));
  EXPECT_EQ(py_float("1_500"), 1500.0);
}

TEST(PyValues, StrReprAndTruthMatchPython) {
  for (const auto& rec : golden::records("values.jsonl")) {
    const ordered_json v = golden::untag(rec["v"]);
    EXPECT_EQ(py_str(v), rec["str"].get<std::string>()) << rec["v"].dump();
    EXPECT_EQ(py_repr(v), rec["repr"].get<std::string>()) << rec["v"].dump();
    EXPECT_EQ(py_truthy(v), rec["truthy"].get<bool>()) << rec["v"].dump();
    const nlohmann::json plain = v;  // key order is irrelevant to truth
    EXPECT_EQ(py_truthy(plain), rec["truthy"].get<bool>()) << rec["v"].dump();
  }
}

TEST(PyValues, ReprShowsInvalidBytesAsSurrogateEscapes) {
  EXPECT_EQ(py_repr_text("a\xff"), "'a\\udcff'");
  EXPECT_EQ(py_repr_text("it's"), "\"it's\"");
}

TEST(PyEqual, ComparesLikePythonEquality) {
  for (const auto& rec : golden::records("equal.jsonl")) {
    const ordered_json a = golden::untag(rec["a"]);
    const ordered_json b = golden::untag(rec["b"]);
    const bool eq = rec["eq"].get<bool>();
    EXPECT_EQ(py_equal(a, b), eq) << a.dump() << " vs " << b.dump();
    EXPECT_EQ(py_equal(b, a), eq) << b.dump() << " vs " << a.dump();
    EXPECT_EQ(py_equal(nlohmann::json(a), nlohmann::json(b)), eq) << a.dump() << " vs " << b.dump();
  }
}

}  // namespace
}  // namespace kvaro
