// The submission of one recommendation: the entry with its two leases, the
// pipeline of checks, compilation and admission, the arming, authorization and
// execution of a real plan, and the classification that turns every failure
// into one receipt and leaves the session, the journal and the arm pointer
// consistent. Every way out is one receipt.
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <variant>

#include "core/engine/strategy_manager.hpp"
#include "core/runtime/logging.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/controller/metrics.hpp"
#include "reduvuze_ved/execution/bet_executor.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "reduvuze_ved/session/session_tables.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "reduvuze_ved/session/submission_executor.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::session {
namespace {

Logger* submit_log() {
  static Logger* logger = get_logger("reduvuze_ved.single_table_session");
  return logger;
}

bool is_signal_id(const nlohmann::ordered_json& value) {
  static const std::regex pattern("[A-Za-z0-9_.:-]{1,120}");
  return value.is_string() && std::regex_match(value.get_ref<const std::string&>(), pattern);
}

std::string text_at(const nlohmann::ordered_json& recommendation, const char* key) {
  if (!recommendation.is_object()) return {};
  const auto found = recommendation.find(key);
  return found != recommendation.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The engine's admission scope, built in place (it cannot move).
struct EngineScope {
  AdmissionGuard guard;
  EngineScope(StrategyManager& engine, const nlohmann::ordered_json& recommendation)
      : guard(engine.recommendation_admission(recommendation)) {}
};

// The admission guard's hold: the condition, then the engine's scope inside
// it; the members go in reverse order, so the engine's scope closes first.
struct AdmissionHold {
  std::unique_lock<AnnotatedRecursiveMutex> condition;
  std::optional<EngineScope> engine;
};

}  // namespace

// Everything one run of the pipeline carries from step to step.
struct SingleTableSession::SubmitRun {
  nlohmann::ordered_json recommendation;  // the run's own copy
  std::int64_t generation = 0;
  bool dry_run = false;
  MissionValue bankroll, profit;
  StrategyManager* manager = nullptr;
  StageTimer timer{"plan submit"};
  std::string mission_id;
  bool continuous = false;
  std::optional<std::string> signal;
  std::shared_ptr<const providers::SemanticCapabilityMap> map;
  std::shared_ptr<SessionBrowser> browser;
  std::shared_ptr<const plan::StrategyExecutionPlan> plan;
  std::optional<BetCaps> caps;
  bool zero_plan = false;
  std::optional<plan::PlanSessionBinding> binding;
  std::shared_ptr<const plan::PlanController> plan_controller;
  std::optional<std::string> arm_id;
  std::shared_ptr<const plan::PlanAuthorizationToken> token;
  std::string attempt_id;
  bool admission_started = false;
  // The executor answered with an attempt id that is no journal attempt id.
  bool attempt_unproven = false;
};

SubmissionReceipt SingleTableSession::submit_recommendation(const nlohmann::ordered_json& recommendation,
                                                            const SubmissionRequest& request) {
  try {
    return command({.expected_status = request.expected_status}, [&](std::int64_t generation) {
      const ExecutionLease file_lease = exclusive_execution();
      {
        AnnotatedRecursiveLock lock(mutex_);
        plan_result_at_ = plan_result_instant(request.result_at, monotonic_seconds());
      }
      // The instant belongs to this one submission: it is gone before the
      // file lease is released, however the pipeline ends.
      struct ClearResultInstant {
        SingleTableSession& session;
        ~ClearResultInstant() {
          AnnotatedRecursiveLock lock(session.mutex_);
          session.plan_result_at_.reset();
        }
      } clear{*this};
      return submit_preserving_reference([&] { return submit_leased(recommendation, generation, request); });
    });
  } catch (const SessionError& refusal) {
    ReceiptFields fields;
    fields.dry_run = request.dry_run;
    return submission_receipt("blocked", refusal.reason_code(), fields);
  }
}

SubmissionReceipt SingleTableSession::submit_leased(const nlohmann::ordered_json& recommendation,
                                                    std::int64_t generation, const SubmissionRequest& request) {
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (!request.dry_run && observation_) throw SessionError("observation_mission");
  }
  SubmitRun run;
  run.generation = generation;
  run.dry_run = request.dry_run;
  run.bankroll = request.bankroll;
  run.profit = request.profit;
  run.manager = request.recommendation_guard;
  {
    AnnotatedRecursiveLock lock(mutex_);
    run.mission_id = mission_id_;
    run.continuous = continuous_;
  }
  std::optional<SubmissionReceipt> receipt;
  std::exception_ptr escaped;
  try {
    try {
      run.recommendation = recommendation;
      receipt.emplace(submit_checked(run));
    } catch (...) {
      receipt.emplace(classify_failure(run, std::current_exception()));
    }
  } catch (...) {
    escaped = std::current_exception();
  }
  close_submission(run);
  if (escaped) std::rethrow_exception(escaped);
  return std::move(*receipt);
}

