// The last gate before a journal arm exists: one compiled plan judged against
// the mission's limits, the balance evidence and the stake policy; the plan's
// loss-recovery lineage; the balance refresh before each strategy selection.
#include "core/admission/admission_context.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/screen/window_checker.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/digest.hpp"

namespace kvaro::session {
namespace {

Decimal up_to_cent(const Decimal& value) { return value.quantize_exponent(-2, ROUND_CEILING); }

SettingValue setting_of(const std::optional<Decimal>& value) { return value ? SettingValue(*value) : SettingValue(); }

}  // namespace

std::string SingleTableSession::account_scope() const {
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::path(config_.storage_dir));
  return "local:" + sha256_hex(unicode_lower(resolved.string()));
}

AttemptLineage SingleTableSession::plan_lineage(const plan::StrategyExecutionPlan& plan) const {
  const std::string scope = account_scope();
  const std::int64_t level = plan.level.value_or(0);
  std::string session, mission, provider, table_id;
  bool has_map = false;
  {
    AnnotatedRecursiveLock lock(mutex_);
    session = session_id_;
    mission = mission_.id();
    if (const std::optional<providers::SemanticCapabilityMap> map = table_.map()) {
      has_map = true;
      provider = map->provider();
      table_id = map->table_id();
    }
  }
  std::string base, parent;
  if (plan.strategy == StrategyKey::original && level != 0) {
    if (!has_map || !journal_) throw SessionError(RefusalCode::journal_unavailable);
    std::optional<LineageRow> row;
    try {
      row = journal_->recovery_parent(scope, mission, provider, table_id, level);
    } catch (const std::exception&) {
      throw SessionError(RefusalCode::journal_unavailable);
    }
    if (!row) throw SessionError(RefusalCode::strategy_level_not_authorized);
    parent = row->attempt_id;
    base = row->base_attempt_id && !row->base_attempt_id->empty() ? *row->base_attempt_id : row->attempt_id;
  }
  return AttemptLineage{scope, session, mission, plan.signal_id, level, base, parent};
}

std::optional<AttemptLineage> SingleTableSession::admission_lineage() const {
  AnnotatedRecursiveLock lock(mutex_);
  return admission_lineage_;
}

std::optional<Decimal> SingleTableSession::admission_reference() const { return references_.reference(); }

