#pragma once
// The attempt admission policy: whether one whole bet attempt may go ahead.
//
// Pure: no file, database or network, no ledger reservation, no token, no click,
// no lock, no state. It reads an attempt (a plan) and what it is judged against
// (AdmissionContext) and answers an AdmissionDecision: admitted whole with the
// caps granted, or refused with a reason code. It never lowers a stake so that
// an attempt fits, and it fails closed: an amount, cap, reserve or balance that
// cannot be read as a valid amount refuses the attempt. Refusals are returned,
// never thrown. Any thread may call it, also while holding its own locks (the
// engine calls it under the engine's lock).
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/admission/attempt_policy.hpp"
#include "core/admission/setting_value.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "util/refusal_code.hpp"

namespace kvaro {

// The highest number of Original recovery levels continuous mode accepts.
inline constexpr std::int64_t CONTINUOUS_MAX_ORIGINAL_RECOVERIES = 2;

// Reason codes, in the order admit_attempt can reach them; an admitted verdict
// carries "admitted".
inline constexpr RefusalCode REASON_ADMITTED = RefusalCode::admitted;
inline constexpr RefusalCode REASON_EXPOSURE_IN_PROGRESS = RefusalCode::exposure_in_progress;
inline constexpr RefusalCode REASON_BALANCE_UNKNOWN = RefusalCode::balance_unknown;
inline constexpr RefusalCode REASON_LEVEL_NOT_AUTHORIZED = RefusalCode::strategy_level_not_authorized;
inline constexpr RefusalCode REASON_LEVEL_CAP_EXCEEDED = RefusalCode::strategy_level_cap_exceeded;
// The two limits an admission refuses under are stop reasons of the same name.
inline constexpr RefusalCode REASON_DAILY_LOSS_CAP = RefusalCode::daily_loss_cap;
inline constexpr RefusalCode REASON_PROFIT_LOCK = RefusalCode::profit_lock;
inline constexpr RefusalCode REASON_PLAN_NOT_COMPOSABLE = RefusalCode::plan_not_composable;
inline constexpr RefusalCode REASON_RESERVE_INVALID = RefusalCode::reserve_invalid;
inline constexpr RefusalCode REASON_BALANCE_BELOW_PLAN = RefusalCode::balance_below_plan;
inline constexpr RefusalCode REASON_SESSION_LOSS_BUDGET = RefusalCode::session_loss_budget_exceeded;

// One whole bet attempt, as the engine builds it. Nothing is checked on
// construction; values are judged when the attempt is admitted. Immutable: the
// engine derives a copy with `composable` set from the table's chips.
struct AttemptPlan {
  const StrategyKey strategy;
  const std::int64_t level;  // 0 base stake, 1 and up recovery levels
  const Decimal amount_per_target;
  const Decimal total_amount;  // all targets together
  const std::int64_t target_count;
  const bool composable = true;  // the stake can be made up from the table's chips

  AttemptPlan with_composable(bool value) const {
    return {strategy, level, amount_per_target, total_amount, target_count, value};
  }
  friend bool operator==(const AttemptPlan&, const AttemptPlan&) = default;
};

// What admission reads of a plan. Built implicitly from an AttemptPlan or from
// the browser side's compiled plan, which has `semantic_targets` instead of
// `target_count` (its count is their number), may leave `level` without a value
// (level 0) and has no `composable` (it counts as composable). A plan with
// neither count nor targets has a count of 0. The plan must outlive the view.
struct PlanView {
  StrategyKey strategy;
  std::int64_t level = 0;
  Decimal amount_per_target;
  Decimal total_amount;
  std::int64_t target_count = 0;
  bool composable = true;