SubmissionReceipt SingleTableSession::submit_checked(SubmitRun& run) {
  if (!run.dry_run) {
    AnnotatedRecursiveLock lock(mutex_);
    if (run.generation != generation_ || revocations_ > 0) throw SessionError("session_changed");
    if (original_zero_ && !original_zero_base_opt_in_) throw SessionError("original_zero_consent_required");
    if (mission_id_.empty() || !map_ || consent_ != std::make_tuple(session_id_, map_->map_sha256(), mission_id_))
      throw SessionError("real_not_enabled");
    const nlohmann::ordered_json* signal = nullptr;
    if (run.recommendation.is_object()) {
      const auto found = run.recommendation.find("signal_id");
      if (found != run.recommendation.end()) signal = &*found;
    }
    if (!signal || !is_signal_id(*signal)) throw SessionError("invalid_recommendation");
    const std::string& id = signal->get_ref<const std::string&>();
    if (signals_.contains(id)) throw SessionError("signal_already_submitted");
    signals_.insert(id);
    run.signal = id;
  }
  validate_table();
  {
    const std::optional<BoundTable> bound = bound_table();
    if (!bound) throw SessionError("table_not_ready");
    run.map = std::make_shared<const providers::SemanticCapabilityMap>(bound->map);
    run.browser = bound->browser;
  }
  run.timer.mark("validate_table");
  try {
    run.plan = std::make_shared<const plan::StrategyExecutionPlan>(
        plan::StrategyPlanCompiler(run.map).compile(plan::from_json(run.recommendation)));
  } catch (const std::exception& refused) {
    const bool invalid_value = dynamic_cast<const std::invalid_argument*>(&refused) ||
                               dynamic_cast<const std::out_of_range*>(&refused) ||
                               dynamic_cast<const nlohmann::ordered_json::exception*>(&refused);
    if (!invalid_value) throw;
    const std::string strategy = text_at(run.recommendation, "strategy");
    const bool composable =
        (strategy == "rerive" || strategy == "ardelo") && std::string_view(refused.what()) == "missing_chip_capability";
    if (composable && run.manager) run.manager->discard_attempt_cycle(strategy);
    throw SessionError(composable ? "plan_not_composable" : "invalid_recommendation");
  }
  run.timer.mark("compile");
  if (run.dry_run) {
    execution::ChromiumBetExecutor executor(
        run.browser ? run.browser->bet_page() : nullptr,
        executor_options(*run.plan, false,
                         ExecutorBinding{config_.storage_dir, session_id(), run.map, journal_, nullptr}));
    executor.execute_strategy_plan(run.plan, plan::PlanValue(true));
    check_generation(run.generation);
    ReceiptFields fields;
    fields.dry_run = true;
    fields.plan = run.plan.get();
    return submission_receipt("dry_run", "dry_run", fields);
  }
  run.caps = admit_plan(*run.plan, run.manager, run.profit, run.bankroll);
  if (run.manager && !run.manager->is_recommendation_current(run.recommendation))
    throw SessionError("recommendation_changed");
  {
    AnnotatedRecursiveLock lock(mutex_);
    run.zero_plan = original_zero_ && run.plan->strategy == "original" && run.plan->level.value_or(-1) == 0;
  }
  if (!plan::repeated_target_locators(*run.plan).empty() &&
      !providers::repeat_target_click_supported(run.map->provider()))
    throw SessionError("repeat_target_unsupported");
  return submit_real(run);
}