std::pair<Decimal, Decimal> SingleTableSession::admit_plan(const plan::StrategyExecutionPlan& plan,
                                                           StrategyManager* engine, const MissionValue& profit,
                                                           const MissionValue& bankroll) {
  const Decimal total = plan.total_amount;
  const std::int64_t level = plan.level.value_or(0);
  {
    AnnotatedRecursiveLock lock(mutex_);
    admission_refusal_reserve_ = Decimal();
    admission_refusal_total_ = total;
  }
  check_consumed_risk(profit);
  require_no_pending();
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (!confirmed_exposure_.empty()) throw SessionError(RefusalCode::exposure_in_progress);
  }
  bool consumed = false;
  try {
    if (!journal_) throw std::runtime_error("no journal");
    consumed = journal_->signal_consumed(account_scope(), plan.signal_id);
  } catch (const std::exception&) {
    throw SessionError(RefusalCode::journal_unavailable);
  }
  if (consumed) throw SessionError(RefusalCode::signal_already_submitted);
  std::optional<StrategyManager::AttemptAdmissionView> engine_view;
  if (engine) engine_view = engine->attempt_admission_view();
  if (engine_view && engine_view->persistence_failed) throw SessionError(RefusalCode::journal_unavailable);

  std::optional<Decimal> available_before;
  {
    AnnotatedRecursiveLock lock(mutex_);
    set_strict_footer(mission_.original_zero() && plan.strategy == StrategyKey::original && level == 0);
    available_before = money(balance_.bankroll());
  }
  std::optional<Decimal> observed = available_before;
  if (!std::holds_alternative<std::monostate>(bankroll)) {
    observed = money(bankroll);
    if (!observed) throw SessionError(RefusalCode::invalid_mission_limits);
  }
  if (!available_before) throw SessionError(RefusalCode::balance_unknown);

  std::optional<Decimal> value = read_original_zero_balance();
  if (value) {
    value = std::min({*value, *observed, *available_before});
    balance_.set_bankroll(*value);
  }
  const AdmissionSettings settings = admission_settings();
  const std::optional<Decimal> reserve = money(settings->reserve);
  if (value && reserve && *value >= total + *reserve) {
    const BalanceEvidence evidence = admission_balance_evidence();
    AnnotatedRecursiveLock lock(mutex_);
    if (!references_.reference()) {
      const std::optional<Decimal> selected = money(evidence.balance());
      const Decimal reference = evidence.proven() && selected && *selected >= total + *reserve ? *selected : *value;
      references_.fix(reference, mission_.original_zero());
      if (const std::optional<Decimal> stop_pct = references_.stop_pct()) {
        const Decimal limit = up_to_cent(reference * *stop_pct);
        limits_.set_stop_loss(settings->stop_loss ? std::min(limit, *settings->stop_loss) : limit);
      } else if (engine_view) {
        const Decimal limit = up_to_cent(reference * Decimal::from_double(engine_view->stop_loss_pct));
        const std::optional<Decimal> current = limits_.stop_loss();
        limits_.set_stop_loss(current ? std::min(limit, *current) : limit);
      }
    }
  }
  std::optional<Decimal> reference;
  Decimal current_profit;
  bool original_zero = false;
  {
    AnnotatedRecursiveLock lock(mutex_);
    reference = references_.reference();
    current_profit = limits_.profit();
    original_zero = mission_.original_zero();
  }
  const AdmissionContext context = build_admission_context(
      admission_settings(), value, {.reference = setting_of(reference), .profit = SettingValue(current_profit)});
  const AdmissionDecision authority = authorize_attempt(plan, context);
  if (!authority.admitted) decline_attempt(plan, engine, authority.reason);
  try {
    AttemptLineage lineage = plan_lineage(plan);
    AnnotatedRecursiveLock lock(mutex_);
    admission_lineage_ = std::move(lineage);
  } catch (const SessionError& refused) {
    decline_attempt(plan, engine, refused.code());
  }
  check_risk(total);
  if (original_zero) {
    if (!value) throw SessionError(RefusalCode::original_zero_waiting_funds);
    if (*value < total) {
      discard_declined_cycle(plan, engine);
      throw SessionError(RefusalCode::original_zero_waiting_funds);
    }
  }
  const AdmissionDecision decision = admit_attempt(plan, context);
  if (!decision.admitted || !decision.caps) {
    {
      const std::optional<Decimal> held = money(decision.reserve);
      AnnotatedRecursiveLock lock(mutex_);
      admission_refusal_reserve_ = held && !held->is_zero() ? *held : Decimal();
    }
    RefusalCode reason = decision.reason;
    if (reason == RefusalCode::session_loss_budget_exceeded && level == 0)
      reason = RefusalCode::session_base_loss_budget_exceeded;
    decline_attempt(plan, engine, reason);
  }
  return {decision.caps->per_target, decision.caps->total};
}

std::optional<Decimal> SingleTableSession::refresh_attempt_balance(const MissionValue& stop_loss_pct) {
  return command({}, [&](std::int64_t) -> std::optional<Decimal> {
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (!mission_.active()) return std::nullopt;
    }
    require_no_pending();
    {
      AnnotatedRecursiveLock lock(mutex_);
      if (!confirmed_exposure_.empty()) return std::nullopt;
    }
    if (!std::holds_alternative<std::monostate>(stop_loss_pct)) {
      const std::optional<Decimal> pct = money(stop_loss_pct, true);
      if (!pct || *pct > Decimal(1)) throw SessionError(RefusalCode::invalid_mission_limits);
      AnnotatedRecursiveLock lock(mutex_);
      if (!references_.stop_pct()) references_.set_stop_pct(pct);
    }
    validate_table();
    return read_original_zero_balance();
  });
}

}  // namespace kvaro::session
