// A declined attempt puts three things right: the engine's cycle of the
// declined strategy, the signal's submitted mark, and the mission's stop
// reference, restored only when the journal proves that no attempt was written.
#include "core/engine/strategy_manager.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "reduvuze_ved/journal/sqlite_db.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/refusal_code.hpp"

namespace kvaro::session {

void SingleTableSession::decline_attempt(const plan::StrategyExecutionPlan& plan, StrategyManager* engine,
                                         RefusalCode reason) {
  bool continuous = false;
  {
    AnnotatedRecursiveLock lock(mutex_);
    continuous = mission_.continuous();
  }
  if (reason == RefusalCode::balance_below_plan && continuous) throw SessionError(RefusalCode::insufficient_balance);
  if (!in_set(reason, RefusalSet::PRESERVE_CYCLE)) discard_declined_cycle(plan, engine);
  throw SessionError(reason);
}

void SingleTableSession::discard_declined_cycle(const plan::StrategyExecutionPlan& plan, StrategyManager* engine) {
  if (plan.strategy == StrategyKey::original && plan.level.value_or(0) != 0) retire_declined_recovery(plan);
  if (engine) engine->discard_attempt_cycle(to_text(plan.strategy));
}

void SingleTableSession::retire_declined_recovery(const plan::StrategyExecutionPlan& plan) {
  AttemptLineage lineage;
  try {
    lineage = plan_lineage(plan);
  } catch (const SessionError& refused) {
    if (refused.code() == RefusalCode::strategy_level_not_authorized) return;
    throw;
  }
  bool retired = false;
  try {
    retired = journal_ && journal_->retire_recovery(lineage.parent_attempt_id);
  } catch (const std::exception&) {
    retired = false;
  }
  if (!retired) throw SessionError(RefusalCode::journal_unavailable);
}

Decimal SingleTableSession::record_refusal(RefusalCode reason, const std::optional<std::string>& signal_id,
                                           const std::string& attempt_id, bool arm_created, bool transient) {
  AnnotatedRecursiveLock lock(mutex_);
  reason_ = reason;
  release_declined_signal_locked(reason, signal_id, attempt_id, arm_created, transient);
  return admission_refusal_reserve_;
}

void SingleTableSession::preserve_declined_signal(const std::string& reason,
                                                  const std::optional<std::string>& signal_id,
                                                  const std::string& attempt_id, bool arm_created, bool transient) {
  AnnotatedRecursiveLock lock(mutex_);
  // A text that is no code releases nothing, as execution_blocked does not.
  release_declined_signal_locked(refusal_code_from_text(reason).value_or(RefusalCode::execution_blocked), signal_id,
                                 attempt_id, arm_created, transient);
}

void SingleTableSession::release_declined_signal_locked(RefusalCode reason, const std::optional<std::string>& signal_id,
                                                        const std::string& attempt_id, bool arm_created,
                                                        bool transient) {
  if (!attempt_id.empty()) return;
  if (arm_created && !transient) return;
  if (!signal_id) return;
  if (transient || reason == RefusalCode::exposure_in_progress || reason == RefusalCode::balance_unknown ||
      (reason == RefusalCode::original_zero_waiting_funds && balance_.unknown()))
    mission_.release_signal(*signal_id);
}

void SingleTableSession::add_signal(const std::string& signal_id) { mission_.mark_signal(signal_id); }

bool SingleTableSession::has_signal(const std::string& signal_id) const { return mission_.has_signal(signal_id); }

std::optional<std::int64_t> SingleTableSession::attempt_checkpoint() const {
  if (!journal_) return std::nullopt;
  try {
    return journal_->attempt_count();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SingleTableSession::StopReference SingleTableSession::stop_reference() const {
  AnnotatedRecursiveLock lock(mutex_);
  return {references_.reference(), references_.zero_reference(), limits_.stop_loss()};
}

std::string SingleTableSession::status_attempt_id() const { return attempts_.current().id; }

void SingleTableSession::restore_stop_reference(const StopReference& saved, const std::string& saved_attempt,
                                                const std::optional<std::int64_t>& before) {
  if (status_attempt_id() != saved_attempt || !before) return;
  const std::optional<std::int64_t> after = attempt_checkpoint();
  if (!after || *after != *before) return;
  AnnotatedRecursiveLock lock(mutex_);
  references_.restore(saved.admission_reference, saved.original_zero_reference);
  limits_.set_stop_loss(saved.stop_loss);
}

}  // namespace kvaro::session
