#include "reduvuze_ved/config/env_readers.hpp"

#include <cmath>

#include "config_fixture.hpp"

namespace kvaro {
namespace {

using testing::ConfigTest;
using Readers = ConfigTest;

TEST_F(Readers, env_bool_true_words_unset_and_empty) {
  EXPECT_FALSE(_env_bool("TEST_VAR"));
  EXPECT_TRUE(_env_bool("TEST_VAR", true));
  const std::pair<const char*, bool> cases[] = {
      {" Sim ", true},   {"TRUE", true},   {"1", true},   {"yes", true},  {"On", true}, {"\u00a0on\u3000", true},
      {"", false},       {"false", false}, {"no", false}, {"não", false}, {"y", false}, {"2", false},
      {"enabled", false}};
  for (const auto& [value, expected] : cases) {
    env.set("TEST_VAR", value);
    EXPECT_EQ(_env_bool("TEST_VAR", true), expected) << value;
  }
}

TEST_F(Readers, env_list_separators_and_defaults) {
  const std::vector<std::string> def = {"d1", "d2"};
  EXPECT_EQ(_env_list("TEST_VAR"), std::vector<std::string>{});
  EXPECT_EQ(_env_list("TEST_VAR", def), def);
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {" a , b ,, c ", {"a", "b", "c"}},
      {"x||y;z,w", {"x", "y;z,w"}},
      {"x;y,z", {"x", "y,z"}},
      {"x\ny", {"x", "y"}},
      {"x\r\ny", {"x", "y"}},
      {"a|b", {"a|b"}},
      {"a||b\nc", {"a", "b;c"}},
  };
  for (const auto& [value, expected] : cases) {
    env.set("TEST_VAR", value);
    EXPECT_EQ(_env_list("TEST_VAR", def), expected) << value;
  }
  env.set("TEST_VAR", "   ");
  EXPECT_EQ(_env_list("TEST_VAR", def), def);
}

TEST_F(Readers, numbers_follow_python_float_and_int) {
  EXPECT_EQ(_env_cap("TEST_VAR", 5.0), 5.0);
  EXPECT_EQ(_env_float("TEST_VAR", 0.8), 0.8);
  EXPECT_EQ(_env_int("TEST_VAR", 1280), 1280);
  struct Case {
    const char* text;
    double cap;     // _env_cap with default 9.0
    double flt;     // _env_float with default 9.0
    long long num;  // _env_int with default 9
  };
  const Case cases[] = {
      {"7.5", 7.5, 7.5, 9},       {" 3 ", 3.0, 3.0, 3},
      {"-2", -2.0, -2.0, -2},     {"abc", 0.0, 9.0, 9},
      {"", 0.0, 9.0, 9},          {"5,5", 0.0, 9.0, 9},
      {"0x10", 0.0, 9.0, 9},      {"1_000", 1000.0, 1000.0, 1000},
      {"1e3", 1000.0, 1000.0, 9}, {"1280.0", 1280.0, 1280.0, 9},
      {"+4", 4.0, 4.0, 4},        {"1__0", 0.0, 9.0, 9},
  };
  for (const Case& c : cases) {
    env.set("TEST_VAR", c.text);
    EXPECT_EQ(_env_cap("TEST_VAR", 9.0), c.cap) << c.text;
    EXPECT_EQ(_env_float("TEST_VAR", 9.0), c.flt) << c.text;
    EXPECT_EQ(_env_int("TEST_VAR", 9), c.num) << c.text;
  }
  env.set("TEST_VAR", " Infinity ");
  EXPECT_TRUE(std::isinf(_env_cap("TEST_VAR", 9.0)));
  EXPECT_TRUE(std::isinf(_env_float("TEST_VAR", 9.0)));
  env.set("TEST_VAR", "NaN");
  EXPECT_TRUE(std::isnan(_env_cap("TEST_VAR", 9.0)));
  EXPECT_EQ(_env_int("TEST_VAR", 9), 9);
}

TEST(ValueReaders, positive_int_and_indexed_entries) {
  EXPECT_EQ(_positive_int_or_none(SettingValue{std::int64_t{3}}), 3);
  EXPECT_EQ(_positive_int_or_none(SettingValue{2.9}), 2);
  EXPECT_EQ(_positive_int_or_none(SettingValue{true}), 1);
  EXPECT_EQ(_positive_int_or_none(SettingValue{std::string(" 12 ")}), 12);
  for (const SettingValue& v : {SettingValue{}, SettingValue{0.9}, SettingValue{std::int64_t{0}}, SettingValue{-3.0},
                                SettingValue{std::nan("")}, SettingValue{std::string("1.5")}, SettingValue{false}})
    EXPECT_EQ(_positive_int_or_none(v), std::nullopt);

  const std::vector<SettingValue> values = {std::string("800"), std::string("x"), std::string("-3")};
  EXPECT_EQ(_indexed_positive_int(values, std::int64_t{0}), 800);
  EXPECT_EQ(_indexed_positive_int(values, std::string("0")), 800);
  for (std::int64_t i : {1, 2, 3, -1}) EXPECT_EQ(_indexed_positive_int(values, i), std::nullopt) << i;
  EXPECT_EQ(_indexed_positive_int({}, std::int64_t{0}), std::nullopt);
}

TEST(ValueReaders, roi_needs_four_valid_integers) {
  EXPECT_EQ(_parse_roi(std::string(" 10, 20 ,300 , 200 ")), (Roi{10, 20, 300, 200}));
  EXPECT_EQ(_parse_roi(std::string("0,0,1,1")), (Roi{0, 0, 1, 1}));
  for (const char* bad : {"1,2,3", "1,,3,4", "1,2,0,4", "-1,2,3,4", "1.5,2,3,4", "1,2,3,4,5", "", "a,b,c,d"})
    EXPECT_EQ(_parse_roi(std::string(bad)), std::nullopt) << bad;
  EXPECT_EQ(_parse_roi(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kvaro
