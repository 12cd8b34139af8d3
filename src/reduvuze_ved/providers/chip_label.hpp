#pragma once
// Chip labels as a table page shows them ("R$ 2,50", "5", "1K") reduced to the
// number text of our Evolution chip locators, and the Evolution locator names of
// a page's click candidates. Pure functions; any thread.
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro::providers {

// True when the label writes an amount that a plain reading of its first
// number would shrink: a number followed by K, M or "mil" (any case, blanks
// allowed between: "1K", "2 mil", "1,5 M"), or a number with thousands grouping
// (one to three digits, then groups of "." or "," and exactly three digits:
// "1.000", "1.000,00", "10,000"). Such a label gives no chip value: a chip shown
// as "1K" must never be taken for the chip of R$ 1. Every reader of chip
// labels asks this first.
bool chip_label_is_scaled_or_grouped(std::string_view label);

// The canonical number text of a chip value or chip label, so that the value in
// an Evolution chip locator and the label a chip element shows compare equal:
// - none, false, a zero number and the empty text give the empty text;
// - a label that chip_label_is_scaled_or_grouped gives the empty text;
// - otherwise "," becomes "." and the first number ("-?\d+(\.\d+)?", ASCII
//   digits) is read: a whole number as a decimal integer ("5", "-3", "0"), any
//   other as its shortest round-trip text ("2.5", "0.1");
// - a text without a digit comes back lower-cased ("ficha").
std::string normal_chip_label(const nlohmann::ordered_json& value);
std::string normal_chip_label(std::string_view text);
inline std::string normal_chip_label(const std::string& text) { return normal_chip_label(std::string_view(text)); }
inline std::string normal_chip_label(const char* text) { return normal_chip_label(std::string_view(text)); }

// The Evolution locator names a page's click-candidate records stand for. Of
// each record (a non-object is skipped) it reads "bet_spot_id" (mapped back
// through EVOLUTION_BET_SPOT_IDS, or taken as the bet key), "category" (a bet key
// of that table), "data_role" and "text" (a "chip" role or category with a label
// gives "evolution.chip." + normal_chip_label of the text). A value that is
// missing, null, false, zero or empty counts as the empty text.
std::set<std::string> evolution_candidate_locator_names(const nlohmann::ordered_json& candidates);

}  // namespace kvaro::providers
