// The one-click limits: the number reader and the four fields' rules in order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gui/one_click/limits.hpp"

namespace kvaro::gui::one_click {
namespace {

TEST(OneClickLimits, NumberReadsTrimmedDecimalTextsOnly) {
  const std::vector<std::pair<std::string, double>> read{
      {"10", 10.0},     {"10,5", 10.5},  {" 10.5 ", 10.5},        {"+7", 7.0},      {"-2,5", -2.5},
      {".5", 0.5},      {"5.", 5.0},     {"1e3", 1000.0},         {"1E-2", 0.01},   {"\u00a0\u30001,25\u2009", 1.25},
      {"0,005", 0.005}, {"1e-400", 0.0}, {"0.0000001e-400", 0.0}, {"-1e-400", -0.0}};
  for (const auto& [text, value] : read) EXPECT_EQ(_number(text), value) << text;
  EXPECT_TRUE(std::signbit(_number("-1e-400")));

  for (const char* text :
       {"",      " ",    "abc", "1.234,56",  "1,234,5", "+-1",   "++1",  "-+1",  "1e",     "1e+",    ".",      "+",
        "1_000", "0x10", "inf", "-Infinity", "nan",     "1e400", "10 5", "1.5.", "\u0663", "\uff17", "1\u200b"}) {
    EXPECT_THROW(_number(text), NumberError) << text;
  }
}

TEST(OneClickLimits, RulesRunInOrderAndTheFirstFailureIsTheAnswer) {
  const std::string sl_unreadable = "Stop-loss: informe uma porcentagem.";
  const std::string sl_range = "Stop-loss: entre 0 e 100 %.";
  const std::string goal = "Meta da sessão: informe um valor em R$ maior que zero.";
  const std::string cap_unreadable = "Teto diário: informe um valor em R$ ou deixe vazio.";
  const std::string cap_negative = "Teto diário não pode ser negativo (vazio ou 0 = desligado).";
  const std::string minutes = "Duração: minutos inteiros de 0 a 1440 (0 = livre).";
  const auto text = [](LimitField sl, LimitField sw, LimitField cap, LimitField min) -> std::string {
    auto r = parse_limits(sl, sw, cap, min);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("ok");
  };
  using S = std::string;
  struct Case {
    LimitField sl, sw, cap, min;
    std::string expected;
  };
  const std::vector<Case> cases{
      {S("0"), S("100"), S(""), S("0"), sl_range},
      {S("100,01"), S("100"), S(""), S("0"), sl_range},
      {S(""), S("100"), S(""), S("0"), sl_unreadable},
      {S("abc"), S("x"), S("y"), S("z"), sl_unreadable},  // only the first rule's text
      {S("-5"), S("100"), S(""), S("0"), sl_range},
      {S("10"), S(""), S(""), S("0"), goal},
      {S("10"), S("abc"), S(""), S("0"), goal},
      {S("10"), S("0"), S(""), S("0"), goal},
      {S("10"), S("-5"), S(""), S("0"), goal},
      {S("10"), S("100"), S("-1"), S("0"), cap_negative},
      {S("10"), S("100"), S("abc"), S("0"), cap_unreadable},
      {S("10"), S("100"), S(""), S("1441"), minutes},
      {S("10"), S("100"), S(""), S("-1"), minutes},
      {S("10"), S("100"), S(""), S(""), minutes},
      {S("10"), S("100"), S(""), S("30.5"), minutes},
      {S("10"), S("100"), S(""), S("30,5"), minutes},
      {S("10"), S("100"), S(""), S("+"), minutes},
      {S("10"), S("100"), S(""), S("99999999999999999999999"), minutes},
      {S("10"), S("100"), S(""), LimitField{}, minutes},
      {LimitField{}, S("100"), S(""), S("0"), sl_unreadable},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.sl, c.sw, c.cap, c.min), c.expected) << c.expected;
}

TEST(OneClickLimits, ValidFieldsGiveTheRecordAndItsSheetTexts) {
  const auto limits = [](LimitField sl, LimitField sw, LimitField cap, LimitField min) {
    auto r = parse_limits(sl, sw, cap, min);
    EXPECT_TRUE(std::holds_alternative<Limits>(r)) << std::get<std::string>(r);
    return std::get<Limits>(r);
  };
  using S = std::string;
  EXPECT_EQ(limits(S("10"), S("100"), S(""), S("0")), (Limits{10.0, 100.0, std::nullopt, 0}));
  EXPECT_EQ(limits(S("10,5"), S("100"), S(" \u00a0"), S(" 45 ")), (Limits{10.5, 100.0, std::nullopt, 45}));
  EXPECT_EQ(limits(S("100"), S("0,5"), LimitField{}, S("1440")), (Limits{100.0, 0.5, std::nullopt, 1440}));
  for (const char* off : {"0", "0,00", "0,004"})
    EXPECT_EQ(limits(S("10"), S("100"), S(off), S("0")).daily_loss_cap, std::nullopt) << off;
  EXPECT_EQ(limits(S("10"), S("100"), S("0,005"), S("+0")).daily_loss_cap, 0.005);
  // Numbers given as numbers are read through their text.
  const Limits numbers = limits(12.5, std::int64_t{80}, 250.0, std::int64_t{90});
  EXPECT_EQ(numbers, (Limits{12.5, 80.0, 250.0, 90}));

  using Texts = std::array<std::string, 4>;
  EXPECT_EQ(limit_field_texts(Limits{10.0, 100.0, std::nullopt, 0}), (Texts{"10.0", "100.0", "", "0"}));
  EXPECT_EQ(limit_field_texts(Limits{10.5, 2.675, 0.005, 90}), (Texts{"10.5", "2.675", "0.005", "90"}));
}

TEST(OneClickLimits, TypedBankrollIsAPositiveNumberOrNothing) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<double>>> cases{
      {"1234,56", 1234.56},       {"1234.56", 1234.56},        {" 50 ", 50.0},       {"0,01", 0.01},
      {"1.234,56", std::nullopt}, {"0", std::nullopt},         {"-5", std::nullopt}, {"R$ 50", std::nullopt},
      {"", std::nullopt},         {std::nullopt, std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_bankroll(text), value) << text.value_or("<cancelado>");
}

}  // namespace
}  // namespace kvaro::gui::one_click
