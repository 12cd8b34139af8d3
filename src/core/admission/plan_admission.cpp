#include "core/admission/plan_admission.hpp"

#include <algorithm>
#include <array>

#include "core/admission/exact_amounts.hpp"
#include "core/strategies/strategy_keys.hpp"

namespace kvaro {
namespace {

AdmissionDecision refuse(RefusalCode reason, const AdmissionContext& context) {
  return {false, reason, context.reserve, std::nullopt};
}

AdmissionDecision admit(const AdmissionContext& context, const CapPair& caps) {
  return {true, REASON_ADMITTED, context.reserve, caps};
}

// The plan's amounts when both are finite amounts above zero and consistent with
// its target count (amount x count == total, exactly: 2.50 x 4 matches 10.00).
std::optional<CapPair> consistent_amounts(const PlanView& plan) {
  const auto amount = money(plan.amount_per_target, true);
  const auto total = money(plan.total_amount, true);
  if (!amount || !total || plan.target_count < 1) return std::nullopt;
  // A product the context would round is no proof of consistency.
  const std::optional<Decimal> product = exact_product(*amount, Decimal(plan.target_count));
  if (!product || !(*product == *total)) return std::nullopt;
  return CapPair{*amount, *total};
}

// The explicit cap override read entry by entry: an entry of no value stays no
// value (no ceiling on that side), every other one must be a positive amount.
struct Override {
  enum class Status { absent, not_a_sequence, malformed, usable } status;
  std::array<std::optional<Decimal>, 2> caps{};
};

// The items of an entry read as a sequence (as sequence_of reads it): a stored
// sequence in place, a text spelled out into `spelled`; null when it is none.
const std::vector<SettingValue>* items_of(const CapEntry& entry, std::optional<std::vector<SettingValue>>& spelled) {
  if (const auto* items = std::get_if<std::vector<SettingValue>>(&entry)) return items;
  spelled = sequence_of(entry);
  return spelled ? &*spelled : nullptr;
}

Override read_override(const CapEntry& raw) {
  using Status = Override::Status;
  if (is_none(raw)) return {Status::absent};
  std::optional<std::vector<SettingValue>> spelled;
  const std::vector<SettingValue>* items = items_of(raw, spelled);
  if (!items) return {Status::not_a_sequence};
  if (items->size() != 2) return {Status::malformed};
  Override result{Status::usable};
  for (std::size_t i = 0; i < 2; ++i) {
    if (std::holds_alternative<std::monostate>((*items)[i])) continue;
    result.caps[i] = money((*items)[i], true);
    if (!result.caps[i]) return {Status::malformed};
  }
  return result;
}

bool exceeds(const Decimal& amount, const std::optional<Decimal>& ceiling) { return ceiling && amount > *ceiling; }

bool unverified_original_recovery(const PlanView& plan, std::int64_t level, const AdmissionContext& context) {
  return plan.strategy == StrategyKey::original && level >= 1 && !context.recovery_verified;
}

AdmissionDecision authorize_continuous(const PlanView& plan, const AdmissionContext& context) {
  const std::int64_t level = plan.level;
  const std::int64_t limit = plan.strategy == StrategyKey::original ? context.original_recoveries : 1;
  if (level < 0 || !context.consent || limit < 0 || limit > CONTINUOUS_MAX_ORIGINAL_RECOVERIES || level > limit)
    return refuse(REASON_LEVEL_NOT_AUTHORIZED, context);

  const auto amounts = consistent_amounts(plan);
  if (!amounts) return refuse(REASON_LEVEL_CAP_EXCEEDED, context);

  const Override override = read_override(context.cap_override);
  if (override.status == Override::Status::not_a_sequence || override.status == Override::Status::malformed)
    return refuse(REASON_LEVEL_CAP_EXCEEDED, context);
  if (exceeds(amounts->per_target, override.caps[0]) || exceeds(amounts->total, override.caps[1]))
    return refuse(REASON_LEVEL_CAP_EXCEEDED, context);

  if (unverified_original_recovery(plan, level, context)) return refuse(REASON_LEVEL_NOT_AUTHORIZED, context);
  return admit(context, *amounts);
}

}  // namespace

AdmissionDecision authorize_attempt(const PlanView& plan, const AdmissionContext& context) {
  if (context.continuous) return authorize_continuous(plan, context);

  const std::int64_t level = plan.level;
  if (level < 0 || !context.consent) return refuse(REASON_LEVEL_NOT_AUTHORIZED, context);
  if (plan.strategy == StrategyKey::original) {
    const std::int64_t recoveries = context.original_recoveries;
    if (recoveries < 0 || recoveries > 2 || level > std::min(recoveries, MAX_ORIGINAL_RECOVERIES))
      return refuse(REASON_LEVEL_NOT_AUTHORIZED, context);
  }

  // The envelope: the policy entry of the level, narrowed by the override. A
  // missing entry, or an entry or override that is no sequence, means the level
  // is not authorised; a malformed one that its caps are exceeded.
  const CapEntry* entry = context.policy ? context.policy->find(to_text(plan.strategy), level) : nullptr;
  std::optional<std::vector<SettingValue>> spelled;
  const std::vector<SettingValue>* items = entry != nullptr ? items_of(*entry, spelled) : nullptr;
  if (!items) return refuse(REASON_LEVEL_NOT_AUTHORIZED, context);
  if (items->size() != 2) return refuse(REASON_LEVEL_CAP_EXCEEDED, context);
  const auto per_target_cap = money((*items)[0], true);
  const auto total_cap = money((*items)[1], true);
  if (!per_target_cap || !total_cap) return refuse(REASON_LEVEL_CAP_EXCEEDED, context);
  CapPair caps{*per_target_cap, *total_cap};

  const Override override = read_override(context.cap_override);
  if (override.status == Override::Status::not_a_sequence) return refuse(REASON_LEVEL_NOT_AUTHORIZED, context);
  if (override.status == Override::Status::malformed) return refuse(REASON_LEVEL_CAP_EXCEEDED, context);
  if (override.caps[0]) caps.per_target = py_min(caps.per_target, *override.caps[0]);
  if (override.caps[1]) caps.total = py_min(caps.total, *override.caps[1]);

  const auto amounts = consistent_amounts(plan);
  if (!amounts || amounts->per_target > caps.per_target || amounts->total > caps.total)
    return refuse(REASON_LEVEL_CAP_EXCEEDED, context);

  if (unverified_original_recovery(plan, level, context)) return refuse(REASON_LEVEL_NOT_AUTHORIZED, context);

  if (!within_balance_ceiling(plan, context.percent_caps, context.balance))
    return refuse(REASON_LEVEL_CAP_EXCEEDED, context);
  return admit(context, caps);
}

bool within_balance_ceiling(const PlanView& plan, const PercentCapsPtr& percent_caps,
                            const std::optional<Decimal>& balance) {
  if (!is_two_target(plan.strategy)) return true;
  const SettingValue* raw = percent_caps ? percent_caps->find(to_text(plan.strategy), plan.level) : nullptr;
  const auto fraction = raw != nullptr ? money(*raw, true) : std::nullopt;
  if (!fraction) return false;
  const auto amount = money(balance);
  if (!amount) return true;
  const std::optional<Decimal> ceiling = exact_product(*amount, *fraction);
  return ceiling && !(plan.total_amount > *ceiling);
}

namespace {

// assess_liquidity's refusal code; no value when the attempt fits.
std::optional<RefusalCode> liquidity_refusal(const PlanView& plan, const AdmissionContext& context) {
  const auto reserve = money(context.reserve);
  const auto balance = money(context.balance);
  if (!balance) return REASON_BALANCE_UNKNOWN;
  if (!reserve) return REASON_RESERVE_INVALID;
  // A total that is not a number cannot be shown to fit: refused, not thrown.
  // Nor can a total whose sum with the reserve the context would round.
  if (plan.total_amount.is_nan()) return REASON_BALANCE_BELOW_PLAN;
  const std::optional<Decimal> needed = exact_sum(plan.total_amount, *reserve);
  if (!needed || needed->is_nan() || *needed > *balance) return REASON_BALANCE_BELOW_PLAN;
  return std::nullopt;
}

}  // namespace

AdmissionDecision assess_liquidity(const PlanView& plan, const AdmissionContext& context) {
  if (const std::optional<RefusalCode> refusal = liquidity_refusal(plan, context)) return refuse(*refusal, context);
  return {true, REASON_ADMITTED, context.reserve, std::nullopt};
}

std::optional<AdmissionDecision> refusal_before_authority(const AdmissionContext& context) {
  if (context.exposure_in_progress) return refuse(REASON_EXPOSURE_IN_PROGRESS, context);
  if (!money(context.balance) || !context.balance_current) return refuse(REASON_BALANCE_UNKNOWN, context);
  return std::nullopt;
}

AdmissionDecision admit_attempt(const PlanView& plan, const AdmissionContext& context) {
  if (std::optional<AdmissionDecision> refusal = refusal_before_authority(context)) return std::move(*refusal);
  AdmissionDecision authority = authorize_attempt(plan, context);
  if (!authority.admitted) return authority;
  return admit_authorized(plan, context, authority);
}

AdmissionDecision admit_authorized(const PlanView& plan, const AdmissionContext& context,
                                   const AdmissionDecision& authority) {
  // The authority admits only finite totals above zero.
  const Decimal total = *money(plan.total_amount, true);

  if (!context.continuous) {
    // A budget that is not a number cannot be shown to hold: it refuses.
    auto breaks = [&](const std::optional<Decimal>& budget) { return budget && (budget->is_nan() || total > *budget); };
    if (breaks(context.daily_remaining)) return refuse(REASON_DAILY_LOSS_CAP, context);
    if (breaks(context.lock_remaining)) return refuse(REASON_PROFIT_LOCK, context);
  }

  if (!plan.composable) return refuse(REASON_PLAN_NOT_COMPOSABLE, context);

  if (const std::optional<RefusalCode> refusal = liquidity_refusal(plan, context)) return refuse(*refusal, context);

  if (context.continuous) return authority;

  if (!money(context.settled_loss)) return refuse(REASON_SESSION_LOSS_BUDGET, context);
  if (context.stop_loss) {
    if (!money(context.stop_loss)) return refuse(REASON_SESSION_LOSS_BUDGET, context);
    const std::optional<Decimal> loss = exact_sum(context.settled_loss, total);
    if (!loss || *loss > *context.stop_loss) return refuse(REASON_SESSION_LOSS_BUDGET, context);
  }
  return authority;
}

std::optional<RefusalCode> cent_refusal(std::int64_t total, bool composable, const CentContext& c) {
  // The steps of admit_authorized; every sum stays exact in 64 bits.
  if (!c.continuous) {
    if (c.daily_remaining && total > *c.daily_remaining) return REASON_DAILY_LOSS_CAP;
    if (c.lock_remaining && total > *c.lock_remaining) return REASON_PROFIT_LOCK;
  }
  if (!composable) return REASON_PLAN_NOT_COMPOSABLE;
  if (total + c.reserve > c.balance) return REASON_BALANCE_BELOW_PLAN;
  if (c.continuous) return std::nullopt;
  if (c.stop_loss && c.settled_loss + total > *c.stop_loss) return REASON_SESSION_LOSS_BUDGET;
  return std::nullopt;
}

}  // namespace kvaro
