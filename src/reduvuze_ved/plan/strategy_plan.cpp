#include "reduvuze_ved/plan/strategy_plan.hpp"

#include <algorithm>

#include "readers/frame_text.hpp"
#include "util/bet_path_counters.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"

namespace kvaro::plan {
namespace {

using Json = nlohmann::ordered_json;

const PlanValue kAbsent{};

// Absent and null read alike.
const PlanValue& field(const PlanValue& recommendation, std::string_view key) {
  const PlanValue* value = recommendation.find(key);
  return value == nullptr ? kAbsent : *value;
}

std::optional<std::int64_t> small_int(const PlanValue& value, std::int64_t low, std::int64_t high) {
  const auto* i = value.as<std::int64_t>();
  if (i == nullptr || *i < low || *i > high) return std::nullopt;
  return *i;
}

struct OriginalLevel {
  Decimal per_line;
  Decimal total;
};

const OriginalLevel& original_level(std::int64_t level) {
  static const std::array<OriginalLevel, 3> levels = {
      OriginalLevel{Decimal::from_text("5.00"), Decimal::from_text("25.00")},
      OriginalLevel{Decimal::from_text("30.00"), Decimal::from_text("150.00")},
      OriginalLevel{Decimal::from_text("180.00"), Decimal::from_text("900.00")},
  };
  return levels.at(static_cast<std::size_t>(level));
}

std::vector<std::string> single_target(const PlanValue& recommendation, std::string_view field_name,
                                       std::string_view prefix, std::array<std::string_view, 2> allowed) {
  const auto* text = field(recommendation, field_name).as<std::string>();
  if (text == nullptr || std::find(allowed.begin(), allowed.end(), *text) == allowed.end()) {
    throw StrategyPlanError("invalid_target");
  }
  return {std::string(prefix) + "." + *text};
}

std::vector<std::string> multi_targets(const PlanValue& recommendation, std::string_view field_name,
                                       std::string_view prefix) {
  const auto* items = field(recommendation, field_name).as<PlanValue::List>();
  if (items == nullptr || items->empty() || items->size() > 2) throw StrategyPlanError("invalid_targets");
  std::vector<std::int64_t> numbers;
  for (const PlanValue& item : *items) {
    const auto number = small_int(item, 1, 3);
    if (!number) throw StrategyPlanError("invalid_targets");
    numbers.push_back(*number);
  }
  if (numbers.size() == 2 && numbers[0] == numbers[1]) throw StrategyPlanError("duplicate_targets");
  std::vector<std::string> keys;
  keys.reserve(numbers.size());
  for (const std::int64_t n : numbers) keys.push_back(std::string(prefix) + "." + std::to_string(n));
  return keys;
}

Json to_json(const PlanValue& value, int depth) {
  if (depth > kMaxJsonNesting) throw StrategyPlanError("invalid_plan_contract");
  return std::visit(
      [depth](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PlanValue::Null>) {
          return Json(nullptr);
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                             std::is_same_v<T, std::string>) {
          return Json(v);
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(v)) throw StrategyPlanError("invalid_plan_contract");
          return Json(v);
        } else if constexpr (std::is_same_v<T, PlanValue::List>) {
          Json out = Json::array();
          for (const PlanValue& item : v) out.push_back(to_json(item, depth + 1));
          return out;
        } else if constexpr (std::is_same_v<T, PlanValue::Map>) {
          Json out = Json::object();
          for (const auto& [key, item] : v) out[key] = to_json(item, depth + 1);
          return out;
        } else {
          // A Decimal or a set: JSON has no form for either.
          throw StrategyPlanError("invalid_plan_contract");
        }
      },
      value.variant());
}

PlanValue text_list(const std::vector<std::string>& texts) {
  PlanValue::List out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.emplace_back(text);
  return PlanValue(std::move(out));
}

}  // namespace

