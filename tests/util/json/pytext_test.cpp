#include "util/pytext.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>

#include "golden.hpp"
#include "util/pynum.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace {

using nlohmann::ordered_json;

std::optional<std::int64_t> index_of(const ordered_json& j) {
  if (j.is_null()) return std::nullopt;
  return j.get<std::int64_t>();
}

char32_t code_point(const std::string& one) {
  std::size_t pos = 0;
  const char32_t c = utf8::decode(one, pos);
  EXPECT_EQ(pos, one.size()) << "fill is one code point";
  return c;
}

TEST(PyText, LengthSlicesAndPaddingMatchPython) {
  for (const auto& rec : golden::records("text.jsonl")) {
    const auto s = rec["s"].get<std::string>();
    EXPECT_EQ(py_len(s), rec["len"].get<std::size_t>()) << rec["s"].dump();
    for (const auto& sl : rec["slices"])
      EXPECT_EQ(py_slice(s, index_of(sl[0]), index_of(sl[1])), sl[2].get<std::string>())
          << rec["s"].dump() << sl.dump();
    for (const auto& p : rec["pads"]) {
      const auto width = p[0].get<std::int64_t>();
      const char32_t fill = code_point(p[1].get<std::string>());
      EXPECT_EQ(py_ljust(s, width, fill), p[2].get<std::string>()) << rec["s"].dump() << p.dump();
      EXPECT_EQ(py_rjust(s, width, fill), p[3].get<std::string>()) << rec["s"].dump() << p.dump();
      EXPECT_EQ(py_center(s, width, fill), p[4].get<std::string>()) << rec["s"].dump() << p.dump();
    }
  }
}

TEST(PyText, InvalidBytesCountAsOneCharacterAndAreKept) {
  const std::string s = "a\xff\xc3\xa9z";  // a, a stray byte, é, z
  EXPECT_EQ(py_len(s), 4u);
  EXPECT_EQ(py_slice(s, 1, 3), "\xff\xc3\xa9");
  EXPECT_EQ(py_slice(s, -1, std::nullopt), "z");
  EXPECT_THROW(py_ljust("x", 3, 0xD800), std::invalid_argument);
}

TEST(PyText, SplitJoinTakesPythonsWhiteSpaceOnly) {
  EXPECT_EQ(py_split_join("  a \t b\n"), "a b");
  EXPECT_EQ(py_split_join("R$\u00a01\u20092\u30003\u001f4\u00855"), "R$ 1 2 3 4 5");
  EXPECT_EQ(py_split_join("a\u200bb\ufeffc"), "a\u200bb\ufeffc") << "zero-width characters are not white space";
  EXPECT_EQ(py_split_join(" \u00a0 "), "");
  EXPECT_EQ(py_split_join("a\xff b"), "a\xff b") << "an invalid byte is kept as a character";
}

// Every code point, against the set Python's str.isspace() accepts (taken from
// python3: [c for c in range(0x110000) if chr(c).isspace()]): the one predicate
// every strip and split of the tree asks.
TEST(PyText, IsSpaceIsPythonsStrIsspace) {
  const std::set<char32_t> python = {0x9,    0xa,    0xb,    0xc,    0xd,    0x1c,   0x1d,   0x1e,   0x1f,   0x20,
                                     0x85,   0xa0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                     0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000};
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(py_isspace(c), python.count(c) == 1) << std::hex << static_cast<std::uint32_t>(c);
  EXPECT_FALSE(py_isspace(utf8::kInvalid));
}

TEST(Text, StripRemovesPythonWhiteSpaceAtBothEnds) {
  EXPECT_EQ(py_strip("  a \t b\n"), "a \t b");
  EXPECT_EQ(py_strip("\u3000\u00a0x\u2009"), "x");
  EXPECT_EQ(py_strip(" \u00a0 "), "");
  EXPECT_EQ(py_strip("\u200bx\u200b"), "\u200bx\u200b") << "zero-width characters are not white space";
  EXPECT_EQ(py_strip("\xff \U0001F3B0 "), "\xff \U0001F3B0");
  // The view form cuts the same text and points into it (the calibrator finds each
  // stripped line's place in its file by it).
  const std::string_view line = "\xc2\xa0 \t{}\xe3\x80\x80\r";
  EXPECT_EQ(py_strip_view(line), "{}");
  EXPECT_EQ(py_strip_view(line).data(), line.data() + 4);
  EXPECT_EQ(py_strip_view("\xe2\x80\x8b{}"), "\xe2\x80\x8b{}");
  EXPECT_TRUE(py_strip_view(" \u3000 ").empty());
}

