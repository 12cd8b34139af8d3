// The dealer message's phrases: accents, capitals, punctuation and spacing
// never matter, the phrase must be the whole message.
#include "reduvuze_ved/table/round_state.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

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
  for (const auto& c : cases) {
    ASSERT_TRUE(round_state_named(c.state)) << c.state;
    EXPECT_EQ(round_state_from_text(std::string(c.text)), round_state_named(c.state)) << c.text;
  }
  EXPECT_EQ(round_state_from_text(std::nullopt), std::nullopt);
}

TEST(RoundState, PageValuesOtherThanTextAreClosedAndNullIsNoSignal) {
  EXPECT_EQ(round_state_from_value(pw::JsValue(nullptr)), std::nullopt);
  EXPECT_EQ(round_state_from_value(pw::JsValue()), std::nullopt);
  EXPECT_EQ(round_state_from_value(pw::JsValue(5)), RoundState::closed);
  EXPECT_EQ(round_state_from_value(pw::JsValue(true)), RoundState::closed);
  EXPECT_EQ(round_state_from_value(pw::JsValue("Place your bets")), RoundState::open);
  EXPECT_EQ(normalize_round_text("Stra\u00dfe"), "strasse");  // full case folding, not lower-casing
}

// Each state's one text reads back; no other text names a state.
TEST(RoundState, EachStateToItsTextAndBack) {
  const std::vector<std::pair<RoundState, std::string_view>> rows = {
      {RoundState::open, "open"}, {RoundState::last, "last"}, {RoundState::closed, "closed"}};
  ASSERT_EQ(rows.size(), ALL_ROUND_STATES.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(ALL_ROUND_STATES[i], rows[i].first);
    EXPECT_EQ(to_text(rows[i].first), rows[i].second);
    EXPECT_EQ(round_state_named(rows[i].second), rows[i].first);
  }
  for (const char* other : {"", "Open", "open ", "maybe", "faca suas apostas", "closing"})
    EXPECT_EQ(round_state_named(other), std::nullopt) << other;
}

}  // namespace
}  // namespace kvaro::table

#include <thread>
#include <type_traits>

#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::table {
namespace {

static_assert(!std::is_base_of_v<std::runtime_error, PlanDomTimeout>, "a runtime-error handler must not take it");

TEST(BoundedDomCall, LimitsOneTripAndDropsLateAnswers) {
  bool called = false;
  const auto mark = [&](pw::Deadline) {
    called = true;
    return 1;
  };
  EXPECT_THROW(bounded_dom_call(mark, 0.0), PlanDomTimeout);
  EXPECT_THROW(bounded_dom_call(mark, -1.0), PlanDomTimeout);
  EXPECT_FALSE(called) << "no call without time";
  EXPECT_EQ(bounded_dom_call(mark, 1.5), 1);

  // The deadline handed to the call is the limit.
  const auto remaining = bounded_dom_call([](pw::Deadline d) { return d.remaining().count(); }, 0.4);
  EXPECT_GT(remaining, 300);
  EXPECT_LE(remaining, 400);
  // The driver's time-out, and an answer that came after the limit, are the plan's.
  EXPECT_THROW(bounded_dom_call([](pw::Deadline) -> int { throw pw::TimeoutError("late", true); }, 1.5),
               PlanDomTimeout);
  EXPECT_THROW(bounded_dom_call(
                   [](pw::Deadline) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(80));  // a call that ignores its deadline
                     return 1;
                   },
                   0.05),
               PlanDomTimeout);
  // Every other failure passes unchanged.
  EXPECT_THROW(bounded_dom_call([](pw::Deadline) -> int { throw pw::TargetClosedError("gone"); }, 1.5),
               pw::TargetClosedError);
  EXPECT_STREQ(PlanDomTimeout().what(), "Ida ao DOM do plano sem resposta dentro do prazo.");

  // A trip gets the time left before the click's deadline, when less.
  EXPECT_DOUBLE_EQ(bounded_trip_seconds(1.5, std::nullopt), 1.5);
  const double cut = bounded_trip_seconds(1.5, monotonic_seconds() + 0.4);
  EXPECT_GT(cut, 0.3);
  EXPECT_LE(cut, 0.4);
  EXPECT_LT(bounded_trip_seconds(1.5, monotonic_seconds() - 1.0), 0.0);
}

}  // namespace
}  // namespace kvaro::table