namespace detail {

Decimal money(const PlanValue& value, const std::string& label) {
  Decimal number;
  if (const auto* i = value.as<std::int64_t>()) {
    number = Decimal(*i);
  } else if (const auto* f = value.as<double>()) {
    number = Decimal::from_double(*f);  // through its shortest text: 0.1 is 0.1
  } else if (const auto* d = value.as<Decimal>()) {
    number = *d;
  } else {
    throw StrategyPlanError(label);
  }
  Decimal cents;
  try {
    cents = number.quantize_exponent(-2);
  } catch (const DecimalError&) {
    throw StrategyPlanError(label);  // an infinity, or more than 28 digits once in cents
  }
  if (!number.is_finite() || !cents.is_finite() || number <= Decimal() || !(cents == number)) {
    throw StrategyPlanError(label);
  }
  return cents;
}

std::string money_text(const Decimal& value) { return value.to_fixed(2); }

std::string chip_text(const Decimal& value) {
  unsigned __int128 coefficient = value.coefficient();
  int exponent = value.exponent();
  while (exponent < 0 && coefficient != 0 && coefficient % 10 == 0) {
    coefficient /= 10;
    ++exponent;
  }
  return value.to_fixed(exponent < 0 ? -exponent : 0);
}

std::optional<Decimal> canonical_chip_value(std::string_view text) {
  try {
    const std::optional<Decimal> number = Decimal::parse(text);
    if (!number || !number->is_finite()) return std::nullopt;
    const Decimal cents = number->quantize_exponent(-2);
    if (*number <= Decimal() || !(cents == *number) || chip_text(cents) != text) return std::nullopt;
    return cents;
  } catch (const DecimalError&) {
    return std::nullopt;  // beyond what a chip text can be: not canonical
  }
}

std::string plan_hash(const PlanValue& payload) {
  const Json json = to_json(payload, 0);
  try {
    return canonical_sha256(json);
  } catch (const std::invalid_argument&) {
    throw StrategyPlanError("invalid_plan_contract");
  }
}

PlanValue contract_payload(StrategyKey strategy, const std::optional<std::int64_t>& level, const Decimal& amount,
                           const Decimal& total, const std::vector<std::string>& targets,
                           const std::vector<ChipCount>& chips) {
  PlanValue::List chip_list;
  chip_list.reserve(chips.size());
  for (const auto& [text, count] : chips) chip_list.push_back(PlanValue::list({text, count}));
  return PlanValue::map({
      {"amount_per_target", money_text(amount)},
      {"chip_sequence", PlanValue(std::move(chip_list))},
      {"level", level ? PlanValue(*level) : PlanValue()},
      {"semantic_targets", text_list(targets)},
      {"strategy", std::string(to_text(strategy))},
      {"total_amount", money_text(total)},
  });
}

PlanValue plan_payload(const StrategyExecutionPlan& plan) {
  return PlanValue::map({
      {"capability_map_sha256", plan.capability_map_sha256},
      {"contract_sha256", plan.contract_sha256},
      {"physical_chip_locators", text_list(plan.physical_chip_locators)},
      {"physical_locator_sequence", text_list(plan.physical_locator_sequence)},
      {"physical_target_locators", text_list(plan.physical_target_locators)},
      {"signal_id", plan.signal_id},
  });
}

Contract generic_contract(const PlanValue& recommendation, std::string_view strategy) {
  const std::optional<StrategyKey> key = strategy_key_from_text(strategy);
  if (!key) throw StrategyPlanError("unsupported_strategy");
  return generic_contract(recommendation, *key);
}

Contract generic_contract(const PlanValue& recommendation, StrategyKey key) {
  std::vector<std::string> targets;
  const char* stake_field = "bet_size";
  const char* stake_code = "invalid_bet_size";
  if (key == StrategyKey::divu) {
    targets = single_target(recommendation, "target_color", "color", {"red", "black"});
  } else if (key == StrategyKey::rirudi) {
    targets = single_target(recommendation, "target_block", "range", {"low", "high"});
  } else if (key == StrategyKey::reraza) {
    targets = single_target(recommendation, "target_parity", "parity", {"even", "odd"});
  } else if (key == StrategyKey::ardelo) {
    targets = multi_targets(recommendation, "dozens", "dozen");
    stake_field = "bet_per_dozen";
    stake_code = "invalid_bet_per_dozen";
  } else if (key == StrategyKey::rerive) {
    targets = multi_targets(recommendation, "columns", "column");
    stake_field = "bet_per_column";
    stake_code = "invalid_bet_per_column";
  } else {
    throw StrategyPlanError("unsupported_strategy");
  }
  const Decimal amount = money(field(recommendation, stake_field), stake_code);
  const Decimal total = amount * Decimal(static_cast<std::int64_t>(targets.size()));
  const Decimal supplied = money(field(recommendation, "bet_size"), "invalid_bet_size");
  if (!(supplied == total)) throw StrategyPlanError("inconsistent_bet_size");
  std::optional<std::int64_t> level;
  const PlanValue& level_value = field(recommendation, "level");
  if (!level_value.is_null()) {
    level = small_int(level_value, 0, 2);
    if (!level) throw StrategyPlanError("invalid_strategy_level");
  }
  return {level, amount, total, std::move(targets)};
}

Contract original_contract(const PlanValue& recommendation) {
  const auto level = small_int(field(recommendation, "level"), 0, 2);
  if (!level) throw StrategyPlanError("invalid_original_level");
  // Only an absent key stands for the five streets; a null is refused.
  const PlanValue* streets = recommendation.find("streets");
  if (streets != nullptr) {
    const auto* items = streets->as<PlanValue::List>();
    bool equal = items != nullptr && items->size() == ORIGINAL_STREETS.size();
    for (std::size_t i = 0; equal && i < ORIGINAL_STREETS.size(); ++i) {
      const auto* text = (*items)[i].as<std::string>();
      equal = text != nullptr && *text == ORIGINAL_STREETS[i];
    }
    if (!equal) throw StrategyPlanError("invalid_original_targets");
  }
  const OriginalLevel& stakes = original_level(*level);
  if (!(money(field(recommendation, "per_line"), "invalid_original_per_line") == stakes.per_line)) {
    throw StrategyPlanError("inconsistent_original_per_line");
  }
  if (!(money(field(recommendation, "bet_size"), "invalid_original_total") == stakes.total)) {
    throw StrategyPlanError("inconsistent_original_total");
  }
  return {level, stakes.per_line, stakes.total,
          std::vector<std::string>(ORIGINAL_SEMANTIC_TARGETS.begin(), ORIGINAL_SEMANTIC_TARGETS.end())};
}

std::vector<std::string> click_sequence(const std::vector<std::string>& chip_locators,
                                        const std::vector<ChipCount>& chips,
                                        const std::vector<std::string>& target_locators) {
  std::vector<std::string> sequence;
  for (std::size_t i = 0; i < chip_locators.size() && i < chips.size(); ++i) {
    sequence.push_back(chip_locators[i]);
    for (const std::string& target : target_locators) {
      for (std::int64_t k = 0; k < chips[i].second; ++k) sequence.push_back(target);
    }
  }
  return sequence;
}

PhysicalLocators resolve_physical(const SemanticCapabilityMap& capability_map, const std::vector<std::string>& targets,
                                  const std::vector<ChipCount>& chips) {
  PhysicalLocators out;
  // Every target before any chip: a missing target is named first.
  for (const std::string& key : targets) {
    const auto* target = capability_map.target(key);
    if (target == nullptr) throw StrategyPlanError("missing_target_capability:" + key);
    out.target_locators.push_back(target->locator());
  }
  for (const auto& [text, count] : chips) {
    const providers::SemanticTarget* chip = nullptr;
    try {
      chip = capability_map.chip(Decimal::from_text(text).quantize_exponent(-2));
    } catch (const DecimalError&) {
      chip = nullptr;  // a text that is no amount names no chip
    }
    if (chip == nullptr) throw StrategyPlanError("missing_chip_capability:" + text);
    out.chip_locators.push_back(chip->locator());
  }
  out.sequence = click_sequence(out.chip_locators, chips, out.target_locators);
  return out;
}

}  // namespace detail

