#pragma once
// The locator of every bet target, double street and required chip of each
// table provider, the 17 semantic targets a table must expose, the Evolution
// bet spot ids, and the saved Playtech page map.
//
// A locator is a short text naming one element of a table page:
//   Playtech    "betPlace.spots50x50-red", "betPlace.dozen-1st12", "betPlace.line-4-5-6-7-8-9",
//               "chipsPanel.chip500" (the chip's value in cents; Pragmatic chips use this form too)
//   Evolution   "evolution.bet.<key>", "evolution.chip.<value>" (our names, also for Ezugi tables)
//   Pragmatic   "pragmatic.bet.<key>" (dry-run click map only)
//   Skywind     "skywind.bet.<key>", "skywind.chip.<value>"
//   generic     "semantic.<semantic key>", "semantic.chip.<value>"
//
// Every table is a compile-time constant, in the row order given here (it is
// the order of iteration), and may be read from any thread without a lock. The
// derived tables are computed from the base tables at compile time, so a key
// missing from a base table fails the build, not a running program.
#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/strategies/strategy_keys.hpp"

namespace kvaro::providers {

// One row of a keyed table: a key (label, double street, semantic key,
// provider, bet key) and its value (a locator or a bet spot id).
struct TextRow {
  std::string_view key;
  std::string_view value;

  constexpr bool operator==(const TextRow&) const = default;
};

// The value of `key` in rows, first match in row order; none when absent.
constexpr std::optional<std::string_view> lookup(std::span<const TextRow> rows, std::string_view key) {
  for (const TextRow& row : rows) {
    if (row.key == key) return row.value;
  }
  return std::nullopt;
}

// Label of a target a Playtech table must show -> its Playtech locator. The
// first row is the chip of R$ 5, then the twelve outside bets.
inline constexpr std::array<TextRow, 13> REQUIRED_TABLE_LOCATORS = {{
    {"Ficha R$5", "chipsPanel.chip500"},
    {"Vermelho", "betPlace.spots50x50-red"},
    {"Preto", "betPlace.spots50x50-black"},
    {"Par", "betPlace.spots50x50-even"},
    {"Impar", "betPlace.spots50x50-odd"},
    {"Baixo", "betPlace.spots50x50-1to18"},
    {"Alto", "betPlace.spots50x50-19to36"},
    {"Duzia 1", "betPlace.dozen-1st12"},
    {"Duzia 2", "betPlace.dozen-2nd12"},
    {"Duzia 3", "betPlace.dozen-3rd12"},
    {"Coluna 1", "betPlace.column-1"},
    {"Coluna 2", "betPlace.column-2"},
    {"Coluna 3", "betPlace.column-3"},
}};

// The same labels, in the same order, with the Evolution locators.
inline constexpr std::array<TextRow, 13> EVOLUTION_REQUIRED_TABLE_LOCATORS = {{
    {"Ficha R$5", "evolution.chip.5"},
    {"Vermelho", "evolution.bet.red"},
    {"Preto", "evolution.bet.black"},
    {"Par", "evolution.bet.even"},
    {"Impar", "evolution.bet.odd"},
    {"Baixo", "evolution.bet.low"},
    {"Alto", "evolution.bet.high"},
    {"Duzia 1", "evolution.bet.dozen1"},
    {"Duzia 2", "evolution.bet.dozen2"},
    {"Duzia 3", "evolution.bet.dozen3"},
    {"Coluna 1", "evolution.bet.column1"},
    {"Coluna 2", "evolution.bet.column2"},
    {"Coluna 3", "evolution.bet.column3"},
}};

// A strategy's inner bet key: a text under Divu, Rirudi and Reraza, the number
// 1-3 under Ardelo (dozens) and Rerive (columns). The two kinds never
// compare equal, so the text "2" finds no dozen.
using BetKey = std::variant<std::string_view, int>;

struct StrategyTargetRow {
  StrategyKey strategy;
  BetKey bet;
  std::string_view locator;
};

// Strategy and bet key -> locator, twelve rows: Divu red, black; Rirudi low,
// high; Reraza even, odd; Ardelo 1-3; Rerive 1-3.
struct StrategyTargetTable {
  std::array<StrategyTargetRow, 12> rows;

