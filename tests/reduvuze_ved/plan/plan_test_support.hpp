#pragma once
// A capability map with the usual chips and every target key, for the plan
// compiler's tests.
#include <string>
#include <vector>

#include "reduvuze_ved/plan/strategy_plan.hpp"

namespace kvaro::plan::testing {

inline Decimal dec(const char* text) { return Decimal::from_text(text); }

inline providers::SemanticTarget spot(const std::string& locator, double x = 1) {
  return providers::SemanticTarget(locator, providers::TargetBox(x, 1, 10, 10), true, true);
}

inline const std::vector<std::string>& all_target_keys() {
  static const std::vector<std::string> keys = {
      "color.red",  "color.black",  "range.low",    "range.high",   "parity.even", "parity.odd",
      "dozen.1",    "dozen.2",      "dozen.3",      "column.1",     "column.2",    "column.3",
      "street.4-9", "street.10-15", "street.16-21", "street.22-27", "street.28-33"};
  return keys;
}

// Chips given as texts ("0.5", "5"); each chip's locator is "chip." and its text.
inline SemanticCapabilityMap table_map(const std::vector<std::string>& chips,
                                       const std::vector<std::string>& targets = all_target_keys(),
                                       std::int64_t observed = 1) {
  std::vector<providers::ChipEntry> chip_entries;
  for (const std::string& chip : chips) chip_entries.emplace_back(Decimal::from_text(chip), spot("chip." + chip));
  std::vector<providers::TargetEntry> target_entries;
  for (const std::string& key : targets) target_entries.emplace_back(key, spot("spot." + key));
  return SemanticCapabilityMap::create("playtech", "T1", "P1", "F1", std::string(64, 'a'),
                                       providers::Viewport(1280, 720, 1), chip_entries, target_entries, observed);
}

inline const std::vector<std::string>& usual_chips() {
  static const std::vector<std::string> chips = {"0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"};
  return chips;
}

// The reason code compile_strategy_plan refuses with, or "ok".
inline std::string compile_code(const PlanValue& recommendation, const SemanticCapabilityMap& map) {
  try {
    compile_strategy_plan(recommendation, map);
  } catch (const StrategyPlanError& e) {
    return e.what();
  }
  return "ok";
}

}  // namespace kvaro::plan::testing