StrategyExecutionPlan compile_strategy_plan(const PlanValue& recommendation,
                                            const SemanticCapabilityMap& capability_map) {
  bet_path::count(bet_path::counters().compilations);
  if (!recommendation.is<PlanValue::Map>()) throw StrategyPlanError("invalid_recommendation");
  if (capability_map.recompute_sha256() != capability_map.map_sha256()) {
    throw StrategyPlanError("invalid_capability_map_hash");
  }
  const auto* strategy_text = field(recommendation, "strategy").as<std::string>();
  const std::optional<StrategyKey> strategy =
      strategy_text != nullptr ? strategy_key_from_text(*strategy_text) : std::nullopt;
  if (!strategy) throw StrategyPlanError("unsupported_strategy");
  auto [level, amount, total, targets] = *strategy == StrategyKey::original
                                             ? detail::original_contract(recommendation)
                                             : detail::generic_contract(recommendation, *strategy);
  std::vector<ChipCount> chips = exact_chip_sequence(amount, capability_map);
  detail::PhysicalLocators physical = detail::resolve_physical(capability_map, targets, chips);
  std::string contract = detail::plan_hash(detail::contract_payload(*strategy, level, amount, total, targets, chips));

  std::string signal_id;
  const PlanValue& given = field(recommendation, "signal_id");
  if (given.is_null()) {
    signal_id = "compiled:" + contract.substr(0, 32);
  } else {
    const auto* text = given.as<std::string>();
    if (text == nullptr || !providers::is_opaque_id(*text)) {
      throw StrategyPlanError("invalid_signal_id");
    }
    signal_id = *text;
  }

  StrategyExecutionPlan plan{
      .signal_id = std::move(signal_id),
      .strategy = *strategy,
      .level = level,
      .amount_per_target = amount,
      .total_amount = total,
      .semantic_targets = std::move(targets),
      .chip_sequence = std::move(chips),
      .physical_chip_locators = std::move(physical.chip_locators),
      .physical_target_locators = std::move(physical.target_locators),
      .physical_locator_sequence = std::move(physical.sequence),
      .capability_map_sha256 = capability_map.map_sha256(),
      .contract_sha256 = std::move(contract),
      .plan_sha256 = "",
  };
  plan.plan_sha256 = detail::plan_hash(detail::plan_payload(plan));
  return plan;
}

