#pragma once
// From a locator to what the browser side acts on: the element's box (from the
// saved Playtech page map or a live locator list), a CSS selector the driver
// clicks natively, the chip locator of an amount in each provider's form, and
// the bet spot id of an Evolution bet locator.
//
// Pure functions over their arguments and the constant tables; any thread. The
// page-map lookups without a map read the file on every call.
//
// None of the chip forms checks that the table has such a chip: any amount gets
// a locator. Which chips exist is decided where the capability map and the plan
// are built.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/providers/locator_tables.hpp"

namespace kvaro::providers {

// The page map's "strategy_map" entry of strategy_key ("red_position", "1-12",
// "col_1", ...), none when absent. A null dom_map loads the default page map
// first; any other value, an empty object included, is used as it is. Throws
// what loading throws, and std::invalid_argument when the map, its
// "strategy_map" or the entry has the wrong kind.
std::optional<std::string> strategy_locator(std::string_view strategy_key, const nlohmann::ordered_json& dom_map);
std::optional<std::string> strategy_locator(std::string_view strategy_key);

// The box of `locator` from the page map's "locators" entry: centre ("cx",
// "cy") and size ("w", "h"), numbers or number texts, 0.0 for a missing key.
// None when the entry is absent or empty. The map is chosen as above. Throws
// std::invalid_argument for a value that is not a number.
std::optional<LocatorTarget> static_locator_target(std::string_view locator, const nlohmann::ordered_json& dom_map);
std::optional<LocatorTarget> static_locator_target(std::string_view locator);

// The largest box of `locator` in a live locator list (objects with "loc" and
// the top-left corner "x", "y" and size "w", "h", numbers or number texts; a
// missing key is 0.0). Ties keep the earlier entry; an entry whose geometry does
// not convert or is not finite is skipped, and an entry with zero area is still found when it is
// the only one. The target's x and y are the centre. None when no entry of the
// locator is usable or `locators` is not a list.
std::optional<LocatorTarget> live_locator_target(std::string_view locator, const nlohmann::ordered_json& locators);

// The Playtech form, also used for Pragmatic Play and every provider without a
// form of its own: "chipsPanel.chip" + the amount in cents (value * 100 in double
// precision, rounded half to even: 0.125 -> 12, 1.005 -> 100). The text form
// takes a decimal number with optional blanks around it ("5", "2.5"; not "2,5").
// Throws std::invalid_argument for another text or an amount that is not finite.
std::string chip_locator_for_value(double value_reais);
std::string chip_locator_for_value(std::string_view value_reais);

// "evolution.chip." (Evolution, Ezugi) or "skywind.chip." (Skywind) + the amount
// as chip_value_text writes it ("5", "2.5", "2000"). Same inputs and refusals as
// chip_locator_for_value, and chip_value_text's.
std::string evolution_chip_locator_for_value(double value_reais);
std::string evolution_chip_locator_for_value(std::string_view value_reais);
std::string skywind_chip_locator_for_value(double value_reais);
std::string skywind_chip_locator_for_value(std::string_view value_reais);

// The amount's text in an Evolution or Skywind chip locator: a whole number as
// its decimal integer ("5", "2000", "0" for -0.0), otherwise the shortest text
// that reads back as the same double ("2.5", "0.1"). Throws
// std::invalid_argument for a value that is not finite or a fraction below
// 0.0001 in magnitude (no chip is worth that, and its shortest text would be in
// exponent form).
std::string chip_value_text(double value);

// A decimal number text ("5", " 2.5 ", "-3", ".5"), Unicode blanks around it
// allowed; none for anything else (a decimal comma, an exponent, "inf").
std::optional<double> parse_decimal_text(std::string_view text);

// The bet spot id of an Evolution bet locator (trimmed, beginning
// "evolution.bet."): its EVOLUTION_BET_SPOT_IDS entry, or the bet key itself
// when the table lacks it. None for any other locator.
std::optional<std::string> evolution_bet_spot_id(std::optional<std::string_view> locator);

// The selector that matches a visible element whose automation-locator
// attribute, under any of its three spellings, equals the trimmed locator:
//   [data-automationlocator="E"]:visible, [data-automation-locator="E"]:visible,
//   [data-automationLocator="E"]:visible
// where E is the locator with every backslash doubled and then every double
// quote preceded by a backslash. None for an empty locator and for every
// "evolution." locator (those are our names, not attribute values).
std::optional<std::string> locator_to_css_selector(std::optional<std::string_view> locator);

}  // namespace kvaro::providers