std::shared_ptr<void> SingleTableSession::enter_admission_guard(SubmitRun& run) KVARO_NO_THREAD_SAFETY_ANALYSIS {
  auto hold = std::make_shared<AdmissionHold>();
  hold->condition = std::unique_lock<AnnotatedRecursiveMutex>(mutex_);
  if (run.generation != generation_ || revocations_ > 0) throw SessionError("session_changed");
  if (run.manager) {
    hold->engine.emplace(*run.manager, run.recommendation);
    if (!hold->engine->guard.admitted()) throw SessionError("recommendation_changed");
  }
  run.admission_started = true;
  return hold;
}

SubmissionReceipt SingleTableSession::submit_real(SubmitRun& run) {
  std::shared_ptr<execution::BetExecutorPage> page = run.browser ? run.browser->bet_page() : nullptr;
  execution::ChromiumBetExecutor executor(
      page,
      executor_options(
          *run.plan, true, ExecutorBinding{config_.storage_dir, session_id(), run.map, journal_, attempts_.writer()},
          [this, &run] { return enter_admission_guard(run); }, run.caps));
  run.binding.emplace(plan::PlanSessionBinding::from_capability_map(session_id(), *run.map));
  check_generation(run.generation);

  bool current = false;
  try {
    grant_absent_stake(run.plan->signal_id);
    current =
        run.browser && run.browser->validate_original_zero_admission(*run.map, run.plan->signal_id, run.generation);
  } catch (const std::exception&) {
    current = false;
  }
  if (!current) {
    AnnotatedRecursiveLock lock(mutex_);
    throw SessionError(original_zero_ ? "original_zero_waiting_funds" : "balance_unknown");
  }
  check_generation(run.generation);

  const JournalResult arm = create_plan_real_bet_arm(config_.storage_dir, run.map->provider(), run.map->table_id(),
                                                     run.caps->first, run.caps->second);
  if (!arm.ok) throw SessionError("arm_creation_failed");
  run.arm_id = arm.arm_id;
  run.timer.mark("arm");
  check_generation(run.generation);

  if (!page) throw SessionError("table_not_ready");
  run.plan_controller = page->plan_controller();
  auto issued = plan::issue_plan_authorization(run.plan_controller, *run.binding, *run.plan, admission_lineage());
  if (const auto* refusal = std::get_if<plan::PlanAuthorizationRefusal>(&issued))
    throw SessionError(refusal->reason_code);
  run.token = std::make_shared<const plan::PlanAuthorizationToken>(std::get<plan::PlanAuthorizationToken>(issued));
  validate_table();
  run.timer.mark("authorization");
  check_generation(run.generation);

  {
    std::optional<double> deadline;
    {
      AnnotatedRecursiveLock lock(mutex_);
      deadline = plan_result_at_;
    }
    run.browser->set_plan_result_monotonic(deadline);
  }
  execution::ChromiumBetPlan result;
  try {
    result = executor.execute_strategy_plan(run.plan, plan::PlanValue(false), run.token, run.binding);
  } catch (...) {
    run.browser->clear_plan_evidence();
    throw;
  }
  run.browser->clear_plan_evidence();
  run.timer.mark("execute");

  if (!is_attempt_id(result.attempt_id)) {
    // An attempt that the journal cannot be asked about: its effect is unknown.
    run.attempt_unproven = true;
    throw SessionError("journal_write_ambiguous");
  }
  run.attempt_id = result.attempt_id;
  const std::optional<providers::PlaytechFinancialSnapshot> financial = result.financial_confirmation;
  const bool confirmed = financial.has_value() && result.execution_state == journal::AttemptState::clicks_completed;
  { attempts_.show_submitted(run.attempt_id, result.execution_state, run.plan); }
  reserve_attempt_exposure(run.attempt_id, run.plan->total_amount);

  ReceiptFields fields;
  fields.plan = run.plan.get();
  fields.attempt_id = run.attempt_id;
  const std::string session = session_id();
  fields.session_id = session;
  fields.mission_id = run.mission_id;
  fields.first_target_click_at = result.first_target_click_at;
  if (confirmed) {
    fields.state = journal::AttemptState::clicks_completed;
  } else {
    disarm("attempt_reconciliation_required");
    fields.state = result.execution_state;
  }
  SubmissionReceipt receipt = confirmed ? submission_receipt("confirmed", "ok", fields)
                                        : submission_receipt("pending", "attempt_reconciliation_required", fields);
  attempts_.keep_receipt(receipt);
  {
    AnnotatedRecursiveLock lock(mutex_);
    if (run.generation == generation_ && revocations_ == 0 && mission_id_ == run.mission_id) {
      completed_submissions_.erase(run.attempt_id);
      completed_submissions_.emplace(
          run.attempt_id,
          KeptSubmission{receipt, *run.plan,
                         confirmed ? financial : std::optional<providers::PlaytechFinancialSnapshot>()});
      if (confirmed && run.continuous) reason_ = "ok";
    }
  }
  return receipt;
}

