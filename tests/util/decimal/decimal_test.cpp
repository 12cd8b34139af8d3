// Decimal against the golden cases written by tests/tools/gen_util_decimal_golden.py
// (Python's decimal module in its default context), plus the contracts callers rely on.
#include "util/decimal.hpp"

#include <gtest/gtest.h>

#include "../golden_cases.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace kvaro {
namespace {

using nlohmann::json;

// Runs `fn`; a DecimalError becomes "!" and the Python condition it stands for.
template <typename Fn>
json outcome(Fn fn) {
  try {
    return fn();
  } catch (const DecimalInvalidOperation&) {
    return "!InvalidOperation";
  } catch (const DecimalDivisionByZero&) {
    return "!DivisionByZero";
  } catch (const DecimalOverflow&) {
    return "!Overflow";
  } catch (const DecimalRangeError&) {
    return "!Range";
  } catch (const DecimalNotFinite&) {
    return "!NotFinite";
  }
}

Decimal D(const json& text) { return Decimal::from_text(text.get<std::string>()); }

Rounding rounding_named(const std::string& name) {
  static const std::map<std::string, Rounding> modes = {{"HALF_EVEN", ROUND_HALF_EVEN}, {"HALF_UP", ROUND_HALF_UP},
                                                        {"CEILING", ROUND_CEILING},     {"FLOOR", ROUND_FLOOR},
                                                        {"DOWN", ROUND_DOWN},           {"UP", ROUND_UP}};
  return modes.at(name);
}

template <typename Fn>
void check_golden(const std::string& op, Fn compute) {
  golden::check("decimal_golden.jsonl", op, compute);
}

TEST(DecimalGolden, ParseAndStrMatchPython) {
  check_golden("parse", [](const json& c) {
    const std::string text = c[1].get<std::string>();
    json r = outcome([&] { return json(Decimal::from_text(text).to_string()); });
    // parse() agrees with from_text: no value exactly when the text is refused.
    if (r != "!Range" && Decimal::parse(text).has_value() != (r != "!InvalidOperation"))
      return json("parse() disagrees");
    return r;
  });
}

TEST(DecimalGolden, FromDoubleIsDecimalOfRepr) {
  check_golden("from_double", [](const json& c) {
    std::uint64_t bits = std::stoull(c[1].get<std::string>(), nullptr, 16);
    return outcome([&] { return json(Decimal::from_double(std::bit_cast<double>(bits)).to_string()); });
  });
}

TEST(DecimalGolden, ArithmeticMatchesDefaultContext) {
  for (const char* op : {"add", "sub", "mul", "div"}) {
    check_golden(op, [op](const json& c) {
      return outcome([&] {
        Decimal a = D(c[1]), b = D(c[2]);
        switch (op[0]) {
          case 'a':
            return json((a + b).to_string());
          case 's':
            return json((a - b).to_string());
          case 'm':
            return json((a * b).to_string());
          default:
            return json((a / b).to_string());
        }
      });
    });
  }
}

TEST(DecimalGolden, UnaryMinusAndAbsRoundToContext) {
  check_golden("neg", [](const json& c) { return outcome([&] { return json((-D(c[1])).to_string()); }); });
  check_golden("abs", [](const json& c) { return outcome([&] { return json(D(c[1]).abs().to_string()); }); });
}

TEST(DecimalGolden, QuantizeInEveryRoundingMode) {
  check_golden("quantize", [](const json& c) {
    return outcome(
        [&] { return json(D(c[1]).quantize(D(c[2]), rounding_named(c[3].get<std::string>())).to_string()); });
  });
}

TEST(DecimalGolden, ComparisonIsByValue) {
  check_golden("compare",
               [](const json& c) { return outcome([&] { return json(Decimal::compare(D(c[1]), D(c[2]))); }); });
  check_golden("eq", [](const json& c) { return outcome([&] { return json(D(c[1]) == D(c[2])); }); });
}

TEST(DecimalGolden, ConversionsMatchPython) {
  check_golden("to_int", [](const json& c) { return outcome([&] { return json(D(c[1]).to_int64()); }); });
  check_golden("is_integral", [](const json& c) { return json(D(c[1]).is_integral()); });
  check_golden("to_fixed",
               [](const json& c) { return outcome([&] { return json(D(c[1]).to_fixed(c[2].get<int>())); }); });
  check_golden("to_double", [](const json& c) {
    return outcome([&]() -> json {
      double got = D(c[1]).to_double();
      const std::string want_text = c.back().get<std::string>();
      double want = 0;
      std::from_chars(want_text.data(), want_text.data() + want_text.size(), want);
      bool same =
          std::isnan(want) ? std::isnan(got) : std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want);
      return same ? c.back() : json(got);
    });
  });
}