  constexpr std::optional<std::string_view> find(StrategyKey strategy, const BetKey& bet) const {
    for (const StrategyTargetRow& row : rows) {
      if (row.strategy == strategy && row.bet == bet) return row.locator;
    }
    return std::nullopt;
  }
  // By the strategy's key text; none for a text that is no strategy key.
  constexpr std::optional<std::string_view> find(std::string_view strategy, const BetKey& bet) const {
    const std::optional<StrategyKey> key = strategy_key_from_text(strategy);
    return key ? find(*key, bet) : std::nullopt;
  }
  // Every row must exist: used where a missing row is a broken table.
  constexpr std::string_view at(StrategyKey strategy, const BetKey& bet) const {
    const auto found = find(strategy, bet);
    if (!found) throw std::out_of_range("strategy target table lacks a row");
    return *found;
  }
  constexpr std::string_view at(std::string_view strategy, const BetKey& bet) const {
    const auto found = find(strategy, bet);
    if (!found) throw std::out_of_range("strategy target table lacks a row");
    return *found;
  }
};

namespace detail {
// The twelve rows of a provider whose locators are a prefix and the bet keys.
constexpr StrategyTargetTable strategy_targets(const std::array<std::string_view, 12>& locators) {
  return {{{
      {StrategyKey::divu, BetKey{std::string_view("red")}, locators[0]},
      {StrategyKey::divu, BetKey{std::string_view("black")}, locators[1]},
      {StrategyKey::rirudi, BetKey{std::string_view("low")}, locators[2]},
      {StrategyKey::rirudi, BetKey{std::string_view("high")}, locators[3]},
      {StrategyKey::reraza, BetKey{std::string_view("even")}, locators[4]},
      {StrategyKey::reraza, BetKey{std::string_view("odd")}, locators[5]},
      {StrategyKey::ardelo, BetKey{1}, locators[6]},
      {StrategyKey::ardelo, BetKey{2}, locators[7]},
      {StrategyKey::ardelo, BetKey{3}, locators[8]},
      {StrategyKey::rerive, BetKey{1}, locators[9]},
      {StrategyKey::rerive, BetKey{2}, locators[10]},
      {StrategyKey::rerive, BetKey{3}, locators[11]},
  }}};
}
}  // namespace detail

inline constexpr StrategyTargetTable EVOLUTION_TARGETS = detail::strategy_targets({
    "evolution.bet.red",
    "evolution.bet.black",
    "evolution.bet.low",
    "evolution.bet.high",
    "evolution.bet.even",
    "evolution.bet.odd",
    "evolution.bet.dozen1",
    "evolution.bet.dozen2",
    "evolution.bet.dozen3",
    "evolution.bet.column1",
    "evolution.bet.column2",
    "evolution.bet.column3",
});

inline constexpr StrategyTargetTable PRAGMATIC_DRY_TARGETS = detail::strategy_targets({
    "pragmatic.bet.red",
    "pragmatic.bet.black",
    "pragmatic.bet.low",
    "pragmatic.bet.high",
    "pragmatic.bet.even",
    "pragmatic.bet.odd",
    "pragmatic.bet.dozen_1",
    "pragmatic.bet.dozen_2",
    "pragmatic.bet.dozen_3",
    "pragmatic.bet.column_1",
    "pragmatic.bet.column_2",
    "pragmatic.bet.column_3",
});

inline constexpr StrategyTargetTable SKYWIND_TARGETS = detail::strategy_targets({
    "skywind.bet.red",
    "skywind.bet.black",
    "skywind.bet.low",
    "skywind.bet.high",
    "skywind.bet.even",
    "skywind.bet.odd",
    "skywind.bet.dozen1",
    "skywind.bet.dozen2",
    "skywind.bet.dozen3",
    "skywind.bet.column1",
    "skywind.bet.column2",
    "skywind.bet.column3",
});

namespace detail {
constexpr std::string_view required_playtech(std::string_view label) {
  const auto found = lookup(REQUIRED_TABLE_LOCATORS, label);
  if (!found) throw std::out_of_range("REQUIRED_TABLE_LOCATORS lacks a label");
  return *found;
}
}  // namespace detail

// The Playtech strategy targets, looked up by label in REQUIRED_TABLE_LOCATORS.
inline constexpr StrategyTargetTable PLAYTECH_STRATEGY_TARGETS = detail::strategy_targets({
    detail::required_playtech("Vermelho"),
    detail::required_playtech("Preto"),
    detail::required_playtech("Baixo"),
    detail::required_playtech("Alto"),
    detail::required_playtech("Par"),
    detail::required_playtech("Impar"),
    detail::required_playtech("Duzia 1"),
    detail::required_playtech("Duzia 2"),
    detail::required_playtech("Duzia 3"),
    detail::required_playtech("Coluna 1"),
    detail::required_playtech("Coluna 2"),
    detail::required_playtech("Coluna 3"),
});

// Double street ("4-9": its first and last number) -> locator. The Evolution,
// Pragmatic and Skywind tables have all eleven; Playtech only the five the
// Original strategy bets.
inline constexpr std::array<TextRow, 11> EVOLUTION_DOUBLE_STREET_LOCATORS = {{
    {"1-6", "evolution.bet.1_2_3_4_5_6"},
    {"4-9", "evolution.bet.4_5_6_7_8_9"},
    {"7-12", "evolution.bet.7_8_9_10_11_12"},
    {"10-15", "evolution.bet.10_11_12_13_14_15"},
    {"13-18", "evolution.bet.13_14_15_16_17_18"},
    {"16-21", "evolution.bet.16_17_18_19_20_21"},
    {"19-24", "evolution.bet.19_20_21_22_23_24"},
    {"22-27", "evolution.bet.22_23_24_25_26_27"},
    {"25-30", "evolution.bet.25_26_27_28_29_30"},
    {"28-33", "evolution.bet.28_29_30_31_32_33"},
    {"31-36", "evolution.bet.31_32_33_34_35_36"},
}};

inline constexpr std::array<TextRow, 11> PRAGMATIC_DRY_DOUBLE_STREET_LOCATORS = {{
    {"1-6", "pragmatic.bet.double_street_1_6"},
    {"4-9", "pragmatic.bet.double_street_4_9"},
    {"7-12", "pragmatic.bet.double_street_7_12"},
    {"10-15", "pragmatic.bet.double_street_10_15"},
    {"13-18", "pragmatic.bet.double_street_13_18"},
    {"16-21", "pragmatic.bet.double_street_16_21"},
    {"19-24", "pragmatic.bet.double_street_19_24"},
    {"22-27", "pragmatic.bet.double_street_22_27"},
    {"25-30", "pragmatic.bet.double_street_25_30"},
    {"28-33", "pragmatic.bet.double_street_28_33"},
    {"31-36", "pragmatic.bet.double_street_31_36"},
}};

inline constexpr std::array<TextRow, 11> SKYWIND_DOUBLE_STREET_LOCATORS = {{
    {"1-6", "skywind.bet.1_2_3_4_5_6"},
    {"4-9", "skywind.bet.4_5_6_7_8_9"},
    {"7-12", "skywind.bet.7_8_9_10_11_12"},
    {"10-15", "skywind.bet.10_11_12_13_14_15"},
    {"13-18", "skywind.bet.13_14_15_16_17_18"},
    {"16-21", "skywind.bet.16_17_18_19_20_21"},
    {"19-24", "skywind.bet.19_20_21_22_23_24"},
    {"22-27", "skywind.bet.22_23_24_25_26_27"},
    {"25-30", "skywind.bet.25_26_27_28_29_30"},
    {"28-33", "skywind.bet.28_29_30_31_32_33"},
    {"31-36", "skywind.bet.31_32_33_34_35_36"},
}};

inline constexpr std::array<TextRow, 5> PLAYTECH_DOUBLE_STREET_LOCATORS = {{
    {"4-9", "betPlace.line-4-5-6-7-8-9"},
    {"10-15", "betPlace.line-10-11-12-13-14-15"},
    {"16-21", "betPlace.line-16-17-18-19-20-21"},
    {"22-27", "betPlace.line-22-23-24-25-26-27"},
    {"28-33", "betPlace.line-28-29-30-31-32-33"},
}};

// The 17 semantic targets a table must expose, in this order; the five double
// streets are those of the Original strategy.
inline constexpr std::array<std::string_view, 17> REQUIRED_SEMANTIC_TARGETS = {
    "color.red",  "color.black",  "parity.even",  "parity.odd",   "range.low",    "range.high",
    "dozen.1",    "dozen.2",      "dozen.3",      "column.1",     "column.2",     "column.3",
    "street.4-9", "street.10-15", "street.16-21", "street.22-27", "street.28-33",
};

// Semantic key -> one provider's locator, the 17 keys of REQUIRED_SEMANTIC_TARGETS in order.
using SemanticTargetMap = std::array<TextRow, 17>;

namespace detail {
constexpr std::string_view double_street(std::span<const TextRow> streets, std::string_view street) {
  const auto found = lookup(streets, street);
  if (!found) throw std::out_of_range("double-street table lacks a row");
  return *found;
}
}  // namespace detail

// The semantic map of one provider from its strategy-target and double-street tables.
constexpr SemanticTargetMap semantic_target_map(const StrategyTargetTable& targets,
                                                std::span<const TextRow> double_streets) {
  using std::string_view;
  return {{
      {"color.red", targets.at(StrategyKey::divu, BetKey{string_view("red")})},
      {"color.black", targets.at(StrategyKey::divu, BetKey{string_view("black")})},
      {"parity.even", targets.at(StrategyKey::reraza, BetKey{string_view("even")})},
      {"parity.odd", targets.at(StrategyKey::reraza, BetKey{string_view("odd")})},
      {"range.low", targets.at(StrategyKey::rirudi, BetKey{string_view("low")})},
      {"range.high", targets.at(StrategyKey::rirudi, BetKey{string_view("high")})},
      {"dozen.1", targets.at(StrategyKey::ardelo, BetKey{1})},
      {"dozen.2", targets.at(StrategyKey::ardelo, BetKey{2})},
      {"dozen.3", targets.at(StrategyKey::ardelo, BetKey{3})},
      {"column.1", targets.at(StrategyKey::rerive, BetKey{1})},
      {"column.2", targets.at(StrategyKey::rerive, BetKey{2})},
      {"column.3", targets.at(StrategyKey::rerive, BetKey{3})},
      {"street.4-9", detail::double_street(double_streets, "4-9")},
      {"street.10-15", detail::double_street(double_streets, "10-15")},
      {"street.16-21", detail::double_street(double_streets, "16-21")},
      {"street.22-27", detail::double_street(double_streets, "22-27")},
      {"street.28-33", detail::double_street(double_streets, "28-33")},
  }};
}

struct ProviderSemanticTargets {
  std::string_view provider;
  SemanticTargetMap targets;
};

// Provider -> its semantic map, in the order playtech, evolution, pragmatic,
// skywind, ezugi (the Evolution map), generic ("semantic." + the key).
inline constexpr std::array<ProviderSemanticTargets, 6> PROVIDER_SEMANTIC_TARGET_LOCATORS = {{
    {"playtech", semantic_target_map(PLAYTECH_STRATEGY_TARGETS, PLAYTECH_DOUBLE_STREET_LOCATORS)},
    {"evolution", semantic_target_map(EVOLUTION_TARGETS, EVOLUTION_DOUBLE_STREET_LOCATORS)},
    {"pragmatic", semantic_target_map(PRAGMATIC_DRY_TARGETS, PRAGMATIC_DRY_DOUBLE_STREET_LOCATORS)},
    {"skywind", semantic_target_map(SKYWIND_TARGETS, SKYWIND_DOUBLE_STREET_LOCATORS)},
    {"ezugi", semantic_target_map(EVOLUTION_TARGETS, EVOLUTION_DOUBLE_STREET_LOCATORS)},
    {"generic",
     {{
         {"color.red", "semantic.color.red"},
         {"color.black", "semantic.color.black"},
         {"parity.even", "semantic.parity.even"},
         {"parity.odd", "semantic.parity.odd"},
         {"range.low", "semantic.range.low"},
         {"range.high", "semantic.range.high"},
         {"dozen.1", "semantic.dozen.1"},
         {"dozen.2", "semantic.dozen.2"},
         {"dozen.3", "semantic.dozen.3"},
         {"column.1", "semantic.column.1"},
         {"column.2", "semantic.column.2"},
         {"column.3", "semantic.column.3"},
         {"street.4-9", "semantic.street.4-9"},
         {"street.10-15", "semantic.street.10-15"},
         {"street.16-21", "semantic.street.16-21"},
         {"street.22-27", "semantic.street.22-27"},
         {"street.28-33", "semantic.street.28-33"},
     }}},
}};

// The semantic map of a provider key; none for a provider without one.
constexpr const SemanticTargetMap* provider_semantic_targets(std::string_view provider) {
  for (const ProviderSemanticTargets& row : PROVIDER_SEMANTIC_TARGET_LOCATORS) {
    if (row.provider == provider) return &row.targets;
  }
  return nullptr;
}

// Provider -> the locator of the chip of R$ 5 its tables must show.
inline constexpr std::array<TextRow, 6> PROVIDER_REQUIRED_CHIP_LOCATORS = {{
    {"playtech", *lookup(REQUIRED_TABLE_LOCATORS, "Ficha R$5")},
    {"evolution", *lookup(EVOLUTION_REQUIRED_TABLE_LOCATORS, "Ficha R$5")},
    {"pragmatic", *lookup(REQUIRED_TABLE_LOCATORS, "Ficha R$5")},
    {"skywind", "skywind.chip.5"},
    {"ezugi", *lookup(EVOLUTION_REQUIRED_TABLE_LOCATORS, "Ficha R$5")},
    {"generic", "semantic.chip.5"},
}};

namespace detail {
constexpr std::string_view kEvolutionBetPrefix = "evolution.bet.";
constexpr std::string_view evolution_bet_key(std::string_view locator) {
  const auto at = locator.find(kEvolutionBetPrefix);
  if (at != 0) throw std::out_of_range("not an Evolution bet locator");
  return locator.substr(kEvolutionBetPrefix.size());
}
constexpr TextRow street_spot(std::size_t i) {
  const std::string_view key = evolution_bet_key(EVOLUTION_DOUBLE_STREET_LOCATORS[i].value);
  return {key, key};
}
}  // namespace detail

// Evolution bet key (the part after "evolution.bet.") -> the bet spot id the
// Evolution page carries: twelve outside bets, then the eleven double streets,
// each its own id. The ids are distinct.
inline constexpr std::array<TextRow, 23> EVOLUTION_BET_SPOT_IDS = {{
    {"red", "red"},         {"black", "black"},        {"even", "even"},          {"odd", "odd"},
    {"low", "from1to18"},   {"high", "from19to36"},    {"dozen1", "1st12"},       {"dozen2", "2nd12"},
    {"dozen3", "3rd12"},    {"column1", "bottom2to1"}, {"column2", "middle2to1"}, {"column3", "top2to1"},
    detail::street_spot(0), detail::street_spot(1),    detail::street_spot(2),    detail::street_spot(3),
    detail::street_spot(4), detail::street_spot(5),    detail::street_spot(6),    detail::street_spot(7),
    detail::street_spot(8), detail::street_spot(9),    detail::street_spot(10),
}};

// Pragmatic dry-run click map: the least viewport height (CSS pixels), the nine
// locators the map requires (a set, kept in ascending text order: no column and
// no double street), and the report fields that list blocked locators.
inline constexpr int PRAGMATIC_DRY_MIN_VIEWPORT_HEIGHT = 900;
inline constexpr std::array<std::string_view, 9> PRAGMATIC_DRY_REQUIRED_LOCATORS = {
    "pragmatic.bet.black",   "pragmatic.bet.dozen_1", "pragmatic.bet.dozen_2",
    "pragmatic.bet.dozen_3", "pragmatic.bet.even",    "pragmatic.bet.high",
    "pragmatic.bet.low",     "pragmatic.bet.odd",     "pragmatic.bet.red",
};
inline constexpr std::array<std::string_view, 5> PRAGMATIC_DRY_BLOCKING_FIELDS = {
    "required_hit_missing", "semantic_missing_required", "semantic_mismatch_required", "frame_overlay_required",
    "parent_occluded_required"};

// One located element, in CSS pixels of the frame it was measured in: the
// centre (x, y) and the size.
struct LocatorTarget {
  std::string locator;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;

  std::pair<double, double> center() const { return {x, y}; }
  bool operator==(const LocatorTarget&) const = default;
};

// The Playtech page map file: "playtech_dom_map.json" in the configuration
// folder, fixed at the first call. When the program's folders cannot be set up,
// the "config" folder of the working tree's root is used instead.
const std::filesystem::path& default_dom_map();

// The parsed page map at `path`, read afresh on every call (a map the page-structure
// calibration writes while the program runs is seen by the next call). The file
// is UTF-8 JSON without a byte-order mark. Throws what reading or parsing
// throws (std::system_error for a missing or unreadable file, TextDecodeError,
// JsonSyntaxError from util/py_json_reader): nothing is replaced by a default.
// A top level that is not an object comes back as it is.
nlohmann::ordered_json load_playtech_dom_map(const std::filesystem::path& path);
nlohmann::ordered_json load_playtech_dom_map();

}  // namespace kvaro::providers
