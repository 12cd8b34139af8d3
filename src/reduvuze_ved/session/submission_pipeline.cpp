// The submission pipeline (submission_pipeline.hpp): the checks, the one
// compilation and the admission, the arming, authorization and execution of a
// real plan, and the settlement that turns every refusal into one receipt and
// leaves the session, the journal and the arm pointer consistent.
#include "reduvuze_ved/session/submission_pipeline.hpp"

#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <variant>

#include "core/engine/strategy_manager.hpp"
#include "core/runtime/logging.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/controller/metrics.hpp"
#include "reduvuze_ved/execution/bet_executor.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "reduvuze_ved/plan/plan_value.hpp"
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

bool is_signal_text(std::string_view text) {
  static const std::regex pattern("[A-Za-z0-9_.:-]{1,120}");
  return std::regex_match(text.begin(), text.end(), pattern);
}

// The recommendation's signal id, when it has the form of one.
std::optional<std::string> signal_of(const Recommendation& recommendation) {
  if (!is_signal_text(recommendation.signal_id.view())) return std::nullopt;
  return std::string(recommendation.signal_id.view());
}

// The engine's admission scope, built in place (it cannot move).
struct EngineScope {
  AdmissionGuard guard;
  EngineScope(StrategyManager& engine, const Recommendation& recommendation)
      : guard(engine.recommendation_admission(recommendation)) {}
};

// The admission guard's hold: the condition, then the engine's scope inside
// it; the members go in reverse order, so the engine's scope closes first.
struct AdmissionHold {
  std::unique_lock<AnnotatedRecursiveMutex> condition;
  std::optional<EngineScope> engine;
};

SubmissionRefusal refused(RefusalCode code) { return SubmissionRefusal{code, {}, false, std::nullopt}; }

// The code of a refusal that arrives as text (the executor's, the plan
// authority's): a text that is no code is the unexpected, as the receipt
// reports any text outside its codes.
RefusalCode refusal_in(std::string_view text) {
  return refusal_code_from_text(text).value_or(RefusalCode::execution_blocked);
}

// The owner's shared checks (the table, the generation, admission) refuse by
// SessionError, as they do for every command; here their refusal is a value.
template <class Check>
std::optional<SubmissionRefusal> refusal_of(Check&& check) {
  try {
    check();
    return std::nullopt;
  } catch (const SessionError& refusal) {
    return refused(refusal.code());
  }
}

// The executor's run of a plan, its refusal as a value.
template <class Execute>
std::variant<execution::ChromiumBetPlan, SubmissionRefusal> executed(Execute&& execute) {
  try {
    return execute();
  } catch (const execution::ChromiumBetError& refusal) {
    return SubmissionRefusal{refusal.refusal().value_or(RefusalCode::execution_blocked), refusal.attempt_id(), true,
                             journal::click_rejection_from_text(refusal.click_rejection())};
  } catch (const SessionError& refusal) {
    return refused(refusal.code());  // the admission guard's, from inside the executor
  }
}

}  // namespace

// Everything one run of the pipeline carries from step to step.
struct SubmissionPipeline::Run {
  explicit Run(const plan::RecommendationInput& submitted)
      : bet(submitted), recommendation(submitted.recommendation()) {}
  // The recommendation and the compiler's input read from it by the caller.
  const plan::RecommendationInput& bet;
  Recommendation recommendation;  // the run's own copy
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
  // The compiler's input, kept with the plan for the receipt's proof.
  plan::PlanValue input;
  std::shared_ptr<const plan::StrategyExecutionPlan> plan;
  std::optional<BetCaps> caps;
  bool zero_plan = false;
  std::optional<plan::PlanSessionBinding> binding;
  std::shared_ptr<const plan::PlanController> plan_controller;
  std::optional<std::string> arm_id;
  std::function<bool(const std::string&, const std::string&)> admitted;
  std::function<bool(const std::string&, const std::string&)> first_target_click;
  std::shared_ptr<const plan::PlanAuthorizationToken> token;
  std::string attempt_id;
  bool admission_started = false;
  // The executor answered with an attempt id that is no journal attempt id.
  bool attempt_unproven = false;
};

