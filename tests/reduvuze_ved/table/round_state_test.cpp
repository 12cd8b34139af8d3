// The dealer message's phrases: accents, capitals, punctuation and spacing
// never matter, the phrase must be the whole message.
#include "reduvuze_ved/table/round_state.hpp"

#include <gtest/gtest.h>

#include "reduvuze_ved/playwright/js_value.hpp"

namespace kvaro::table {
namespace {

TEST(RoundState, WholePhrasesInAnyCaseAccentOrPunctuation) {
  struct Case {
    const char* text;
    const char* state;
  };
  const Case cases[] = {
      {"Fa\u00e7a suas apostas", "open"},
      {"FACA SUAS APOSTAS!!!", "open"},
      {"Place your bets", "open"},
      {"  faca \t suas\n\napostas ", "open"},
      {"\uff26\uff21\uff23\uff21 suas apostas", "open"},  // full-width letters fold to plain ones
      {"\u00daltimas apostas", "last"},
      {"Ultimas apostas...", "last"},
      {"LAST BETS", "last"},
      {"Sem mais apostas", "closed"},
      {"No more bets", "closed"},
      {"Aguarde a pr\u00f3xima rodada", "closed"},
      {"Wait for the next round.", "closed"},
      {"Fa\u00e7a suas apostas 12", "closed"},
      {"Fa\u00e7a suas apostas / Place your bets", "closed"},
      {"Boa sorte", "closed"},
      {"", "closed"},
      {"   ", "closed"},
      {"!?...", "closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_state_from_text(std::string(c.text)), c.state) << c.text;
  EXPECT_EQ(round_state_from_text(std::nullopt), std::nullopt);
}

TEST(RoundState, PageValuesOtherThanTextAreClosedAndNullIsNoSignal) {
  EXPECT_EQ(round_state_from_value(pw::JsValue(nullptr)), std::nullopt);
  EXPECT_EQ(round_state_from_value(pw::JsValue()), std::nullopt);
  EXPECT_EQ(round_state_from_value(pw::JsValue(5)), "closed");
  EXPECT_EQ(round_state_from_value(pw::JsValue(true)), "closed");
  EXPECT_EQ(round_state_from_value(pw::JsValue("Place your bets")), "open");
  EXPECT_EQ(normalize_round_text("Stra\u00dfe"), "strasse");  // full case folding, not lower-casing
}

}  // namespace
}  // namespace kvaro::table
