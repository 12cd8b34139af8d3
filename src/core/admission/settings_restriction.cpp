#include "core/admission/settings_restriction.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/admission/attempt_policy.hpp"
#include "core/admission/strategy_policy.hpp"

namespace kvaro {
namespace {

// One side of a pair read element by element: with `partial` an element of no
// value stays no value (no ceiling); anything else must be a positive amount.
std::optional<std::vector<std::optional<Decimal>>> parse_side(const CapEntry& side, bool partial) {
  const auto items = sequence_of(side);
  if (!items) return std::nullopt;
  std::vector<std::optional<Decimal>> parsed;
  for (const auto& item : *items) {
    if (partial && std::holds_alternative<std::monostate>(item)) {
      parsed.emplace_back();
      continue;
    }
    auto amount = money(item, true);
    if (!amount) return std::nullopt;
    parsed.push_back(amount);
  }
  return parsed;
}

// The stricter of two pairs (`first` the frozen side), element by element; an
// element of no value yields to the other side. (0, 0) when either is unusable.
CapEntry restrict_pair(const CapEntry& first, const CapEntry& second, bool partial = false) {
  const auto a = parse_side(first, partial);
  const auto b = parse_side(second, partial);
  if (!a || !b || a->size() != 2 || b->size() != 2) return cap_pair(std::int64_t{0}, std::int64_t{0});
  std::vector<SettingValue> result;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& x = (*a)[i];
    const auto& y = (*b)[i];
    if (!x && !y)
      result.emplace_back();
    else if (!x)
      result.emplace_back(*y);
    else if (!y)
      result.emplace_back(*x);
    else
      result.emplace_back(py_min(*x, *y));
  }
  return result;
}

}  // namespace

AdmissionSettings restrict_admission_settings(const AdmissionSettings& frozen, const AdmissionConfig& config) {
  if (!config.bankroll_reserve) throw std::invalid_argument("a configuração não tem bankroll_reserve");

  const CapsTable configured = configured_policy(config, frozen->base_units).caps;
  CapsTable caps;
  if (frozen->strategy_level_caps) {
    for (const auto& [key, pair] : *frozen->strategy_level_caps) {
      const CapEntry* other = configured.find(key);
      caps.set(key, restrict_pair(pair, other != nullptr ? *other : cap_pair({}, {})));
    }
  }

  const CapEntry configured_override = config.real_bet_caps_override.value_or(CapEntry{});
  CapEntry cap_override = frozen->cap_override;
  if (is_none(frozen->cap_override))
    cap_override = configured_override;
  else if (!is_none(configured_override))
    cap_override = restrict_pair(frozen->cap_override, configured_override, true);

  const auto frozen_reserve = money(frozen->reserve);
  const auto configured_reserve = money(*config.bankroll_reserve);
  SettingValue reserve;
  if (frozen_reserve && configured_reserve) reserve = py_max(*frozen_reserve, *configured_reserve);

  const PercentCaps& configured_percent =
      config.strategy_percent_caps ? *config.strategy_percent_caps : *PERCENT_CAPS();
  PercentCaps percent;
  if (frozen->percent_caps) {
    for (const auto& [key, fraction] : *frozen->percent_caps) {
      const auto mine = money(fraction, true);
      const SettingValue* other = configured_percent.find(key);
      const auto theirs = other != nullptr ? money(*other, true) : std::nullopt;
      percent.set(key, mine && theirs ? SettingValue(py_min(*mine, *theirs)) : SettingValue{});
    }
  }

  return frozen.replace([&](AdmissionSettingsFields& f) {
    f.strategy_level_caps = std::make_shared<const CapsTable>(std::move(caps));
    f.cap_override = std::move(cap_override);
    f.reserve = std::move(reserve);
    f.percent_caps = std::make_shared<const PercentCaps>(std::move(percent));
  });
}

}  // namespace kvaro
