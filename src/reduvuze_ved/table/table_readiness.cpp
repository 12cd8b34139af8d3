#include "reduvuze_ved/table/table_readiness.hpp"

#include <utility>

#include "core/strategies/strategy_keys.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"

namespace kvaro::table {
namespace {

using plan::PlanValue;

Decimal money(const char* text) { return Decimal::from_text(text); }

PlanValue int_list(const std::vector<int>& values) {
  PlanValue::List out;
  for (int v : values) out.emplace_back(v);
  return PlanValue(std::move(out));
}

std::string case_text(const std::vector<int>& values) {
  std::string out;
  for (int v : values) out += (out.empty() ? "" : "-") + std::to_string(v);
  return out;
}

TableReadiness failure_value() { return {false, {"strategy.readiness"}, {}}; }

}  // namespace

const std::array<Decimal, 3>& required_amounts() {
  static const std::array<Decimal, 3> amounts = {money("5.00"), money("30.00"), money("180.00")};
  return amounts;
}

std::vector<PlanValue> readiness_recommendations() {
  std::vector<PlanValue> out;
  const auto single = [&](StrategyKey which, const char* key, std::initializer_list<const char*> values) {
    const std::string strategy(to_text(which));
    for (const char* v : values) {
      out.push_back(PlanValue(PlanValue::Map{{"strategy", strategy},
                                             {key, v},
                                             {"bet_size", money("5.00")},
                                             {"signal_id", std::string("readiness:") + strategy + ":" + v}}));
    }
  };
  single(StrategyKey::divu, "target_color", {"red", "black"});
  single(StrategyKey::rirudi, "target_block", {"low", "high"});
  single(StrategyKey::reraza, "target_parity", {"even", "odd"});
  const std::vector<std::vector<int>> selections = {{1}, {2}, {3}, {1, 2}, {1, 3}, {2, 3}};
  const auto grouped = [&](StrategyKey which, const char* key, const char* per_key) {
    const std::string strategy(to_text(which));
    for (const auto& selection : selections) {
      const Decimal total = money("5.00") * Decimal(static_cast<std::int64_t>(selection.size()));
      out.push_back(
          PlanValue(PlanValue::Map{{"strategy", strategy},
                                   {key, int_list(selection)},
                                   {per_key, money("5.00")},
                                   {"bet_size", total},
                                   {"signal_id", std::string("readiness:") + strategy + ":" + case_text(selection)}}));
    }
  };
  grouped(StrategyKey::ardelo, "dozens", "bet_per_dozen");
  grouped(StrategyKey::rerive, "columns", "bet_per_column");
  PlanValue::List streets;
  for (const auto street : plan::ORIGINAL_STREETS) streets.emplace_back(std::string(street));
  const std::array<std::pair<const char*, const char*>, 3> levels = {
      {{"5.00", "25.00"}, {"30.00", "150.00"}, {"180.00", "900.00"}}};
  for (int level = 0; level < 3; ++level) {
    out.push_back(PlanValue(PlanValue::Map{{"strategy", std::string(to_text(StrategyKey::original))},
                                           {"level", level},
                                           {"per_line", money(levels[level].first)},
                                           {"bet_size", money(levels[level].second)},
                                           {"streets", PlanValue(streets)},
                                           {"signal_id", "readiness:original:" + std::to_string(level)}}));
  }
  return out;
}

TableReadiness evaluate_table_readiness(const providers::SemanticCapabilityMap* capability_map) {
  if (!capability_map) return failure_value();
  TableReadiness missing{false, {}, {}};
  for (const auto& amount : required_amounts()) {
    try {
      (void)plan::exact_chip_sequence(amount, *capability_map);
    } catch (const plan::StrategyPlanError&) {
      missing.missing_capabilities.push_back("amount." + amount.to_string());
    }
  }
  if (!missing.missing_capabilities.empty()) return missing;
  TableReadiness ready{true, {}, {}};
  for (const auto& recommendation : readiness_recommendations()) {
    try {
      ready.plan_hashes.push_back(plan::compile_strategy_plan(recommendation, *capability_map).plan_sha256);
    } catch (const plan::StrategyPlanError&) {
      // The gate names no strategy and no compiler code: the table cannot be
      // shown to support every strategy.
      return failure_value();
    }
  }
  return ready;
}

}  // namespace kvaro::table
