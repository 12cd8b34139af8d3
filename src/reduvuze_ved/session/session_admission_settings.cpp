// The admission settings of a mission (frozen at its start, only tightened by
// later configuration changes, overlaid with the live limits) and the cap
// queries.
#include "core/admission/admission_context.hpp"
#include "core/admission/settings_restriction.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {

AdmissionSettings SingleTableSession::freeze_admission_settings(const std::optional<Decimal>& stop_loss,
                                                                std::int64_t recoveries) const {
  AnnotatedRecursiveLock lock(mutex_);
  return freeze_locked(stop_loss, recoveries);
}

AdmissionSettings SingleTableSession::freeze_locked(const std::optional<Decimal>& stop_loss,
                                                    std::int64_t recoveries) const {
  return kvaro::freeze_admission_settings(config_.admission_config(), {.original_recoveries = recoveries,
                                                                       .stop_loss = stop_loss,
                                                                       .stop_loss_pct = references_.stop_pct(),
                                                                       .continuous = mission_.continuous()});
}

AdmissionSettings SingleTableSession::preview_mission_settings(const std::optional<BaseUnits>& base_units,
                                                               std::int64_t original_recoveries,
                                                               const MissionValue& stop_loss_pct,
                                                               bool continuous) const {
  // The fraction enters through its decimal text; one without a text form is refused.
  const Decimal pct = decimal_of_text(stop_loss_pct);
  return kvaro::freeze_admission_settings(config_.admission_config(), {.original_recoveries = original_recoveries,
                                                                       .stop_loss_pct = pct,
                                                                       .base_units = base_units.value_or(BaseUnits{}),
                                                                       .continuous = continuous});
}

BalanceEvidence SingleTableSession::admission_balance_evidence() const { return balance_.evidence(); }

AdmissionSettings SingleTableSession::admission_settings() const {
  std::optional<AdmissionSettings> frozen;
  AdmissionSettingsFields live;
  {
    AnnotatedRecursiveLock lock(mutex_);
    frozen = mission_.frozen_settings();
    live.stop_loss = limits_.stop_loss();
    live.stop_loss_pct = references_.stop_pct();
    live.daily_loss_budget = limits_.daily_loss_budget();
    live.balance_evidence = balance_.evidence();
    live.profit_lock_floor = limits_.active_lock_floor();
  }
  if (!frozen) frozen = kvaro::freeze_admission_settings(config_.admission_config());
  return restrict_admission_settings(*frozen, config_.admission_config()).replace([&](AdmissionSettingsFields& f) {
    f.stop_loss = live.stop_loss;
    f.stop_loss_pct = live.stop_loss_pct;
    f.daily_loss_budget = live.daily_loss_budget;
    f.balance_evidence = live.balance_evidence;
    f.profit_lock_floor = live.profit_lock_floor;
  });
}

std::optional<std::pair<Decimal, Decimal>> SingleTableSession::real_bet_caps() const {
  const std::optional<Decimal> per_target = money(SettingValue(config_.real_bet_max_amount), true);
  const std::optional<Decimal> total = money(SettingValue(config_.real_bet_max_total_amount), true);
  if (!per_target || !total) return std::nullopt;
  return std::pair{*per_target, *total};
}

std::optional<std::pair<Decimal, Decimal>> SingleTableSession::real_bet_caps(const PlanView& plan) const {
  if (!real_bet_caps()) return std::nullopt;
  const AdmissionContext context = build_admission_context(admission_settings(), std::nullopt);
  const AdmissionDecision decision = authorize_attempt(plan, context);
  if (!decision.admitted || !decision.caps) return std::nullopt;
  return std::pair{decision.caps->per_target, decision.caps->total};
}

std::optional<std::pair<Decimal, Decimal>> SingleTableSession::original_zero_bet_caps() const {
  const AttemptPlan plan{StrategyKey::original, 0, Decimal(5), Decimal(25), 5};
  return real_bet_caps(PlanView(plan));
}

std::pair<Decimal, Decimal> SingleTableSession::check_per_bet_cap(const PlanView& plan) const {
  const auto caps = real_bet_caps(plan);
  if (!caps || plan.amount_per_target > caps->first || plan.total_amount > caps->second)
    throw SessionError(RefusalCode::strategy_level_cap_exceeded);
  return *caps;
}

}  // namespace kvaro::session
