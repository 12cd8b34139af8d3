#pragma once
// Building a mission's admission settings and, from them, the context every
// attempt is judged against. The engine-side attempt builder and the browser
// session both build their contexts here, so the same conversions, reference,
// reserve, limits and preferences apply on both sides. Pure: no I/O, no clock,
// no lock.
#include <cstdint>
#include <optional>

#include "core/admission/admission_settings.hpp"
#include "core/admission/admission_sources.hpp"
#include "core/admission/plan_admission.hpp"

namespace kvaro {

// How many Original recovery levels a mission may use: the smaller of the
// request and the mode's limit (CONTINUOUS_MAX_ORIGINAL_RECOVERIES in continuous
// mode, else MAX_ORIGINAL_RECOVERIES). No lower bound.
std::int64_t effective_original_recoveries(std::int64_t recoveries, bool continuous);

struct FreezeOptions {
  std::int64_t original_recoveries = 0;    // requested; limited by the mode
  std::optional<Decimal> stop_loss{};      // absolute amount
  std::optional<Decimal> stop_loss_pct{};  // fraction of the reference bankroll
  BaseUnits base_units{};                  // empty: the default units
  bool continuous = false;
};

// A browser mission's settings, frozen from the configuration at its start (and
// the confirmation preview's): the caps and plans of configured_policy, the
// configuration's percentage caps (PERCENT_CAPS when it has none), override
// (none when it has none) and reserve (0 when it has none), all as private
// copies that later changes of the configuration never reach. No daily budget,
// no profit-lock floor, unproven balance evidence. configured_policy's errors
// reach the caller.
AdmissionSettings freeze_admission_settings(const AdmissionConfig& config, const FreezeOptions& options = {});

// The settings of an engine without a browser session, rebuilt for every
// attempt: the memoised default caps of the engine's current units (also as the
// plans), PERCENT_CAPS, no override, reserve 0, the Original's max level limited
// by the mode, the engine's stop-loss fraction as the exact decimal of its text
// (0.1 stays 0.1) and its continuous preference. Call it under the engine's lock
// when the result must match the engine's state.
AdmissionSettings standalone_settings(const AdmissionEngine& manager);

struct ContextInputs {
  // The stop-loss reference bankroll; no value when none is fixed yet.
  SettingValue reference{};
  // The session's realised profit so far.
  SettingValue profit = std::int64_t{0};
  bool exposure_in_progress = false;
  bool recovery_verified = true;
  bool balance_current = true;
};

// The context of one attempt. `reference` and `profit` enter through their
// shortest decimal text (a floating-point 0.1 is exactly 0.1). The stop-loss is
// the settings' stop-loss, or reference x stop_loss_pct rounded up to the cent
// when a reference is given (the smaller of the two when both exist); the
// settled loss is the loss so far, never negative; the daily remaining is the
// daily budget plus the profit, the lock remaining the profit minus the floor.
// `consent` keeps its default. The balance evidence is not read here: callers
// weigh it before they admit. Throws DecimalInvalidOperation when the reference
// or the profit is no number (a truth value, an unreadable text), and the
// decimal errors of a non-finite reference or profit: no context is returned.
AdmissionContext build_admission_context(const AdmissionSettings& settings, std::optional<Decimal> balance,
                                         const ContextInputs& inputs = {});

// The two steps of that build, for a caller that keeps the stop-loss while
// only the profit or the balance change: the stop-loss of `reference` (with
// the reference's errors), then the context with that stop-loss (with the
// profit's errors; `inputs.reference` is not read again).
std::optional<Decimal> admission_stop_loss(const AdmissionSettings& settings, const SettingValue& reference);
AdmissionContext build_admission_context(const AdmissionSettings& settings, std::optional<Decimal> balance,
                                         const ContextInputs& inputs, std::optional<Decimal> stop_loss);

// What admit_authorized reads of build_admission_context(settings, balance,
// inputs, stop_loss), in whole cents, worked out without building the
// context: the balance, the reserve, the settled loss and the stop-loss as
// amounts, the budgets from the profit. No value when any amount it reads is
// not whole cents (see whole_cents) or is no amount where one is needed, or
// when the profit is no integer or floating-point number; such attempts take
// the decimal context.
std::optional<CentContext> cent_context(const AdmissionSettings& settings, const Decimal& balance,
                                        const ContextInputs& inputs, const std::optional<Decimal>& stop_loss);

// That context in its parts, for a caller that keeps each part while its
// source stays the same. What it reads of the settings (no value when the
// reserve is no amount or a budget is not whole cents):
struct CentSettings {
  std::int64_t reserve = 0;
  std::optional<std::int64_t> daily_budget;
  std::optional<std::int64_t> lock_floor;
  bool continuous = false;
};
std::optional<CentSettings> cent_settings(const AdmissionSettings& settings);
// The profit's cents (an integer or a floating-point number that is whole cents).
std::optional<std::int64_t> profit_cents(const SettingValue& profit);
// The context of the parts: the balance and the stop-loss as amount_cents
// gives them (no stop-loss: none).
CentContext cent_context(const CentSettings& settings, std::int64_t balance, std::int64_t profit,
                         std::optional<std::int64_t> stop_loss);

}  // namespace kvaro