SubmissionReceipt SubmissionPipeline::run(const plan::RecommendationInput& bet, std::int64_t generation,
                                          const SubmissionRequest& request) {
  SingleTableSession& s = owner_;
  {
    AnnotatedRecursiveLock lock(s.mutex_);
    if (!request.dry_run && s.mission_.observation()) {
      ReceiptFields fields;
      fields.dry_run = request.dry_run;
      return submission_receipt(ReceiptOutcome::blocked, RefusalCode::observation_mission, fields);
    }
  }
  Run run(bet);
  run.generation = generation;
  run.dry_run = request.dry_run;
  run.bankroll = request.bankroll;
  run.profit = request.profit;
  run.manager = request.recommendation_guard;
  run.admitted = request.admitted;
  run.first_target_click = request.first_target_click;
  {
    AnnotatedRecursiveLock lock(s.mutex_);
    run.mission_id = s.mission_.id();
    run.continuous = s.mission_.continuous();
  }
  std::optional<SubmissionReceipt> receipt;
  std::exception_ptr escaped;
  try {
    std::optional<SubmissionOutcome> outcome;
    try {
      outcome.emplace(checked(run));
    } catch (const SessionError& refusal) {
      outcome.emplace(refused(refusal.code()));  // a shared check no step took as a value
    } catch (...) {
      outcome.emplace(refused(RefusalCode::execution_blocked));  // the unexpected
    }
    if (auto* done = std::get_if<SubmissionReceipt>(&*outcome))
      receipt.emplace(std::move(*done));
    else
      receipt.emplace(settle(run, std::get<SubmissionRefusal>(std::move(*outcome))));
  } catch (...) {
    escaped = std::current_exception();
  }
  close(run);
  if (escaped) std::rethrow_exception(escaped);
  return std::move(*receipt);
}

SubmissionOutcome SubmissionPipeline::checked(Run& run) {
  SingleTableSession& s = owner_;
  if (!run.dry_run) {
    AnnotatedRecursiveLock lock(s.mutex_);
    if (run.generation != s.generation_ || s.revocations_ > 0) return refused(RefusalCode::session_changed);
    if (s.mission_.original_zero_unconsented()) return refused(RefusalCode::original_zero_consent_required);
    if (!s.mission_.active() || !s.table_.bound() ||
        !s.consent_.covers(s.session_id_, s.table_.map_hash(), s.mission_.id()))
      return refused(RefusalCode::real_not_enabled);
    std::optional<std::string> id = signal_of(run.recommendation);
    if (!id) return refused(RefusalCode::invalid_recommendation);
    if (!s.mission_.claim_signal(*id)) return refused(RefusalCode::signal_already_submitted);
    run.signal = std::move(id);
  }
  if (auto refusal = refusal_of([&] { s.validate_table(); })) return std::move(*refusal);
  {
    const std::optional<SingleTableSession::BoundTable> bound = s.bound_table();
    if (!bound) return refused(RefusalCode::table_not_ready);
    run.map = std::make_shared<const providers::SemanticCapabilityMap>(bound->map);
    run.browser = bound->browser;
  }
  run.timer.mark("validate_table");
  try {
    run.input = run.bet.input();
    run.plan =
        std::make_shared<const plan::StrategyExecutionPlan>(plan::StrategyPlanCompiler(run.map).compile(run.input));
  } catch (const std::exception& failed) {
    const bool invalid_value = dynamic_cast<const std::invalid_argument*>(&failed) ||
                               dynamic_cast<const std::out_of_range*>(&failed) ||
                               dynamic_cast<const nlohmann::ordered_json::exception*>(&failed);
    if (!invalid_value) throw;
    const Recommendation& rec = run.recommendation;
    const bool composable =
        rec.is_bet() && is_two_target(rec.strategy) && std::string_view(failed.what()) == "missing_chip_capability";
    if (composable && run.manager) run.manager->discard_attempt_cycle(to_text(rec.strategy));
    return refused(composable ? RefusalCode::plan_not_composable : RefusalCode::invalid_recommendation);
  }
  run.timer.mark("compile");
  if (run.dry_run) {
    execution::ChromiumBetExecutor executor(
        run.browser ? run.browser->bet_page() : nullptr,
        executor_options(*run.plan, false,
                         ExecutorBinding{s.config_.storage_dir, s.session_id(), run.map, s.journal_, nullptr}));
    auto done = executed([&] { return executor.execute_strategy_plan(run.plan, plan::PlanValue(true)); });
    if (auto* refusal = std::get_if<SubmissionRefusal>(&done)) return std::move(*refusal);
    if (auto refusal = refusal_of([&] { s.check_generation(run.generation); })) return std::move(*refusal);
    ReceiptFields fields;
    fields.dry_run = true;
    fields.plan = run.plan.get();
    return submission_receipt(ReceiptOutcome::dry_run, RefusalCode::dry_run, fields);
  }
  if (auto refusal = refusal_of([&] { run.caps = s.admit_plan(*run.plan, run.manager, run.profit, run.bankroll); }))
    return std::move(*refusal);
  if (run.manager && !run.manager->is_recommendation_current(run.recommendation))
    return refused(RefusalCode::recommendation_changed);
  {
    AnnotatedRecursiveLock lock(s.mutex_);
    run.zero_plan =
        s.mission_.original_zero() && run.plan->strategy == StrategyKey::original && run.plan->level.value_or(-1) == 0;
  }
  if (!plan::repeated_target_locators(*run.plan).empty() &&
      !providers::repeat_target_click_supported(run.map->provider()))
    return refused(RefusalCode::repeat_target_unsupported);
  return real(run);
}

