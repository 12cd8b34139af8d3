// Locator resolution: boxes, chip locators, bet spot ids and selectors.
#include "reduvuze_ved/providers/locator_resolution.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

TEST(ChipLocators, PlaytechFormRoundsCentsHalfToEven) {
  struct Case {
    double value;
    const char* locator;
  };
  const Case cases[] = {
      {5, "chipsPanel.chip500"},       {2.5, "chipsPanel.chip250"},   {0.5, "chipsPanel.chip50"},
      {5000, "chipsPanel.chip500000"}, {0.125, "chipsPanel.chip12"},  {0.375, "chipsPanel.chip38"},
      {1.005, "chipsPanel.chip100"},   {-2.5, "chipsPanel.chip-250"}, {-0.0, "chipsPanel.chip0"},
  };
  for (const Case& c : cases) EXPECT_EQ(chip_locator_for_value(c.value), c.locator) << c.value;
  EXPECT_EQ(chip_locator_for_value(std::string_view("5")), "chipsPanel.chip500");
  EXPECT_EQ(chip_locator_for_value(std::string_view(" 2.5 ")), "chipsPanel.chip250");
}

TEST(ChipLocators, EvolutionAndSkywindFormsWriteTheShortestText) {
  struct Case {
    double value;
    const char* evolution;
  };
  const Case cases[] = {
      {5, "evolution.chip.5"},       {5.0, "evolution.chip.5"},     {2.5, "evolution.chip.2.5"},
      {0.5, "evolution.chip.0.5"},   {2000, "evolution.chip.2000"}, {0.1, "evolution.chip.0.1"},
      {0.25, "evolution.chip.0.25"}, {-0.0, "evolution.chip.0"},    {1e23, "evolution.chip.99999999999999991611392"}};
  for (const Case& c : cases) EXPECT_EQ(evolution_chip_locator_for_value(c.value), c.evolution) << c.value;
  EXPECT_EQ(evolution_chip_locator_for_value(std::string_view("5.00")), "evolution.chip.5");
  EXPECT_EQ(evolution_chip_locator_for_value(std::string_view("2000")), "evolution.chip.2000");
  EXPECT_EQ(skywind_chip_locator_for_value(2.5), "skywind.chip.2.5");
  EXPECT_EQ(skywind_chip_locator_for_value(std::string_view("10")), "skywind.chip.10");
}