TEST(Money, FixedFormatsAndBrlMatchPythonFormat) {
  for (const auto& line : golden::lines("money.txt")) {
    const auto sp = line.find(' ', 17);
    const double x = golden::from_bits(line.substr(0, 16));
    const int d = std::stoi(line.substr(17, sp - 17));
    std::vector<std::string> want;
    for (std::size_t pos = sp + 1, bar; pos <= line.size(); pos = bar + 1) {
      bar = std::min(line.find('|', pos), line.size());
      want.push_back(line.substr(pos, bar - pos));
    }
    ASSERT_EQ(want.size(), 4u) << line;
    EXPECT_EQ(py_format_fixed(x, d), want[0]) << line;
    EXPECT_EQ(py_format_fixed(x, d, true), want[1]) << line;
    EXPECT_EQ(brl(x, d), want[2]) << line;
    EXPECT_EQ(brl(x, d, true), want[3]) << line;
  }
}

TEST(Money, BrlReadsTextsAndJsonValues) {
  struct Case {
    ordered_json value;
    std::string expected;
  };
  const Case cases[] = {
      {"1500", "R$ 1.500,00"},  {" 1e3 ", "R$ 1.000,00"},
      {"1_500", "R$ 1.500,00"}, {"1.500,00", "R$ \u2014"},
      {"nan", "R$ \u2014"},     {"-inf", "R$ \u2014"},
      {"", "R$ \u2014"},        {nullptr, "R$ \u2014"},
      {true, "R$ \u2014"},      {ordered_json::array(), "R$ \u2014"},
      {-12, "-R$ 12,00"},       {18446744073709551615ull, "R$ 18.446.744.073.709.551.616,00"},
  };
  for (const auto& c : cases) EXPECT_EQ(brl(c.value), c.expected) << c.value.dump();
  EXPECT_EQ(brl("1500"), "R$ 1.500,00");
  EXPECT_EQ(brl(std::string("-1500"), 0, true), "-R$ 1.500");
  EXPECT_EQ(brl(std::nullopt), "R$ \u2014");
  EXPECT_EQ(brl(100, 0, true), "+R$ 100");
  EXPECT_EQ(brl(0), "R$ 0,00");
  EXPECT_THROW(brl(1.0, -1), std::invalid_argument);
}

// Switches the process to pt_BR (decimal comma), compiling it into the build
// folder when the machine has not installed it.
bool use_brazilian_locale() {
  if (std::setlocale(LC_ALL, "pt_BR.UTF-8")) return true;
  const std::string dir = std::string(KVARO_BINARY_DIR) + "/test_locales";
  const std::string cmd =
      "mkdir -p '" + dir + "' && localedef -i pt_BR -f UTF-8 '" + dir + "/pt_BR.UTF-8' > /dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  ::setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "pt_BR.UTF-8") != nullptr;
}

TEST(Money, NumberTextIgnoresTheProcessLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!use_brazilian_locale()) GTEST_SKIP() << "no pt_BR locale can be made here";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5") << "the locale really uses a decimal comma";
  EXPECT_EQ(brl(1234.5), "R$ 1.234,50");
  EXPECT_EQ(py_format_fixed(1234.5, 2, true), "1,234.50");
  EXPECT_EQ(py_float_repr(0.1), "0.1");
  EXPECT_EQ(py_float("2.5"), 2.5);
  EXPECT_EQ(py_float("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(py_round(2.675, 2), 2.67);
  EXPECT_EQ(py_round(1234.5, -1), 1230.0);
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace kvaro