std::shared_ptr<void> SubmissionPipeline::enter_admission_guard(Run& run) KVARO_NO_THREAD_SAFETY_ANALYSIS {
  SingleTableSession& s = owner_;
  auto hold = std::make_shared<AdmissionHold>();
  hold->condition = std::unique_lock<AnnotatedRecursiveMutex>(s.mutex_);
  if (run.generation != s.generation_ || s.revocations_ > 0) throw SessionError(RefusalCode::session_changed);
  if (run.manager) {
    hold->engine.emplace(*run.manager, run.recommendation);
    if (!hold->engine->guard.admitted()) throw SessionError(RefusalCode::recommendation_changed);
  }
  run.admission_started = true;
  return hold;
}

SubmissionOutcome SubmissionPipeline::real(Run& run) {
  SingleTableSession& s = owner_;
  std::shared_ptr<execution::BetExecutorPage> page = run.browser ? run.browser->bet_page() : nullptr;
  execution::BetExecutorOptions options = executor_options(
      *run.plan, true,
      ExecutorBinding{s.config_.storage_dir, s.session_id(), run.map, s.journal_, s.attempts_.writer()},
      [this, &run] { return enter_admission_guard(run); }, run.caps);
  if (run.admitted)
    options.after_admission = [&run](execution::ChromiumBetPlan& admitted) {
      if (!run.admitted(run.plan->signal_id, admitted.attempt_id))
        throw execution::PostAdmissionFailure(RefusalCode::execution_failed);
    };
  if (run.first_target_click)
    options.before_first_target_click = [&run](execution::ChromiumBetPlan& clicking) {
      if (!run.first_target_click(run.plan->signal_id, clicking.attempt_id))
        throw execution::PostAdmissionFailure(RefusalCode::execution_failed);
    };
  execution::ChromiumBetExecutor executor(page, std::move(options));
  run.binding.emplace(plan::PlanSessionBinding::from_capability_map(s.session_id(), *run.map));
  const auto generation_moved = [&] { return refusal_of([&] { s.check_generation(run.generation); }); };
  if (auto refusal = generation_moved()) return std::move(*refusal);

  bool current = false;
  try {
    s.grant_absent_stake(run.plan->signal_id);
    current =
        run.browser && run.browser->validate_original_zero_admission(*run.map, run.plan->signal_id, run.generation);
  } catch (const std::exception&) {
    current = false;
  }
  if (!current) {
    AnnotatedRecursiveLock lock(s.mutex_);
    return refused(s.mission_.original_zero() ? RefusalCode::original_zero_waiting_funds
                                              : RefusalCode::balance_unknown);
  }
  if (auto refusal = generation_moved()) return std::move(*refusal);

  const JournalResult arm = create_plan_real_bet_arm(s.config_.storage_dir, run.map->provider(), run.map->table_id(),
                                                     run.caps->first, run.caps->second);
  if (!arm.ok) return refused(RefusalCode::arm_creation_failed);
  run.arm_id = arm.arm_id;
  run.timer.mark("arm");
  if (auto refusal = generation_moved()) return std::move(*refusal);

  if (!page) return refused(RefusalCode::table_not_ready);
  run.plan_controller = page->plan_controller();
  auto issued = plan::issue_plan_authorization(run.plan_controller, *run.binding, *run.plan, s.admission_lineage());
  if (const auto* refusal = std::get_if<plan::PlanAuthorizationRefusal>(&issued))
    return refused(refusal_in(refusal->reason_code));
  run.token = std::make_shared<const plan::PlanAuthorizationToken>(std::get<plan::PlanAuthorizationToken>(issued));
  if (auto refusal = refusal_of([&] { s.validate_table(); })) return std::move(*refusal);
  run.timer.mark("authorization");
  if (auto refusal = generation_moved()) return std::move(*refusal);

  {
    std::optional<double> deadline;
    {
      AnnotatedRecursiveLock lock(s.mutex_);
      deadline = s.plan_result_at_;
    }
    run.browser->set_plan_result_monotonic(deadline);
  }
  std::variant<execution::ChromiumBetPlan, SubmissionRefusal> done = SubmissionRefusal{};
  try {
    done = executed(
        [&] { return executor.execute_strategy_plan(run.plan, plan::PlanValue(false), run.token, run.binding); });
  } catch (...) {
    run.browser->clear_plan_evidence();
    throw;
  }
  run.browser->clear_plan_evidence();
  if (auto* refusal = std::get_if<SubmissionRefusal>(&done)) return std::move(*refusal);
  const execution::ChromiumBetPlan& result = std::get<execution::ChromiumBetPlan>(done);
  run.timer.mark("execute");

  if (!is_attempt_id(result.attempt_id)) {
    // An attempt that the journal cannot be asked about: its effect is unknown.
    run.attempt_unproven = true;
    return refused(RefusalCode::journal_write_ambiguous);
  }
  run.attempt_id = result.attempt_id;
  const std::optional<table::FooterProof> financial = result.financial_confirmation;
  const bool confirmed = financial.has_value() && result.execution_state == journal::AttemptState::clicks_completed;
  s.attempts_.show_submitted(run.attempt_id, result.execution_state, run.plan);
  s.reserve_attempt_exposure(run.attempt_id, run.plan->total_amount);

  ReceiptFields fields;
  fields.plan = run.plan.get();
  fields.attempt_id = run.attempt_id;
  const std::string session = s.session_id();
  fields.session_id = session;
  fields.mission_id = run.mission_id;
  fields.first_target_click_at = result.first_target_click_at;
  if (confirmed) {
    fields.state = journal::AttemptState::clicks_completed;
  } else {
    s.disarm(RefusalCode::attempt_reconciliation_required);
    fields.state = result.execution_state;
  }
  SubmissionReceipt receipt =
      confirmed ? submission_receipt(ReceiptOutcome::confirmed, RefusalCode::ok, fields)
                : submission_receipt(ReceiptOutcome::pending, RefusalCode::attempt_reconciliation_required, fields);
  s.attempts_.keep_receipt(receipt);
  {
    AnnotatedRecursiveLock lock(s.mutex_);
    if (run.generation == s.generation_ && s.revocations_ == 0 && s.mission_.id() == run.mission_id) {
      s.completed_submissions_.erase(run.attempt_id);
      s.completed_submissions_.emplace(
          run.attempt_id,
          KeptSubmission{receipt, *run.plan, confirmed ? financial : std::optional<table::FooterProof>(),
                         plan::with_exact_floats(run.input)});
      if (confirmed && run.continuous) s.reason_ = RefusalCode::ok;
    }
  }
  return receipt;
}

