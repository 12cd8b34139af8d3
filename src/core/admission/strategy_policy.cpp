#include "core/admission/strategy_policy.hpp"

#include <algorithm>
#include <vector>

#include "core/strategies/strategy_keys.hpp"

namespace kvaro {
namespace {

// The engine's priority order: when several strategies are due, the first bets.
constexpr const auto& kPriority = STRATEGY_PRIORITY;

// An entry that reads as exactly two positive amounts.
std::optional<CapPair> read_cap_pair(const std::optional<std::vector<SettingValue>>& items) {
  if (!items || items->size() != 2) return std::nullopt;
  const auto per_target = money((*items)[0], true);
  const auto total = money((*items)[1], true);
  if (!per_target || !total) return std::nullopt;
  return CapPair{*per_target, *total};
}

std::optional<CapPair> read_cap_pair(const CapEntry* entry) {
  return entry != nullptr ? read_cap_pair(sequence_of(*entry)) : std::nullopt;
}

// raw == default as Python compares a configured sequence with the default pair.
bool equals_default(const CapEntry& raw, const CapEntry& standard) {
  const auto* items = std::get_if<std::vector<SettingValue>>(&raw);
  const auto& pair = std::get<std::vector<SettingValue>>(standard);
  return items != nullptr && items->size() == pair.size() &&
         std::equal(items->begin(), items->end(), pair.begin(), numeric_equal);
}

const CapEntry* find_entry(const CapsTablePtr& table, std::string_view name, std::int64_t level) {
  return table ? table->find(name, level) : nullptr;
}

bool level_within_policy(const AdmissionSettings& settings, std::string_view name, std::int64_t level) {
  const auto plan = read_cap_pair(find_entry(settings->strategy_level_plans, name, level));
  const auto allowed = read_cap_pair(find_entry(settings->strategy_level_caps, name, level));
  if (!plan || !allowed) return false;
  if (!(plan->per_target * Decimal(target_count(name)) == plan->total)) return false;
  return !(plan->per_target > allowed->per_target) && !(plan->total > allowed->total);
}

std::string title_of(std::string_view key) {
  std::string title(key);
  if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return title;
}

}  // namespace

BaseUnits configured_units(const AdmissionEngine& manager) {
  BaseUnits units;
  for (StrategyKey key : STREAK_STRATEGIES)
    units.emplace_back(std::string(to_text(key)), manager.base_unit(to_text(key)));
  return units;
}

ConfiguredPolicy configured_policy(const AdmissionConfig& config, const BaseUnits& units) {
  ConfiguredPolicy policy{default_strategy_level_caps(units), {}};
  const CapsTable defaults = default_strategy_level_caps();
  for (const auto& [key, plan] : policy.plans) {
    const CapEntry* found = config.strategy_level_caps.find(key);
    const CapEntry raw = found != nullptr ? *found : CapEntry{};
    if (equals_default(raw, *defaults.find(key))) {
      policy.caps.set(key, plan);  // configured units replace only values left at their defaults
      continue;
    }
    const auto items = sequence_of(raw);
    if (is_none(raw)) {
      policy.caps.set(key, raw);
    } else if (!items) {
      policy.caps.set(key, cap_pair(std::int64_t{0}, std::int64_t{0}));
    } else if (const auto restriction = read_cap_pair(items)) {
      // An explicit restriction lowers the nominal plan, never raises it.
      const auto nominal = read_cap_pair(&plan);
      if (!nominal) throw PolicyTypeError("plano nominal de " + key.strategy + " sem valor positivo para restringir");
      policy.caps.set(key, cap_pair(py_min(nominal->per_target, restriction->per_target),
                                    py_min(nominal->total, restriction->total)));
    } else {
      policy.caps.set(key, raw);
    }
  }
  return policy;
}

std::int64_t target_count(std::string_view name) {
  const std::optional<StrategyKey> key = strategy_key_from_text(name);
  return key ? target_count(*key) : 1;
}

std::optional<CapPair> effective_caps(const AdmissionSettings& settings, std::string_view name, std::int64_t level,
                                      const std::optional<Decimal>& balance) {
  try {
    const CapEntry* raw = find_entry(settings->strategy_level_caps, name, level);
    auto caps = read_cap_pair(raw != nullptr ? sequence_of(*raw) : std::vector<SettingValue>{});
    if (!caps) return std::nullopt;

    if (!is_none(settings->cap_override)) {
      const auto override = sequence_of(settings->cap_override);
      if (!override || override->size() != 2) return std::nullopt;
      Decimal* sides[2] = {&caps->per_target, &caps->total};
      for (std::size_t i = 0; i < 2; ++i) {
        if (std::holds_alternative<std::monostate>((*override)[i])) continue;
        *sides[i] = py_min(*sides[i], money((*override)[i], true).value_or(Decimal(0)));
      }
    }

    const SettingValue* fraction_raw = settings->percent_caps ? settings->percent_caps->find(name, level) : nullptr;
    const auto fraction = fraction_raw != nullptr ? money(*fraction_raw, true) : std::nullopt;
    const auto known_balance = money(balance);
    if (!fraction || !known_balance) return caps;

    const Decimal total = py_min(caps->total, *known_balance * *fraction);
    const Decimal per_target = py_min(caps->per_target, total / Decimal(target_count(name)));
    return CapPair{per_target, total};
  } catch (const DecimalError&) {
    return std::nullopt;
  }
}

void validate_mission_policy(const AdmissionSettings& settings, const std::set<std::string>& active) {
  std::vector<std::string> ordered;
  for (std::string_view key : kPriority)
    if (active.count(std::string(key)) != 0) ordered.emplace_back(key);
  for (const auto& key : active)
    if (std::find(kPriority.begin(), kPriority.end(), key) == kPriority.end()) ordered.push_back(key);

  for (const auto& name : ordered) {
    const std::int64_t highest = names_strategy(name, StrategyKey::original) ? settings->original_recoveries : 1;
    for (std::int64_t level = 0; level <= highest; ++level) {
      if (!level_within_policy(settings, name, level))
        throw MissionPolicyError(title_of(name) + ": configuração fora da política; missão não iniciada.");
    }
  }
}

}  // namespace kvaro