TEST(Decimal, KeepsExponentAsWritten) {
  EXPECT_EQ(Decimal::from_text("5.000").to_string(), "5.000");
  EXPECT_EQ((Decimal::from_text("2.5") * Decimal(2)).to_string(), "5.0");
  EXPECT_EQ(Decimal::from_double(10.0).to_string(), "10.0");
  EXPECT_EQ(Decimal(25).to_string(), "25");
  EXPECT_EQ(Decimal(-7L).to_string(), "-7");
  EXPECT_FALSE(Decimal::from_text("2.50").same_representation(Decimal::from_text("2.5")));
  EXPECT_TRUE(Decimal::from_text("2.50") == Decimal::from_text("2.5"));
}

TEST(Decimal, MoneyQuantizationAsTheCallersUseIt) {
  // Stop loss: (reference x pct) rounded up to the cent.
  Decimal stop = (Decimal::from_text("333.33") * Decimal::from_text("0.1")).quantize_exponent(-2, ROUND_CEILING);
  EXPECT_EQ(stop.to_string(), "33.34");
  // Half-even cent rounding of the decimal of the repr: 2.675 -> 2.68.
  EXPECT_EQ(Decimal::from_double(2.675).quantize_exponent(-2).to_string(), "2.68");
  // 10^26 cannot be quantised to the cent within 28 digits.
  EXPECT_THROW(Decimal::from_text("1E+26").quantize_exponent(-2, ROUND_HALF_UP), DecimalInvalidOperation);
  EXPECT_EQ(Decimal::from_text("99999999999999999999999999.99").quantize_exponent(-2, ROUND_HALF_UP).to_string(),
            "99999999999999999999999999.99");
}

TEST(Decimal, RefusesWhatItCannotHold) {
  EXPECT_THROW(Decimal::from_text(std::string(39, '1')), DecimalRangeError);
  EXPECT_THROW(Decimal::from_text("1E+1000000000"), DecimalRangeError);
  EXPECT_THROW(Decimal::from_text("1E+99999999999999999999999"), DecimalRangeError);
  EXPECT_THROW(Decimal::parse("1E-1000000000"), DecimalRangeError);
  EXPECT_THROW(Decimal::from_parts(false, static_cast<unsigned __int128>(1) << 127, 0), DecimalRangeError);
  EXPECT_THROW(Decimal::from_text("1E+19").to_int64(), DecimalRangeError);
  EXPECT_THROW(Decimal::from_text("9E+999999") * Decimal(10), DecimalOverflow);
  EXPECT_THROW(Decimal(1) / Decimal(0), DecimalDivisionByZero);
  EXPECT_THROW(Decimal(0) / Decimal(0), DecimalInvalidOperation);
}

TEST(Decimal, NonFiniteValuesAreRefusedWhereAFiniteOneIsNeeded) {
  for (const char* text : {"NaN", "-Infinity", "inf", "sNaN"}) {
    Decimal d = Decimal::from_text(text);
    EXPECT_FALSE(d.is_finite()) << text;
    EXPECT_THROW(d.require_finite("saldo"), DecimalNotFinite) << text;
    EXPECT_THROW(d.to_int64(), DecimalNotFinite) << text;
    EXPECT_THROW(d.to_fixed(2), DecimalNotFinite) << text;
  }
  try {
    Decimal::nan().require_finite("saldo");
    FAIL();
  } catch (const DecimalNotFinite& e) {
    EXPECT_NE(std::string(e.what()).find("saldo"), std::string::npos);
  }
  // Ordering a NaN raises as Python does; equality is simply false.
  EXPECT_THROW((void)(Decimal::nan() < Decimal(1)), DecimalInvalidOperation);
  EXPECT_FALSE(Decimal::nan() == Decimal::nan());
}

TEST(Decimal, ReadsOnlyAsciiDigitsButStripsUnicodeSpace) {
  EXPECT_FALSE(Decimal::parse("\xd9\xa1").has_value());  // ARABIC-INDIC DIGIT ONE
  EXPECT_EQ(Decimal::from_text("\xc2\xa0"
                               "12.50\xe2\x80\xaf")
                .to_string(),
            "12.50");  // NBSP, NNBSP
  EXPECT_FALSE(Decimal::parse("1\xc2\xa0"
                              "0")
                   .has_value());
  EXPECT_FALSE(Decimal::parse("\xff").has_value());
  // The refusal names the text, escaped so the message stays valid UTF-8.
  try {
    Decimal::from_text("12\xff");
    FAIL();
  } catch (const DecimalInvalidOperation& e) {
    EXPECT_NE(std::string(e.what()).find("\"12\\xff\""), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kvaro