TEST(ChipLocators, RefuseWhatIsNoDecimalNumber) {
  for (const char* text : {"2,5", "", "  ", "abc", "1e2", "inf", "nan", "1_0", "5 reais", "+", "."}) {
    EXPECT_THROW(chip_locator_for_value(std::string_view(text)), std::invalid_argument) << text;
    EXPECT_THROW(evolution_chip_locator_for_value(std::string_view(text)), std::invalid_argument) << text;
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(chip_locator_for_value(inf), std::invalid_argument);
  EXPECT_THROW(chip_locator_for_value(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(chip_locator_for_value(1e300), std::invalid_argument);
  EXPECT_THROW(evolution_chip_locator_for_value(inf), std::invalid_argument);
  EXPECT_THROW(skywind_chip_locator_for_value(0.00001), std::invalid_argument);
  EXPECT_EQ(parse_decimal_text("-3"), -3.0);
  EXPECT_EQ(parse_decimal_text(".5"), 0.5);
  EXPECT_EQ(parse_decimal_text("\xC2\xA0"
                               "7\t"),
            7.0);
}

TEST(LiveLocatorTarget, KeepsTheLargestBoxAndTheEarlierOnTies) {
  Json list = Json::parse(R"([
    {"loc": "betPlace.column-1", "x": 0, "y": 0, "w": 10, "h": 10},
    {"loc": "other", "x": 0, "y": 0, "w": 500, "h": 500},
    {"loc": "betPlace.column-1", "x": 100, "y": 100, "w": 20, "h": 5}
  ])");
  EXPECT_EQ(live_locator_target("betPlace.column-1", list), (LocatorTarget{"betPlace.column-1", 5, 5, 10, 10}));
  list.push_back(Json::parse(R"({"loc": "betPlace.column-1", "x": "200", "y": 50, "w": 11, "h": "10"})"));
  EXPECT_EQ(live_locator_target("betPlace.column-1", list), (LocatorTarget{"betPlace.column-1", 205.5, 55, 11, 10}));
  EXPECT_EQ(live_locator_target("BetPlace.column-1", list), std::nullopt);
}

TEST(LiveLocatorTarget, SkipsUnusableEntries) {
  const Json list = Json::parse(R"([
    {"loc": "a", "x": 0, "y": 0, "w": "wide", "h": 100},
    {"loc": "a", "x": null, "y": 0, "w": 900, "h": 100},
    {"loc": "a", "x": {}, "y": 0, "w": 900, "h": 100},
    "not an entry",
    {"loc": "a", "x": 4, "y": 6, "w": 2, "h": 2}
  ])");
  EXPECT_EQ(live_locator_target("a", list), (LocatorTarget{"a", 5, 7, 2, 2}));
  EXPECT_EQ(live_locator_target("b", Json::parse(R"([{"loc": "b"}])")), (LocatorTarget{"b", 0, 0, 0, 0}));
  EXPECT_EQ(live_locator_target("a", Json()), std::nullopt);
  EXPECT_EQ(live_locator_target("a", Json::array()), std::nullopt);
}

TEST(PageMapLookups, StaticTargetAndStrategyLocator) {
  const Json map = Json::parse(R"({
    "strategy_map": {"red_position": "betPlace.spots50x50-red"},
    "locators": {"empty": {}, "half": {"cx": 10, "cy": "20.5"}, "bad": {"cx": "x"}}
  })");
  EXPECT_EQ(strategy_locator("red_position", map), "betPlace.spots50x50-red");
  EXPECT_EQ(strategy_locator("col_1", map), std::nullopt);
  EXPECT_EQ(strategy_locator("red_position", Json::object()), std::nullopt);
  EXPECT_EQ(static_locator_target("empty", map), std::nullopt);
  EXPECT_EQ(static_locator_target("absent", map), std::nullopt);
  EXPECT_EQ(static_locator_target("half", map), (LocatorTarget{"half", 10.0, 20.5, 0.0, 0.0}));
  EXPECT_THROW(static_locator_target("bad", map), std::invalid_argument);
  EXPECT_THROW(strategy_locator("x", Json::array()), std::invalid_argument);
}

TEST(EvolutionBetSpotId, MapsKnownKeysAndPassesUnknownOnes) {
  EXPECT_EQ(evolution_bet_spot_id(" evolution.bet.low "), "from1to18");
  EXPECT_EQ(evolution_bet_spot_id("evolution.bet.4_5_6_7_8_9"), "4_5_6_7_8_9");
  EXPECT_EQ(evolution_bet_spot_id("evolution.bet.split_1_2"), "split_1_2");
  EXPECT_EQ(evolution_bet_spot_id("Evolution.bet.low"), std::nullopt);
  EXPECT_EQ(evolution_bet_spot_id("betPlace.column-1"), std::nullopt);
  EXPECT_EQ(evolution_bet_spot_id(std::nullopt), std::nullopt);
}

TEST(CssSelector, ThreeSpellingsAndEscapes) {
  EXPECT_EQ(locator_to_css_selector(" betPlace.column-1 "),
            "[data-automationlocator=\"betPlace.column-1\"]:visible, "
            "[data-automation-locator=\"betPlace.column-1\"]:visible, "
            "[data-automationLocator=\"betPlace.column-1\"]:visible");
  EXPECT_EQ(locator_to_css_selector(R"(a"b)")->substr(0, 34), R"([data-automationlocator="a\"b"]:vi)");
  EXPECT_EQ(locator_to_css_selector(R"(a\"b)")->substr(0, 37), R"([data-automationlocator="a\\\"b"]:vis)");
  for (const char* none : {"evolution.chip.5", "evolution.bet.red", "", "   "}) {
    EXPECT_EQ(locator_to_css_selector(none), std::nullopt) << none;
  }
  EXPECT_EQ(locator_to_css_selector(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kvaro::providers
