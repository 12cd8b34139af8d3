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
  return build_admission_context(settings, std::move(balance), inputs, admission_stop_loss(settings, inputs.reference));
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

namespace {

// Whole cents of an amount admission must be able to use: not negative.
std::optional<std::int64_t> amount_cents(const std::optional<Decimal>& amount) {
  if (!amount) return std::nullopt;
  const std::optional<std::int64_t> cents = whole_cents(*amount);
  if (!cents || *cents < 0) return std::nullopt;
  return cents;
}

// A budget from the profit, in cents, when the setting is whole cents. The
// decimal sum of two whole-cent amounts is exact, so it is this very value.
bool budget_cents(const std::optional<Decimal>& setting, std::int64_t profit, int sign,
                  std::optional<std::int64_t>& out) {
  if (!setting) return true;
  const std::optional<std::int64_t> cents = whole_cents(*setting);
  if (!cents) return false;
  out = sign > 0 ? *cents + profit : profit - *cents;
  return true;
}

}  // namespace

std::optional<CentContext> cent_context(const AdmissionSettings& settings, const Decimal& balance,
                                        const ContextInputs& inputs, const std::optional<Decimal>& stop_loss) {
  std::optional<std::int64_t> profit;
  if (const double* d = std::get_if<double>(&inputs.profit))
    profit = double_cents(*d);
  else if (const std::int64_t* i = std::get_if<std::int64_t>(&inputs.profit))
    profit = whole_cents(Decimal(*i));
  const std::optional<std::int64_t> balance_cents = amount_cents(balance);
  const std::optional<std::int64_t> reserve = amount_cents(money(settings->reserve));
  if (!profit || !balance_cents || !reserve) return std::nullopt;
  CentContext c;
  c.balance = *balance_cents;
  c.reserve = *reserve;
  c.settled_loss = *profit < 0 ? -*profit : 0;
  if (stop_loss && !(c.stop_loss = amount_cents(stop_loss))) return std::nullopt;
  if (!budget_cents(settings->daily_loss_budget, *profit, 1, c.daily_remaining) ||
      !budget_cents(settings->profit_lock_floor, *profit, -1, c.lock_remaining))
    return std::nullopt;
  c.continuous = settings->continuous;
  return c;
}

}  // namespace kvaro