  template <class Plan>
  requires(!std::same_as<Plan, PlanView>) PlanView(const Plan& plan)  // NOLINT: implicit on purpose, see above
      : strategy(plan.strategy), amount_per_target(plan.amount_per_target), total_amount(plan.total_amount) {
    if constexpr (requires { plan.level.value_or(0); })
      level = plan.level.value_or(0);
    else
      level = plan.level;
    if constexpr (requires { plan.target_count; })
      target_count = plan.target_count;
    else if constexpr (requires { plan.semantic_targets.size(); })
      target_count = static_cast<std::int64_t>(plan.semantic_targets.size());
    if constexpr (requires { plan.composable; }) composable = plan.composable;
  }
};

// What one attempt is judged against, built afresh for every attempt by
// build_admission_context. Immutable. A context that leaves `balance` or `policy`
// unset refuses every attempt.
struct AdmissionContext {
  // The table balance admission may rely on. Known only when finite and not
  // negative; no value is unknown.
  const std::optional<Decimal> balance{};
  // Stake caps per (strategy, level): (cap per target, cap of the whole attempt).
  const CapsTablePtr policy{};
  // The bankroll reserve an attempt must leave untouched; as the settings hold
  // it, so it may be unusable (then liquidity refuses reserve_invalid).
  const SettingValue reserve = std::int64_t{0};
  // The session's realised loss so far; 0 while in profit.
  const Decimal settled_loss{};
  // The session's loss limit; no value means no limit.
  const std::optional<Decimal> stop_loss{};
  // An earlier attempt is still in progress (its exposure is not settled).
  const bool exposure_in_progress = false;
  // How many Original recovery levels the mission allows.
  const std::int64_t original_recoveries = 0;
  // The loss an Original recovery attempt follows has been verified.
  const bool recovery_verified = false;
  // While false the authority refuses every attempt.
  const bool consent = true;
  // Explicit caps (per target, whole attempt) narrowing `policy`; no value when
  // none. As configured, so possibly malformed (which refuses).
  const CapEntry cap_override{};
  // `balance` was read for the current spin.
  const bool balance_current = true;
  // Per (strategy, level), the fraction of the balance capping the attempt.
  const PercentCapsPtr percent_caps = PERCENT_CAPS();
  // What may still be lost today before the daily loss cap; no value: no cap.
  const std::optional<Decimal> daily_remaining{};
  // How far the profit may still fall before the locked floor; no value: no lock.
  const std::optional<Decimal> lock_remaining{};
  // Continuous mode: the continuous authority applies and the daily, lock and
  // session loss budgets are not checked.
  const bool continuous = false;
};

// The verdict. Every refusal has `admitted` false, its reason code, the context's
// reserve unchanged and no caps.
struct AdmissionDecision {
  const bool admitted;
  const RefusalCode reason;  // REASON_ADMITTED or the refusal
  const SettingValue reserve = std::int64_t{0};
  // The caps the attempt was admitted under; empty in refusals and in
  // assess_liquidity's verdicts.
  const std::optional<CapPair> caps{};
  friend bool operator==(const AdmissionDecision&, const AdmissionDecision&) = default;
};

// The complete admission of one attempt, checks in this order (the first refusal
// decides): exposure in progress, balance known and current, the strategy-level
// authority, then outside continuous mode the daily loss budget and the profit
// lock (total strictly above the budget refuses), composability, liquidity, and
// outside continuous mode the session loss budget (settled loss plus total
// strictly above the stop loss refuses). Admitted, it returns the authority's
// decision unchanged, caps included.
AdmissionDecision admit_attempt(const PlanView& plan, const AdmissionContext& context);

// admit_attempt in its two halves, for a caller that keeps the authority's
// verdict while what the authority reads stays the same: the refusal of the
// checks before the authority (no value when they pass), then, for an
// `authority` that is authorize_attempt(plan, context) and admitted, the
// checks after it.
std::optional<AdmissionDecision> refusal_before_authority(const AdmissionContext& context);
AdmissionDecision admit_authorized(const PlanView& plan, const AdmissionContext& context,
                                   const AdmissionDecision& authority);

// What admit_authorized reads of a context, in whole cents (see whole_cents),
// for the common case where every amount it reads is one.
struct CentContext {
  std::int64_t balance = 0;               // known, not negative
  std::int64_t reserve = 0;               // a valid reserve
  std::int64_t settled_loss = 0;          // not negative
  std::optional<std::int64_t> stop_loss;  // not negative
  std::optional<std::int64_t> daily_remaining;
  std::optional<std::int64_t> lock_remaining;
  bool continuous = false;
};
// admit_authorized's refusal code for a plan whose total is `total` cents
// (above zero), judged on `context` as cent_context gave it: the same code
// admit_authorized returns, no value when it keeps the authority's verdict.
std::optional<RefusalCode> cent_refusal(std::int64_t total, bool composable, const CentContext& context);

// The cash check of the whole attempt: total plus reserve must not exceed the
// known balance. Refuses balance_unknown, reserve_invalid or
// balance_below_plan; the verdict never carries caps.
AdmissionDecision assess_liquidity(const PlanView& plan, const AdmissionContext& context);

// The strategy-level authority: whether the plan's strategy may bet at its level
// in this mission and whether its amounts stay inside the level's envelope.
// Ordinary mode: the Original level ceiling, the policy entry narrowed by the
// cap override, amount x count == total, Original recovery verification and,
// for ardelo and rerive, a ceiling of a fraction of the known balance; admitted
// with the narrowed envelope as caps. Continuous mode: levels up to 1 (Original
// up to `original_recoveries`, at most 2), no envelope and no percentage; the
// override can only refuse; admitted with the plan's own amounts as caps.
// Refuses strategy_level_not_authorized or strategy_level_cap_exceeded.
AdmissionDecision authorize_attempt(const PlanView& plan, const AdmissionContext& context);
// The ordinary authority's last check: an ardelo or rerive plan's total within
// the fraction `percent_caps` gives its level of a known balance (a balance
// that is no amount sets no ceiling; a level without a fraction fails). True
// for the other strategies. The total is read as the authority admitted it.
bool within_balance_ceiling(const PlanView& plan, const PercentCapsPtr& percent_caps,
                            const std::optional<Decimal>& balance);

}  // namespace kvaro
