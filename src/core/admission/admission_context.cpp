#include "core/admission/admission_context.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/admission/exact_amounts.hpp"
#include "core/admission/strategy_policy.hpp"

namespace kvaro {

std::int64_t effective_original_recoveries(std::int64_t recoveries, bool continuous) {
  return std::min(recoveries, continuous ? CONTINUOUS_MAX_ORIGINAL_RECOVERIES : MAX_ORIGINAL_RECOVERIES);
}

AdmissionSettings freeze_admission_settings(const AdmissionConfig& config, const FreezeOptions& options) {
  ConfiguredPolicy policy = configured_policy(config, options.base_units);
  return AdmissionSettings({
      .strategy_level_caps = std::make_shared<const CapsTable>(std::move(policy.caps)),
      .percent_caps = config.strategy_percent_caps ? std::make_shared<const PercentCaps>(*config.strategy_percent_caps)
                                                   : PERCENT_CAPS(),
      .cap_override = config.real_bet_caps_override.value_or(CapEntry{}),
      .reserve = config.bankroll_reserve.value_or(SettingValue{std::int64_t{0}}),
      .original_recoveries = effective_original_recoveries(options.original_recoveries, options.continuous),
      .stop_loss = options.stop_loss,
      .stop_loss_pct = options.stop_loss_pct,
      .strategy_level_plans = std::make_shared<const CapsTable>(std::move(policy.plans)),
      .base_units = options.base_units,
      .continuous = options.continuous,
  });
}

AdmissionSettings standalone_settings(const AdmissionEngine& manager) {
  const bool continuous = manager.continuous_live();
  const CapsTablePtr caps = configured_strategy_level_caps(configured_units(manager));
  return AdmissionSettings({
      .strategy_level_caps = caps,
      .percent_caps = PERCENT_CAPS(),
      .original_recoveries = effective_original_recoveries(manager.original_max_level(), continuous),
      .stop_loss_pct = Decimal::from_double(manager.stop_loss_pct()),
      .strategy_level_plans = caps,
      .continuous = continuous,
  });
}

AdmissionContext build_admission_context(const AdmissionSettings& settings, std::optional<Decimal> balance,
                                         const ContextInputs& inputs) {
  return build_admission_context(settings, balance, inputs, admission_stop_loss(settings, inputs.reference));
}

std::optional<Decimal> admission_stop_loss(const AdmissionSettings& settings, const SettingValue& reference_value) {
  const bool has_reference = !std::holds_alternative<std::monostate>(reference_value);
  std::optional<Decimal> stop_loss = settings->stop_loss;
  if (has_reference && settings->stop_loss_pct) {
    // Only the rounding up to the cent is meant; a product or a cent value
    // beyond the context's digits leaves a stop-loss no attempt can pass.
    const Decimal reference = decimal_of_text(reference_value);
    const std::optional<Decimal> product = exact_product(reference, *settings->stop_loss_pct);
    Decimal proposed = Decimal::nan();
    if (product && !product->is_finite()) {
      proposed = product->quantize_exponent(-2, ROUND_CEILING);  // throws: no context
    } else if (product) {
      try {
        proposed = product->quantize_exponent(-2, ROUND_CEILING);
      } catch (const DecimalInvalidOperation&) {
        proposed = Decimal::nan();
      }
    }
    if (proposed.is_nan() || (stop_loss && stop_loss->is_nan()))
      stop_loss = Decimal::nan();
    else
      stop_loss = stop_loss ? py_min(*stop_loss, proposed) : proposed;
  }
  return stop_loss;
}

AdmissionContext build_admission_context(const AdmissionSettings& settings, std::optional<Decimal> balance,
                                         const ContextInputs& inputs, std::optional<Decimal> stop_loss) {
  const Decimal profit = decimal_of_text(inputs.profit);
  const Decimal loss = -profit;
  const Decimal settled_loss = loss > Decimal(0) ? loss : Decimal(0);

  // A budget the context would round is no budget: NaN refuses every attempt.
  auto exact_or_nan = [](const std::optional<Decimal>& value) { return value ? *value : Decimal::nan(); };
  std::optional<Decimal> daily_remaining;
  if (settings->daily_loss_budget) daily_remaining = exact_or_nan(exact_sum(*settings->daily_loss_budget, profit));
  std::optional<Decimal> lock_remaining;
  if (settings->profit_lock_floor)
    lock_remaining = exact_or_nan(exact_difference(profit, *settings->profit_lock_floor));

  return AdmissionContext{
      .balance = balance,
      .policy = settings->strategy_level_caps,
      .reserve = settings->reserve,
      .settled_loss = settled_loss,
      .stop_loss = stop_loss,
      .exposure_in_progress = inputs.exposure_in_progress,
      .original_recoveries = settings->original_recoveries,
      .recovery_verified = inputs.recovery_verified,
      .cap_override = settings->cap_override,
      .balance_current = inputs.balance_current,
      .percent_caps = settings->percent_caps,
      .daily_remaining = daily_remaining,
      .lock_remaining = lock_remaining,
      .continuous = settings->continuous,
  };
}

std::optional<CentSettings> cent_settings(const AdmissionSettings& settings) {
  CentSettings c;
  const std::optional<Decimal> reserve = money(settings->reserve);
  const std::optional<std::int64_t> reserve_cents = reserve ? amount_cents(*reserve) : std::nullopt;
  if (!reserve_cents) return std::nullopt;
  c.reserve = *reserve_cents;
  if (settings->daily_loss_budget && !(c.daily_budget = whole_cents(*settings->daily_loss_budget))) return std::nullopt;
  if (settings->profit_lock_floor && !(c.lock_floor = whole_cents(*settings->profit_lock_floor))) return std::nullopt;
  c.continuous = settings->continuous;
  return c;
}

CentContext cent_context(const CentSettings& settings, std::int64_t balance, std::int64_t profit,
                         std::optional<std::int64_t> stop_loss) {
  // The decimal sum of two whole-cent amounts is exact: it is this very value.
  CentContext c;
  c.balance = balance;
  c.reserve = settings.reserve;
  c.settled_loss = profit < 0 ? -profit : 0;
  c.stop_loss = stop_loss;
  if (settings.daily_budget) c.daily_remaining = *settings.daily_budget + profit;
  if (settings.lock_floor) c.lock_remaining = profit - *settings.lock_floor;
  c.continuous = settings.continuous;
  return c;
}

std::optional<std::int64_t> profit_cents(const SettingValue& profit) {
  if (const double* d = std::get_if<double>(&profit)) return double_cents(*d);
  if (const std::int64_t* i = std::get_if<std::int64_t>(&profit)) return whole_cents(Decimal(*i));
  return std::nullopt;
}

std::optional<CentContext> cent_context(const AdmissionSettings& settings, const Decimal& balance,
                                        const ContextInputs& inputs, const std::optional<Decimal>& stop_loss) {
  const std::optional<CentSettings> fixed = cent_settings(settings);
  const std::optional<std::int64_t> balance_cents = amount_cents(balance);
  const std::optional<std::int64_t> profit = profit_cents(inputs.profit);
  if (!fixed || !balance_cents || !profit) return std::nullopt;
  std::optional<std::int64_t> stop_loss_cents;
  if (stop_loss && !(stop_loss_cents = amount_cents(*stop_loss))) return std::nullopt;
  return cent_context(*fixed, *balance_cents, *profit, stop_loss_cents);
}

}  // namespace kvaro
