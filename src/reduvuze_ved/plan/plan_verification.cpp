#include <algorithm>
#include <set>

#include "reduvuze_ved/plan/strategy_plan.hpp"
#include "util/digest.hpp"

namespace kvaro::plan {
namespace {

// The semantic targets a streak strategy's plan may name; at most its row's
// target count of them.
const std::vector<std::string_view>* allowed_for(StrategyKey key) {
  static const std::array<std::vector<std::string_view>, 5> keys = {{
      {"color.red", "color.black"},
      {"range.low", "range.high"},
      {"parity.even", "parity.odd"},
      {"dozen.1", "dozen.2", "dozen.3"},
      {"column.1", "column.2", "column.3"},
  }};
  static_assert(STREAK_STRATEGIES.size() == 5 && priority_of(StrategyKey::rerive) == 4,
                "the rows follow the streak strategies' priority");
  if (!is_streak(key)) return nullptr;
  return &keys[priority_of(key)];
}

bool semantic_contract_is_exact(const StrategyExecutionPlan& plan) {
  Decimal effect;
  for (const auto& [text, count] : plan.chip_sequence) {
    const std::optional<Decimal> value = detail::canonical_chip_value(text);
    if (!value) return false;
    effect += *value * Decimal(count);
  }
  effect = effect.quantize_exponent(-2);
  if (plan.strategy == StrategyKey::original) {
    if (!plan.level || *plan.level < 0 || *plan.level > 2) return false;
    if (!std::equal(plan.semantic_targets.begin(), plan.semantic_targets.end(), ORIGINAL_SEMANTIC_TARGETS.begin(),
                    ORIGINAL_SEMANTIC_TARGETS.end())) {
      return false;
    }
    static const std::array<std::pair<Decimal, Decimal>, 3> levels = {{
        {Decimal::from_text("5.00"), Decimal::from_text("25.00")},
        {Decimal::from_text("30.00"), Decimal::from_text("150.00")},
        {Decimal::from_text("180.00"), Decimal::from_text("900.00")},
    }};
    const auto& [per_line, total] = levels.at(static_cast<std::size_t>(*plan.level));
    if (!(plan.amount_per_target == per_line) || !(plan.total_amount == total)) return false;
    return effect == plan.amount_per_target;
  }
  const std::vector<std::string_view>* allowed = allowed_for(plan.strategy);
  if (allowed == nullptr) return false;
  const std::size_t maximum = static_cast<std::size_t>(target_count(plan.strategy));
  if (plan.semantic_targets.empty() || plan.semantic_targets.size() > maximum) return false;
  for (const std::string& key : plan.semantic_targets) {
    if (std::find(allowed->begin(), allowed->end(), key) == allowed->end()) return false;
  }
  return effect == plan.amount_per_target;
}

bool verify(const StrategyExecutionPlan& plan) {
  // The record's own kind, and the kinds of its fields, are the C++ types.
  if (!providers::is_opaque_id(plan.signal_id)) return false;
  if (plan.level && (*plan.level < 0 || *plan.level > 2)) return false;
  if (!(detail::money(PlanValue(plan.amount_per_target), "invalid") == plan.amount_per_target)) return false;
  if (!(detail::money(PlanValue(plan.total_amount), "invalid") == plan.total_amount)) return false;
  const std::set<std::string> distinct(plan.semantic_targets.begin(), plan.semantic_targets.end());
  if (plan.semantic_targets.empty() || distinct.size() != plan.semantic_targets.size()) return false;
  if (plan.chip_sequence.empty()) return false;
  std::int64_t clicks = 0;
  for (const auto& [text, count] : plan.chip_sequence) {
    if (!detail::canonical_chip_value(text) || count < 1) return false;
    // Counts beyond the cap end the check here, before any sum can overflow.
    if (count > MAX_CHIP_CLICKS) return false;
    clicks += count;
  }
  if (clicks > MAX_CHIP_CLICKS) return false;
  if (plan.physical_chip_locators.size() != plan.chip_sequence.size()) return false;
  if (plan.physical_target_locators.size() != plan.semantic_targets.size()) return false;
  for (const auto* list :
       {&plan.physical_chip_locators, &plan.physical_target_locators, &plan.physical_locator_sequence}) {
    if (!std::all_of(list->begin(), list->end(), [](const std::string& l) { return providers::is_safe_locator(l); })) {
      return false;
    }
  }
  if (detail::click_sequence(plan.physical_chip_locators, plan.chip_sequence, plan.physical_target_locators) !=
      plan.physical_locator_sequence) {
    return false;
  }
  if (!(plan.total_amount ==
        plan.amount_per_target * Decimal(static_cast<std::int64_t>(plan.semantic_targets.size())))) {
    return false;
  }
  if (!semantic_contract_is_exact(plan)) return false;
  if (!is_sha256_hex(plan.capability_map_sha256)) return false;
  if (detail::plan_hash(detail::contract_payload(plan.strategy, plan.level, plan.amount_per_target, plan.total_amount,
                                                 plan.semantic_targets, plan.chip_sequence)) != plan.contract_sha256) {
    return false;
  }
  return is_sha256_hex(plan.plan_sha256) && detail::plan_hash(detail::plan_payload(plan)) == plan.plan_sha256;
}

}  // namespace

bool verify_strategy_execution_plan(const StrategyExecutionPlan& plan) {
  try {
    return verify(plan);
  } catch (const std::logic_error&) {
    return false;  // a refusal of a helper ("invalid", "invalid_plan_contract") is a failed check
  } catch (const DecimalError&) {
    return false;  // so is an arithmetic failure of the amounts
  }
}

}  // namespace kvaro::plan