StrategyPlanCompiler::StrategyPlanCompiler(std::shared_ptr<const SemanticCapabilityMap> capability_map)
    : capability_map_(std::move(capability_map)) {
  if (capability_map_ == nullptr) throw StrategyPlanError("invalid_capability_map");
}

StrategyExecutionPlan StrategyPlanCompiler::compile(const PlanValue& recommendation) const {
  return compile_strategy_plan(recommendation, *capability_map_);
}

std::set<std::string> unsupported_strategies(const std::vector<std::string>& strategies) {
  std::set<std::string> out;
  for (const std::string& name : strategies) {
    std::string lowered = lower_text(name);
    if (!is_supported_strategy(lowered)) out.insert(std::move(lowered));
  }
  return out;
}

std::vector<std::string> repeated_target_locators(const StrategyExecutionPlan& plan) {
  const std::set<std::string> targets(plan.physical_target_locators.begin(), plan.physical_target_locators.end());
  std::set<std::string> seen;
  std::set<std::string> repeated;
  for (const std::string& locator : plan.physical_locator_sequence) {
    if (targets.count(locator) == 0) continue;
    if (!seen.insert(locator).second) repeated.insert(locator);
  }
  return {repeated.begin(), repeated.end()};
}

}  // namespace kvaro::plan
