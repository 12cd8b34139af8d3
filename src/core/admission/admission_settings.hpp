#pragma once
// A mission's admission settings: everything admission needs besides the attempt
// itself. Built by freeze_admission_settings or standalone_settings, narrowed
// during a mission by restrict_admission_settings, read by the mission policy and
// the context builder.
//
// Immutable: the fields are reachable only read-only, and a changed record is
// derived with `replace`, which keeps every other field's very object (the
// shared read-only tables included). Records are shared between threads without
// copying (the browser session binds one into the engine while deriving newer
// ones).
#include <cstdint>
#include <optional>
#include <utility>

#include "core/admission/balance_evidence.hpp"
#include "core/admission/setting_value.hpp"

namespace kvaro {

struct AdmissionSettingsFields {
  // The stake caps (envelopes) admission enforces; the context's `policy`.
  CapsTablePtr strategy_level_caps{};
  // Per (strategy, level), the fraction of the balance capping an attempt.
  PercentCapsPtr percent_caps{};
  // The explicit real-bet cap override (per target, whole attempt) as
  // configured, each element possibly no value; no value when there is none.
  CapEntry cap_override{};
  // The bankroll reserve no attempt may use.
  SettingValue reserve = std::int64_t{0};
  // Original recovery levels the mission may use (already limited).
  std::int64_t original_recoveries = 0;
  // The mission's absolute stop-loss amount.
  std::optional<Decimal> stop_loss{};
  // The stop-loss as a fraction of the reference bankroll (0.1 is 10 %).
  std::optional<Decimal> stop_loss_pct{};
  // The loss the daily loss cap allows this mission, before its own result.
  std::optional<Decimal> daily_loss_budget{};
  // The profit an active profit lock protects; no value while no lock is active.
  std::optional<Decimal> profit_lock_floor{};
  // The mission's nominal plans (what each strategy level would stake).
  CapsTablePtr strategy_level_plans{};
  // The base units the plans and caps were derived from.
  BaseUnits base_units{};
  // The browser session's latest balance evidence.
  BalanceEvidence balance_evidence{};
  bool continuous = false;

  friend bool operator==(const AdmissionSettingsFields&, const AdmissionSettingsFields&) = default;
};

class AdmissionSettings {
 public:
  // AdmissionSettings({.strategy_level_caps = caps, .percent_caps = pct, ...}).
  // The two tables are required: a record without them refuses every attempt.
  explicit AdmissionSettings(AdmissionSettingsFields fields) : fields_(std::move(fields)) {}

  const AdmissionSettingsFields& operator*() const { return fields_; }
  const AdmissionSettingsFields* operator->() const { return &fields_; }

  // A new record equal to this one except for what `change` sets on a copy of
  // the fields: settings.replace([](auto& f) { f.continuous = true; }).
  template <class Change>
  AdmissionSettings replace(Change&& change) const {
    AdmissionSettingsFields fields = fields_;
    std::forward<Change>(change)(fields);
    return AdmissionSettings(std::move(fields));
  }

  friend bool operator==(const AdmissionSettings&, const AdmissionSettings&) = default;

 private:
  AdmissionSettingsFields fields_;
};

}  // namespace kvaro