SubmissionReceipt SubmissionPipeline::settle(Run& run, SubmissionRefusal refusal) {
  SingleTableSession& s = owner_;
  RefusalCode reason = refusal.code;
  const std::string executor_attempt = std::move(refusal.executor_attempt);
  const bool executor_failure = refusal.from_executor;
  // 1-2: the reported code.
  if (!in_set(reason, RefusalSet::SUBMISSION_REASONS)) reason = RefusalCode::execution_blocked;
  if (!run.continuous && in_set(reason, RefusalSet::FOOTER_PREFLIGHT_REFUSALS))
    reason = RefusalCode::revalidation_failed;
  // 3: the executor's attempt.
  std::string attempt_id = run.attempt_id;
  if (executor_failure && is_attempt_id(executor_attempt)) attempt_id = executor_attempt;
  // 4-5: what the journal still knows.
  bool journal_lost = reason == RefusalCode::journal_unavailable;
  bool admitted_arm_proven = false;
  if (run.arm_id) {
    try {
      const JournalResult pending_answer = s.pending();
      if (pending_answer.arm_id == *run.arm_id && !pending_answer.attempt_id.empty()) {
        admitted_arm_proven = true;
        attempt_id = pending_answer.attempt_id;
      }
    } catch (const SessionError&) {
      journal_lost = true;
    }
  }
  // 6: an Original level-0 plan whose footer alone refused, never admitted.
  if (reason == RefusalCode::revalidation_failed && executor_failure && run.zero_plan && run.arm_id &&
      attempt_id.empty() && !journal_lost && !admitted_arm_proven &&
      s.original_zero_preflight_unadmitted(*run.plan, *run.arm_id))
    reason = RefusalCode::original_zero_waiting_funds;
  // 7-9: whether the bet may have had an effect nobody can establish.
  if (journal_lost) {
    AnnotatedRecursiveLock lock(s.mutex_);
    s.recovery_ok_ = false;
  }
  bool ambiguous = !attempt_id.empty() || (journal_lost && run.admission_started) || run.attempt_unproven;
  if (ambiguous && reason == RefusalCode::execution_blocked) reason = RefusalCode::execution_failed;
  // 10: exposure and journal.
  const bool auto_no_effect = hold_exposure(run, attempt_id, ambiguous, journal_lost, reason);
  // 11: the journal proved that no target was clicked.
  if (auto_no_effect) {
    ambiguous = false;
    attempt_id.clear();
    if (!in_set(reason, RefusalSet::INVALIDATIONS) && !in_set(reason, RefusalSet::OFF_REASONS))
      reason = RefusalCode::attempt_auto_no_effect;
  }
  // 12: an uncertain attempt ends the mission.
  if (ambiguous) {
    AnnotatedRecursiveLock lock(s.mutex_);
    s.attempts_.show(attempt_id, journal::AttemptState::uncertain);
    s.mission_.end();
    s.completed_submissions_.clear();
  }
  // 13: table invalidation.
  if (in_set(reason, RefusalSet::INVALIDATIONS)) {
    AnnotatedRecursiveLock lock(s.mutex_);
    if (s.table_.bound()) {
      ++s.generation_;
      s.completed_submissions_.clear();
      s.table_.unbind();
      s.mission_.end();
    }
  }
  // 14-15: a refusal a continuous mission absorbs, or one that ends it.
  const bool safe_refusal = run.continuous && !ambiguous && in_set(reason, RefusalSet::CONTINUOUS_SAFE_REFUSALS);
  const bool mission_ending = in_set(reason, RefusalSet::MISSION_ENDING_REFUSALS) && !safe_refusal;
  if (mission_ending) {
    AnnotatedRecursiveLock lock(s.mutex_);
    s.mission_.end_refused();
    s.completed_submissions_.clear();
  }
  // 16-17: the disarm.
  const bool invalidating = ambiguous || journal_lost || in_set(reason, RefusalSet::INVALIDATIONS) ||
                            in_set(reason, RefusalSet::OFF_REASONS) || mission_ending;
  reason = disarm_refused(run, reason, invalidating, admitted_arm_proven, ambiguous);
  // 18-19: the recorded reason and the signal's release.
  if (journal_lost && !ambiguous) reason = RefusalCode::journal_unavailable;
  const Decimal reserve = s.record_refusal(reason, run.signal, attempt_id, run.arm_id.has_value(),
                                           safe_refusal && in_set(reason, RefusalSet::FOOTER_PREFLIGHT_REFUSALS));
  // 20: the receipt.
  ReceiptFields fields;
  fields.dry_run = run.dry_run;
  fields.plan = run.plan.get();
  fields.attempt_id = attempt_id;
  if (ambiguous) fields.state = journal::AttemptState::uncertain;
  fields.reserve = reserve;
  fields.click_rejection = refusal.click_rejection;
  return submission_receipt(ambiguous ? ReceiptOutcome::uncertain : ReceiptOutcome::blocked, reason, fields);
}