SubmissionReceipt SingleTableSession::classify_failure(SubmitRun& run, const std::exception_ptr& failure) {
  std::string reason = "execution_blocked";
  std::string executor_attempt;
  bool executor_failure = false;
  try {
    std::rethrow_exception(failure);
  } catch (const SessionError& refused) {
    reason = refused.reason_code();
  } catch (const execution::ChromiumBetError& refused) {
    reason = refused.reason_code();
    executor_attempt = refused.attempt_id();
    executor_failure = true;
  } catch (...) {
    reason = "execution_blocked";  // an unexpected kind of failure
  }
  // 1-2: the reported code.
  if (!SUBMISSION_REASONS().contains(reason)) reason = "execution_blocked";
  if (!run.continuous && FOOTER_PREFLIGHT_REFUSALS().contains(reason)) reason = "revalidation_failed";
  // 3: the executor's attempt.
  std::string attempt_id = run.attempt_id;
  if (executor_failure && is_attempt_id(executor_attempt)) attempt_id = executor_attempt;
  // 4-5: what the journal still knows.
  bool journal_lost = reason == "journal_unavailable";
  bool admitted_arm_proven = false;
  if (run.arm_id) {
    try {
      const JournalResult pending_answer = pending();
      if (pending_answer.arm_id == *run.arm_id && !pending_answer.attempt_id.empty()) {
        admitted_arm_proven = true;
        attempt_id = pending_answer.attempt_id;
      }
    } catch (const SessionError&) {
      journal_lost = true;
    }
  }
  // 6: an Original level-0 plan whose footer alone refused, never admitted.
  if (reason == "revalidation_failed" && executor_failure && run.zero_plan && run.arm_id && attempt_id.empty() &&
      !journal_lost && !admitted_arm_proven && original_zero_preflight_unadmitted(*run.plan, *run.arm_id))
    reason = "original_zero_waiting_funds";
  // 7-9: whether the bet may have had an effect nobody can establish.
  if (journal_lost) {
    AnnotatedRecursiveLock lock(mutex_);
    recovery_ok_ = false;
  }
  bool ambiguous = !attempt_id.empty() || (journal_lost && run.admission_started) || run.attempt_unproven;
  if (ambiguous && reason == "execution_blocked") reason = "execution_failed";
  // 10: exposure and journal.
  const Decimal total = run.plan ? run.plan->total_amount : Decimal();
  bool auto_no_effect = false;
  if (!attempt_id.empty()) {
    reserve_attempt_exposure(attempt_id, total);
    try {
      const JournalResult marked =
          journal_ ? attempts_.mark_uncertain(attempt_id, "execution_failed") : JournalResult{};
      if (!marked.ok)
        reason = "journal_write_ambiguous";
      else if (!journal_lost)
        auto_no_effect = auto_resolve_pre_target(attempt_id);
    } catch (const std::exception&) {
      reason = "journal_write_ambiguous";
    }
  } else if (ambiguous) {
    if (run.arm_id) reserve_attempt_exposure(*run.arm_id, total);
    reason = "journal_write_ambiguous";
  }
  // 11: the journal proved that no target was clicked.
  if (auto_no_effect) {
    ambiguous = false;
    attempt_id.clear();
    if (!INVALIDATIONS().contains(reason) && !OFF_REASONS().contains(reason)) reason = "attempt_auto_no_effect";
  }
  // 12: an uncertain attempt ends the mission.
  if (ambiguous) {
    AnnotatedRecursiveLock lock(mutex_);
    attempts_.show(attempt_id, journal::AttemptState::uncertain);
    mission_id_.clear();
    completed_submissions_.clear();
  }
  // 13: table invalidation.
  if (INVALIDATIONS().contains(reason)) {
    AnnotatedRecursiveLock lock(mutex_);
    if (map_) {
      ++generation_;
      completed_submissions_.clear();
      map_.reset();
      mission_id_.clear();
    }
  }
  // 14-15: a refusal a continuous mission absorbs, or one that ends it.
  const bool safe_refusal = run.continuous && !ambiguous && CONTINUOUS_SAFE_REFUSALS().contains(reason);
  const bool mission_ending = MISSION_ENDING_REFUSALS().contains(reason) && !safe_refusal;
  if (mission_ending) {
    AnnotatedRecursiveLock lock(mutex_);
    mission_id_.clear();
    observation_ = false;
    completed_submissions_.clear();
  }
  // 16-17: the disarm.
  const bool revoking =
      reason == "arm_creation_failed" || reason == "attempt_reconciliation_required" || reason == "disarm_failed";
  const bool invalidating = ambiguous || journal_lost || INVALIDATIONS().contains(reason) ||
                            OFF_REASONS().contains(reason) || revoking || mission_ending;
  try {
    if (admitted_arm_proven && !discard_own_arm_pointer(config_.storage_dir, *run.arm_id))
      throw SessionError("disarm_failed");
    if (invalidating) {
      const bool audited = INVALIDATIONS().contains(reason) || OFF_REASONS().contains(reason);
      disarm(audited ? reason : std::string("execution_failed"));
    } else if (run.arm_id && !disarm_real_bets_arm_file(config_.storage_dir, "execution_failed")) {
      throw SessionError("disarm_failed");
    }
  } catch (const std::exception&) {
    if (run.arm_id) {
      try {
        discard_own_arm_pointer(config_.storage_dir, *run.arm_id);
      } catch (const std::exception&) {
        // Best effort: the consent and the recovery flag below already fail closed.
      }
    }
    AnnotatedRecursiveLock lock(mutex_);
    consent_.reset();
    recovery_ok_ = false;
    reason = ambiguous ? "journal_write_ambiguous" : "disarm_failed";
  }
  // 18-19: the recorded reason and the signal's release.
  if (journal_lost && !ambiguous) reason = "journal_unavailable";
  Decimal reserve;
  {
    AnnotatedRecursiveLock lock(mutex_);
    reason_ = reason;
    preserve_declined_signal(reason, run.signal, attempt_id, run.arm_id.has_value(),
                             safe_refusal && FOOTER_PREFLIGHT_REFUSALS().contains(reason));
    reserve = admission_refusal_reserve_;
  }
  // 20: the receipt.
  ReceiptFields fields;
  fields.dry_run = run.dry_run;
  fields.plan = run.plan.get();
  fields.attempt_id = attempt_id;
  if (ambiguous) fields.state = journal::AttemptState::uncertain;
  fields.reserve = reserve;
  return submission_receipt(ambiguous ? "uncertain" : "blocked", reason, fields);
}

void SingleTableSession::close_submission(SubmitRun& run) {
  if (run.token && run.plan_controller && run.binding)
    plan::consume_plan_authorization(*run.token, run.plan_controller, *run.binding, *run.plan);
  if (!run.timer.stages.empty()) submit_log()->log(Level::Info, run.timer.summary());
}

}  // namespace kvaro::session
