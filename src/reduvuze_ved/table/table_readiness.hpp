#pragma once
// The readiness gate: a detected table is fit for betting only when its
// chips compose every fixed test stake exactly and every target selection of
// the six strategies, at every Original level, compiles into a plan on its
// map. All or nothing: the answer names no strategy.
//
// Pure: no page, file, lock or log; any thread, several calls at once.
#include <array>
#include <string>
#include <vector>

#include "reduvuze_ved/plan/plan_value.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "util/decimal.hpp"

namespace kvaro::table {

// 5.00, 30.00 and 180.00: every per-target amount the test recommendations stake.
const std::array<Decimal, 3>& required_amounts();

// Immutable, compared by value. Three shapes only: ready (21 hashes), amount
// refusal ("amount.<value>" keys in the order of required_amounts(), no
// hashes), and the failure value ("strategy.readiness", no hashes).
struct TableReadiness {
  bool ok = false;
  std::vector<std::string> missing_capabilities;
  std::vector<std::string> plan_hashes;
  bool operator==(const TableReadiness&) const = default;
};

// The 21 test recommendations, rebuilt at every call, with their signal ids
// ("readiness:ardelo:1-2") and two-decimal amounts.
std::vector<plan::PlanValue> readiness_recommendations();

// Only the compiler's refusal (StrategyPlanError) is caught; a null map is
// the failure value, with nothing composed or compiled.
TableReadiness evaluate_table_readiness(const providers::SemanticCapabilityMap* capability_map);

}  // namespace kvaro::table