bool SubmissionPipeline::hold_exposure(Run& run, const std::string& attempt_id, bool ambiguous, bool journal_lost,
                                       RefusalCode& reason) {
  SingleTableSession& s = owner_;
  const Decimal total = run.plan ? run.plan->total_amount : Decimal();
  if (attempt_id.empty()) {
    if (ambiguous) {
      if (run.arm_id) s.reserve_attempt_exposure(*run.arm_id, total);
      reason = RefusalCode::journal_write_ambiguous;
    }
    return false;
  }
  s.reserve_attempt_exposure(attempt_id, total);
  try {
    const JournalResult marked =
        s.journal_ ? s.attempts_.mark_uncertain(attempt_id, std::string(to_text(RefusalCode::execution_failed)))
                   : JournalResult{};
    if (!marked.ok)
      reason = RefusalCode::journal_write_ambiguous;
    else if (!journal_lost)
      return s.auto_resolve_pre_target(attempt_id);
  } catch (const std::exception&) {
    reason = RefusalCode::journal_write_ambiguous;
  }
  return false;
}

RefusalCode SubmissionPipeline::disarm_refused(Run& run, RefusalCode reason, bool invalidating,
                                               bool admitted_arm_proven, bool ambiguous) {
  SingleTableSession& s = owner_;
  const bool revoking = reason == RefusalCode::arm_creation_failed ||
                        reason == RefusalCode::attempt_reconciliation_required || reason == RefusalCode::disarm_failed;
  try {
    if (admitted_arm_proven && !discard_own_arm_pointer(s.config_.storage_dir, *run.arm_id))
      throw SessionError(RefusalCode::disarm_failed);
    if (invalidating || revoking) {
      const bool audited = in_set(reason, RefusalSet::INVALIDATIONS) || in_set(reason, RefusalSet::OFF_REASONS);
      s.disarm(audited ? reason : RefusalCode::execution_failed);
    } else if (run.arm_id &&
               !disarm_real_bets_arm_file(s.config_.storage_dir, std::string(to_text(RefusalCode::execution_failed)))) {
      throw SessionError(RefusalCode::disarm_failed);
    }
  } catch (const std::exception&) {
    if (run.arm_id) {
      try {
        discard_own_arm_pointer(s.config_.storage_dir, *run.arm_id);
      } catch (const std::exception&) {
        // Best effort: the consent and the recovery flag below already fail closed.
      }
    }
    AnnotatedRecursiveLock lock(s.mutex_);
    s.consent_.withdraw();
    s.recovery_ok_ = false;
    return ambiguous ? RefusalCode::journal_write_ambiguous : RefusalCode::disarm_failed;
  }
  return reason;
}

void SubmissionPipeline::close(Run& run) {
  if (run.token && run.plan_controller && run.binding)
    plan::consume_plan_authorization(*run.token, run.plan_controller, *run.binding, *run.plan);
  if (!run.timer.stages.empty()) submit_log()->log(Level::Info, run.timer.summary());
}

// ---- the owner's doors ----

SubmissionReceipt SingleTableSession::submit_recommendation(const plan::RecommendationInput& bet,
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
      return submit_preserving_reference([&] { return pipeline_->run(bet, generation, request); });
    });
  } catch (const SessionError& refusal) {
    // The lease's own refusals (the command lease, the file lease).
    ReceiptFields fields;
    fields.dry_run = request.dry_run;
    return submission_receipt(ReceiptOutcome::blocked, refusal.code(), fields);
  }
}

}  // namespace kvaro::session
