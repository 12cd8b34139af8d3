#pragma once
// SingleTableSession: the one owner of browser mode's table lifecycle. It holds
// the browser, the detected table, the mission with its limits, the real-bet
// consent of that mission, the session's own money view of real attempts
// (debited once, released only with journal evidence) and the queue of
// strategy settlements. It has no thread of its own.
//
// Commands run one at a time inside the command lease (command()). A revoking
// command advances the generation and withdraws consent at once, before it
// waits for the running command, so nothing queued before it can still succeed
// and an admitted execution always ends before the durable disarm that follows.
// Plain reads (snapshot_status, the table reads) take only the condition.
//
// Locks, in the order of browser betting: the command lease (a busy flag under
// the condition), the single-execution file lease (execution_lease.hpp), the
// condition's re-entrant mutex, the strategy engine's mutex, the journal's
// transaction. The mutex may be re-entered for reads, but every wait on the
// condition (the lease, the detection pause) happens at depth one: a
// condition_variable_any over a recursive mutex releases only one level.
// Leases never nest.
//
// Create it with std::make_shared: the settlement callbacks it registers on an
// engine hold it weakly.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/admission/admission_settings.hpp"
#include "core/admission/balance_evidence.hpp"
#include "core/admission/plan_admission.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/plan/plan_value.hpp"
#include "reduvuze_ved/plan/recommendation_input.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/session/attempt_book.hpp"
#include "reduvuze_ved/session/balance_proof.hpp"
#include "reduvuze_ved/session/execution_lease.hpp"
#include "reduvuze_ved/session/loss_reference.hpp"
#include "reduvuze_ved/session/mission_identity.hpp"
#include "reduvuze_ved/session/mission_limits.hpp"
#include "reduvuze_ved/session/mission_money.hpp"
#include "reduvuze_ved/session/real_bet_consent.hpp"
#include "reduvuze_ved/session/session_browser.hpp"
#include "reduvuze_ved/session/session_error.hpp"
#include "reduvuze_ved/session/session_status.hpp"
#include "reduvuze_ved/session/settlement_queue.hpp"
#include "reduvuze_ved/session/submission_pipeline.hpp"
#include "reduvuze_ved/session/submission_receipt.hpp"
#include "reduvuze_ved/session/table_binding.hpp"
#include "reduvuze_ved/table/footer_proof.hpp"
#include "util/annotated_mutex.hpp"
#include "util/decimal.hpp"

namespace kvaro {
class StrategyManager;
}

namespace kvaro::session {

// What a session is built with besides its configuration.
struct SessionOptions {
  ControllerFactory controller_factory;  // empty: the page controller
  std::shared_ptr<LiveNumberSource> live_source;
  // The monotonic clock (seconds) of the detection window; empty: the steady clock.
  std::function<double()> monotonic;
  // Runs as the packaged program; empty: the launch facts of paths().
  std::optional<bool> packaged;
  // The pinned-browser preparation of a packaged open; empty: the program's own.
  std::function<ReduvuzeVEDConfig(const ReduvuzeVEDConfig&, const std::function<bool()>&)> prepare_config;
  // Whether a book the journal cannot reach (the daily ledger) holds the first click of
  // `attempt_id` that can move money as about to go out: a journal without that click
  // (put back from a copy, or cut between the two writes) then proves nothing, and the
  // attempt is never closed as having had no effect without the operator. Empty: none
  // is asked. An answer that throws counts as yes.
  std::function<bool(const std::string& attempt_id)> money_click_noted;
};

// How a command takes the lease.
struct LeaseOptions {
  bool revoke = false;
  const SessionStatus* expected_status = nullptr;
  bool allow_closed = false;
};

// The keyword arguments of start_mission.
struct MissionRequest {
  MissionValue bankroll;
  MissionValue stop_loss;
  MissionValue stop_win;
  MissionValue profit_lock_pct;
  MissionValue profit_lock_step;
  MissionValue daily_loss_budget;
  std::optional<std::string> mission_id;
  MissionValue observation = false;
  MissionValue original_zero = false;
  MissionValue original_zero_base_opt_in = false;
  MissionValue original_zero_stop_pct;
  MissionValue original_recoveries;  // none: the configuration's
  std::optional<AdmissionSettings> admission_settings;
  std::vector<std::string> active_strategies;
  std::string bankroll_source = "não comprovado";
  MissionValue continuous = false;
};

// One settled attempt as the daily ledger books it: its strategy key and its
// net result (the settlement's payout minus the attempt's total).
struct SettlementAccounting {
  std::string strategy;
  Decimal net;
  friend bool operator==(const SettlementAccounting&, const SettlementAccounting&) = default;
};

// A settled attempt as every book takes it: its accounting, its whole stake, and
// the signal it was admitted for (empty when the journal links none), which names
// the attempt's reservation in the daily ledger.
struct SettledAttempt {
  SettlementAccounting accounting;
  Decimal stake;
  std::string signal_id;
  // Settled as having had no effect (the table took nothing): no bet, loss or wager
  // for any book; its reservation is released at 0.
  bool no_effect = false;
};

// The keyword arguments of submit_recommendation.
struct SubmissionRequest {
  // A dry run clicks nothing, journals nothing and needs no consent.
  bool dry_run = false;
  // The caller's bankroll and session profit, handed unchanged to admission.
  MissionValue bankroll;
  MissionValue profit;
  // The snapshot the caller took just before (none: not compared).
  const SessionStatus* expected_status = nullptr;
  // The engine whose recommendation_admission guards the journal admission
  // (none: no engine, every check of the engine passes).
  StrategyManager* recommendation_guard = nullptr;
  // The steady-clock instant (monotonic_seconds()) of the result behind the
  // signal; dropped unless finite and 0 to 120 s old.
  std::optional<double> result_at;
  // Told, after the journal admitted the bet's attempt and before its first click,
  // the signal and the attempt id; false refuses every click (the attempt stays
  // admitted without clicks). None: nothing is told.
  std::function<bool(const std::string& signal_id, const std::string& attempt_id)> admitted;
  // Told, before the journal records the start of the bet's first click that can move
  // money (a target's), the signal and the attempt id; false refuses that click and
  // every later one. None: nothing is told.
  std::function<bool(const std::string& signal_id, const std::string& attempt_id)> first_target_click;
};

// One real attempt whose clicks ran, as the pipeline kept it for the one
// confirmation of its receipt: the receipt exactly as published, the exact
// compiled plan, and the footer's proof of the stake when the receipt is
// "confirmed" (none for "pending").
// With them, the compiler's input the plan was compiled from, its floats
// exact (plan::with_exact_floats): a later proof compares it with its own
// recommendation's, and the plan's hashes, instead of compiling again.
struct KeptSubmission {
  SubmissionReceipt receipt;
  plan::StrategyExecutionPlan plan;
  std::optional<table::FooterProof> financial;
  plan::PlanValue input;
};

class SingleTableSession : public std::enable_shared_from_this<SingleTableSession> {
 public:
  // Never throws for the arm pointer or the journal: a failed start-up
  // recovery leaves the reason "journal_unavailable" (or the storage lock's
  // own code when another program holds the folder).
  explicit SingleTableSession(const ReduvuzeVEDConfig& config, SessionOptions options = {});
  ~SingleTableSession();
  SingleTableSession(const SingleTableSession&) = delete;
  SingleTableSession& operator=(const SingleTableSession&) = delete;

  // ---- the command lease ----
  // Runs body(generation) inside the lease. Leaving it, also by an error,
  // frees the lease and drains the queued settlements; an error of that drain
  // takes the place of the body's.
  template <class Body, class Result = std::invoke_result_t<Body, std::int64_t>>
  Result command(const LeaseOptions& options, Body&& body) {
    const std::int64_t generation = enter_lease(options);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<Result>) {
      try {
        body(generation);
      } catch (...) {
        failure = std::current_exception();
      }
      leave_lease(options.revoke);
      drain_settlements();
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<Result> result;
      try {
        result.emplace(body(generation));
      } catch (...) {
        failure = std::current_exception();
      }
      leave_lease(options.revoke);
      drain_settlements();
      if (failure) std::rethrow_exception(failure);
      Result value = std::move(*result);
      return value;
    }
  }
  // Raises "session_changed" unless `generation` still holds and no
  // revocation is in progress.
  void check_generation(std::int64_t generation) KVARO_EXCLUDES(mutex_);

  // ---- status and pending attempts ----
  SessionStatus snapshot_status() const KVARO_EXCLUDES(mutex_);
  // The journal's pending attempt (the orphan only fills the status fields).
  JournalResult pending() KVARO_EXCLUDES(mutex_);
  void require_no_pending() KVARO_EXCLUDES(mutex_);
  // The operator's resolution of the journal's pending attempt `attempt_id`.
  // Revoking; disarms with "manual_reconciliation" before any check. Refusals:
  // the lease's, "disarm_failed", "journal_unavailable",
  // "pending_attempt_mismatch", "invalid_reconciliation" (no resolution),
  // "reconciliation_failed" (the journal refused or failed a write).
  JournalResult reconcile_pending(const std::string& attempt_id, journal::Resolution resolution,
                                  const SessionStatus* expected_status = nullptr) KVARO_EXCLUDES(mutex_);
  // The same for a resolution that may be missing, and for one given as its
  // text ("reconciled_effect", "reconciled_no_effect" or
  // "reconciled_unresolved"): none, or any other text, is refused with
  // "invalid_reconciliation" once the attempt is checked.
  JournalResult reconcile_pending(const std::string& attempt_id, std::optional<journal::Resolution> resolution,
                                  const SessionStatus* expected_status = nullptr) KVARO_EXCLUDES(mutex_);
  JournalResult reconcile_pending(const std::string& attempt_id, std::string_view resolution,
                                  const SessionStatus* expected_status = nullptr) KVARO_EXCLUDES(mutex_);
  std::string orphan_attempt() const KVARO_EXCLUDES(mutex_);

  // ---- browser ----
  SessionStatus open_browser(const SessionStatus* expected_status = nullptr) KVARO_EXCLUDES(mutex_);
  SessionStatus stop_browser() KVARO_EXCLUDES(mutex_) { return stop_browser_impl(false); }
  SessionStatus close() KVARO_EXCLUDES(mutex_) { return stop_browser_impl(true); }
  // The packaged preflight: the expected status and the prepared configuration.
  std::pair<std::optional<SessionStatus>, ReduvuzeVEDConfig> frozen_browser_config(const SessionStatus* expected_status)
      KVARO_EXCLUDES(mutex_);

  // ---- table ----
  SessionStatus detect_table(const SessionStatus* expected_status = nullptr) KVARO_EXCLUDES(mutex_);
  void validate_table() KVARO_EXCLUDES(mutex_);
  std::optional<RoundState> table_round_state() const KVARO_EXCLUDES(mutex_);
  std::optional<Decimal> table_balance() const KVARO_EXCLUDES(mutex_);
  // Side-effect free, like the two reads above: whether the bound table is still the
  // one the user is looking at, so that a start may go on with it. True only when a
  // table is bound, its tab is open, it still shows the same table and its tab is in
  // front; anything else, an answer missing included, is false.
  bool bound_table_in_front() const KVARO_EXCLUDES(mutex_);
  // The bound table as the user is shown it (its tab's title and address); empty
  // while none is bound or its tab could not be named.
  std::string bound_table_name() const KVARO_EXCLUDES(mutex_);
  // The tables the last detection named: the one it bound, or those it could not
  // choose between (two tables whose tab in front it could not tell, or every table
  // in a tab behind another).
  std::vector<std::string> detection_tables() const KVARO_EXCLUDES(mutex_);
  SessionStatus invalidate_table(RefusalCode reason = RefusalCode::fingerprint_changed) KVARO_EXCLUDES(mutex_);

  // ---- mission ----
  SessionStatus start_mission(const MissionRequest& request) KVARO_EXCLUDES(mutex_);
  SessionStatus stop_mission(RefusalCode reason = RefusalCode::mission_stopped) KVARO_EXCLUDES(mutex_);
  void update_profit_lock() KVARO_EXCLUDES(mutex_);

  // ---- consent ----
  SessionStatus enable_real(const SessionStatus* expected_status = nullptr) KVARO_EXCLUDES(mutex_);
  SessionStatus disable_real(RefusalCode reason = RefusalCode::operator_disarmed,
                             const SessionStatus* expected_status = nullptr) KVARO_EXCLUDES(mutex_);
  void disarm(const SessionReason& reason) KVARO_EXCLUDES(mutex_);

  // ---- terminal limits and caps ----
  void check_risk(const Decimal& total = Decimal()) KVARO_EXCLUDES(mutex_);
  void check_consumed_risk(const MissionValue& profit) KVARO_EXCLUDES(mutex_);
  // (per target, total), or none.
  std::optional<std::pair<Decimal, Decimal>> real_bet_caps() const;
  std::optional<std::pair<Decimal, Decimal>> real_bet_caps(const PlanView& plan) const KVARO_EXCLUDES(mutex_);
  std::optional<std::pair<Decimal, Decimal>> original_zero_bet_caps() const KVARO_EXCLUDES(mutex_);
  std::pair<Decimal, Decimal> check_per_bet_cap(const PlanView& plan) const KVARO_EXCLUDES(mutex_);

  // ---- frozen admission settings ----
  AdmissionSettings freeze_admission_settings(const std::optional<Decimal>& stop_loss, std::int64_t recoveries) const
      KVARO_EXCLUDES(mutex_);
  AdmissionSettings admission_settings() const KVARO_EXCLUDES(mutex_);
  // What a new mission would freeze, read from the configuration alone.
  AdmissionSettings preview_mission_settings(const std::optional<BaseUnits>& base_units,
                                             std::int64_t original_recoveries, const MissionValue& stop_loss_pct,
                                             bool continuous = false) const;
  BalanceEvidence admission_balance_evidence() const KVARO_EXCLUDES(mutex_);
  // "local:" and the lower-case SHA-256 of the storage folder's resolved path.
  std::string account_scope() const;

  // ---- plan admission ----
  // The caps (per target, total) of the journal arm for this one plan, or
  // SessionError with the refusal's reason. `engine` is the engine behind the
  // recommendation guard (none: no engine).
  std::pair<Decimal, Decimal> admit_plan(const plan::StrategyExecutionPlan& plan, StrategyManager* engine,
                                         const MissionValue& profit, const MissionValue& bankroll = {})
      KVARO_EXCLUDES(mutex_);
  std::optional<AttemptLineage> admission_lineage() const KVARO_EXCLUDES(mutex_);
  AttemptLineage plan_lineage(const plan::StrategyExecutionPlan& plan) const KVARO_EXCLUDES(mutex_);
  // The table balance before each selection of a browser mission, or none.
  std::optional<Decimal> refresh_attempt_balance(const MissionValue& stop_loss_pct = {}) KVARO_EXCLUDES(mutex_);
  // The Original-zero mission's balance read before any reservation or
  // admission: nothing without a mission or while a confirmed stake is
  // exposed (the table is then not revalidated), a pending attempt refuses.
  std::optional<Decimal> refresh_original_zero_balance() KVARO_EXCLUDES(mutex_) { return refresh_attempt_balance(); }
  // True when the preflight of `plan` was refused by the footer alone (the
  // marker is taken, so a second call answers false) and the journal still
  // shows `arm_id` armed, so no attempt was admitted: the refusal only means
  // waiting for funds. Any failure of the browser or the journal: false.
  bool original_zero_preflight_unadmitted(const plan::StrategyExecutionPlan& plan, const std::string& arm_id)
      KVARO_EXCLUDES(mutex_);

  // ---- submission ----
  // The one entry of the engine's "BET" into the table: the command lease,
  // then the single-execution file lease, then the pipeline, which compiles
  // the plan once from the record's fields. Every refusal is a receipt
  // ("blocked", or "uncertain" when the bet may have had an effect nobody can
  // establish); only the unexpected propagates.
  SubmissionReceipt submit_recommendation(const plan::RecommendationInput& bet, const SubmissionRequest& request = {})
      KVARO_EXCLUDES(mutex_);

  // ---- receipt proof and its one confirmation ----
  // Books the confirmed recommendation in the engine; true only when it did.
  using ReceiptConfirmer = std::function<bool(const Recommendation&)>;
  // True when this session kept exactly `receipt` for `bet` (the kept plan's
  // hash is the receipt's, it was compiled on the current table from this very
  // recommendation's input), and the journal shows the attempt in the
  // receipt's state. Compiles nothing and consumes nothing; false on every
  // refusal of the lease (a stale `expected_status` included).
  bool verify_submission_receipt(const SubmissionReceipt& receipt, const plan::RecommendationInput& bet,
                                 const SessionStatus* expected_status) KVARO_EXCLUDES(mutex_);
  // Consumes the proven receipt once. In one critical section with Stop the
  // engine books the bet (`confirmer` with a copy of the recommendation;
  // empty: `engine`'s confirm_recommendation) and, once it booked and the
  // footer proved the stake, the attempt's settlement is bound to `engine`;
  // a refusal ends the mission locally. Then the journal records the
  // confirmation, or a refused attempt becomes uncertain and the session
  // disarms. True exactly when the engine booked the bet.
  bool confirm_submission_receipt(const SubmissionReceipt& receipt, const plan::RecommendationInput& bet,
                                  StrategyManager& engine, const SessionStatus* expected_status,
                                  const ReceiptConfirmer& confirmer = {}) KVARO_EXCLUDES(mutex_);

  // ---- declined attempts and the stop reference ----
  [[noreturn]] void decline_attempt(const plan::StrategyExecutionPlan& plan, StrategyManager* engine,
                                    RefusalCode reason) KVARO_EXCLUDES(mutex_);
  void discard_declined_cycle(const plan::StrategyExecutionPlan& plan, StrategyManager* engine) KVARO_EXCLUDES(mutex_);
  void retire_declined_recovery(const plan::StrategyExecutionPlan& plan) KVARO_EXCLUDES(mutex_);
  // Gives a refused signal back when it had neither authority nor effect.
  // The caller holds the condition (it takes it re-entrantly).
  void preserve_declined_signal(const std::string& reason, const std::optional<std::string>& signal_id,
                                const std::string& attempt_id, bool arm_created, bool transient = false)
      KVARO_EXCLUDES(mutex_);
  // Rows of the journal's attempts table, or none when they cannot be counted.
  std::optional<std::int64_t> attempt_checkpoint() const;
  // Runs `submit` and, when it ended without an attempt and the journal
  // proves that no attempt row was added, puts the stop reference back.
  template <class Submit>
  auto submit_preserving_reference(Submit&& submit) -> std::invoke_result_t<Submit> {
    const StopReference saved = stop_reference();
    const std::string saved_attempt = status_attempt_id();
    const std::optional<std::int64_t> before = attempt_checkpoint();
    try {
      auto receipt = submit();
      if (receipt.outcome == ReceiptOutcome::blocked && receipt.attempt_id.empty())
        restore_stop_reference(saved, saved_attempt, before);
      return receipt;
    } catch (...) {
      restore_stop_reference(saved, saved_attempt, before);
      throw;
    }
  }
  void add_signal(const std::string& signal_id) KVARO_EXCLUDES(mutex_);
  bool has_signal(const std::string& signal_id) const KVARO_EXCLUDES(mutex_);

  // ---- balance evidence ----
  bool balance_reader_available() const KVARO_EXCLUDES(mutex_);
  // (settled payout, expected footer balance) of this session's settled last attempt.
  std::optional<std::pair<Decimal, std::optional<Decimal>>> absent_stake_evidence() KVARO_EXCLUDES(mutex_);
  void grant_absent_stake(const std::optional<std::string>& signal_id = std::nullopt) KVARO_EXCLUDES(mutex_);
  std::optional<Decimal> read_original_zero_balance() KVARO_EXCLUDES(mutex_);
  std::optional<table::BalanceRefusalView> balance_refusal_detail() const KVARO_EXCLUDES(mutex_);
  bool confirm_user_balance(const Decimal& value) KVARO_EXCLUDES(mutex_);
  std::optional<Decimal> admission_reference() const KVARO_EXCLUDES(mutex_);

  // ---- the single-execution file lease ----
  // Held for one submission, right after the command lease; throws
  // SessionError "exposure_in_progress" or "journal_unavailable".
  ExecutionLease exclusive_execution() const { return ExecutionLease(config_.storage_dir); }

  // ---- exposure ----
  void reserve_attempt_exposure(const std::string& attempt_id, const Decimal& total) KVARO_EXCLUDES(mutex_);
  bool apply_confirmed_settlement(const std::string& attempt_id) KVARO_EXCLUDES(mutex_);
  bool mark_settlement_uncertain(const std::string& attempt_id, const MissionValue& waited_seconds,
                                 std::optional<double> placed_at = std::nullopt) KVARO_EXCLUDES(mutex_);
  // The number kept for the round of an attempt its footer never proved (the one that
  // settled its bet in the other books) may be another round's: a round may have been
  // lost before it. Kept in the journal (a settlement uncertain after the number), so
  // that the bet check tells it, here and after a restart, before the operator's number
  // is asked. False when no number was kept for the attempt (its settlement is the
  // journal's own, which no check changes) or the journal could not record it.
  bool doubt_round_result(const std::string& attempt_id) KVARO_EXCLUDES(mutex_);
  std::optional<std::pair<Decimal, std::optional<double>>> settlement_uncertain_detail() const KVARO_EXCLUDES(mutex_);
  bool auto_resolve_pre_target(const std::string& attempt_id) KVARO_EXCLUDES(mutex_);

  // ---- settlement feedback ----
  // Registers the settlement callback of a confirmed attempt on `manager`
  // (and, for an Original attempt, the retirement hook of its recovery); with
  // `proven` false, of an attempt whose footer proved nothing, whose number is
  // only kept for the bet check.
  void bind_strategy_settlement(StrategyManager& manager, const std::string& attempt_id, StrategyKey strategy,
                                bool proven = true) KVARO_EXCLUDES(mutex_);
  // What the engine's callback does: queue the evidence (a replaced entry
  // keeps its place) and drain at once when no command holds the lease.
  void queue_settlement(const std::string& attempt_id, SettlementEvidence evidence) KVARO_EXCLUDES(mutex_);
  void drain_settlements() KVARO_EXCLUDES(mutex_);
  // True when the queued entry is finished with.
  bool settle_strategy_attempt(const std::string& attempt_id, const SettlementEvidence& evidence)
      KVARO_EXCLUDES(mutex_);
  std::vector<std::pair<std::string, SettlementEvidence>> queued_settlements() const KVARO_EXCLUDES(mutex_);

  // ---- the operator's settlement ----
  // Settles by hand a confirmed or reconciled attempt that awaits its
  // settlement (the journal's pending attempt, the orphan or the missed one)
  // with the proven winning number (none when nothing was bet), under the
  // result id "operator:" + attempt id. Revoking, allowed on a closed
  // session; disarms with "manual_reconciliation" before any check under the
  // lease. Refusals: "pending_attempt_mismatch" (also before the lease), the
  // lease's, "disarm_failed", "reconciliation_failed", "journal_unavailable".
  // An attempt whose footer never proved its bet holds its round's number, by which
  // the other books were settled: with that number (or none) it is settled by it;
  // with another one, only when `over_held_number` says the operator chose it over
  // the held one, and then as any operator's settlement. Each refusal names its
  // reason in the error's detail.
  JournalResult reconcile_settlement(const std::string& attempt_id, const std::optional<std::int64_t>& number = {},
                                     const SessionStatus* expected_status = nullptr, bool over_held_number = false)
      KVARO_EXCLUDES(mutex_);
  // The number the program holds for the round of such an attempt (this run's, else
  // the journal's), or none.
  std::optional<int> held_round_number(const std::string& attempt_id) const KVARO_EXCLUDES(mutex_);
  // What the journal holds against the number kept for the bet's own round, in one read
  // (RoundDoubt).
  RoundDoubt round_doubt(const std::string& attempt_id) const;
  // The accounting of a settled attempt, or none without a settlement: what the
  // window's bet check books, and whether it books at all. Takes no session lock;
  // a journal that cannot be read throws.
  std::optional<SettlementAccounting> settlement_accounting(const std::string& attempt_id) const;
  // The same with the attempt's stake and signal, which name its reservation.
  std::optional<SettledAttempt> settled_attempt(const std::string& attempt_id) const;

  // ---- the engine binding ----
  // Hands the engine the mission's admission settings, whether a confirmed
  // stake is still exposed, and the composition and recovery verifiers of a
  // snapshot of the table, journal, mission and account scope taken now.
  // Copies under the condition, then writes under the engine's mutex (never
  // both held); must not be called while holding the engine's mutex. An error
  // leaves the engine's previous binding.
  void bind_attempt_admission(StrategyManager& manager) KVARO_EXCLUDES(mutex_);

  // ---- read-only views for the neighbours and the tests ----
  const ReduvuzeVEDConfig& config() const { return config_; }
  const std::shared_ptr<RealBetJournal>& journal() const { return journal_; }
  bool recovery_ok() const KVARO_EXCLUDES(mutex_);
  std::string session_id() const KVARO_EXCLUDES(mutex_);
  std::optional<Decimal> bankroll() const KVARO_EXCLUDES(mutex_);
  Decimal profit() const KVARO_EXCLUDES(mutex_);
  std::optional<Decimal> stop_loss() const KVARO_EXCLUDES(mutex_);
  std::pair<Decimal, Decimal> lock_peak_and_floor() const KVARO_EXCLUDES(mutex_);
  std::map<std::string, Decimal> confirmed_exposure() const KVARO_EXCLUDES(mutex_);
  std::optional<std::tuple<std::string, std::string, std::string>> consent() const KVARO_EXCLUDES(mutex_);
  std::shared_ptr<SessionBrowser> browser() const KVARO_EXCLUDES(mutex_);
  // The kept submissions' count (emptied by every generation advance).
  std::size_t completed_submissions() const KVARO_EXCLUDES(mutex_);
  std::optional<KeptSubmission> kept_submission(const std::string& attempt_id) const KVARO_EXCLUDES(mutex_);
  void remember_completed_submission(const std::string& attempt_id, KeptSubmission kept) KVARO_EXCLUDES(mutex_);
  // Threads waiting for the lease now (tests wait for a command to queue).
  std::int64_t lease_waiters() const KVARO_EXCLUDES(mutex_);
  // The condition's mutex, for the benchmark that sets the lease against it.
  AnnotatedRecursiveMutex& condition_mutex() const KVARO_RETURN_CAPABILITY(mutex_) { return mutex_; }

 private:
  struct StopReference {
    std::optional<Decimal> admission_reference, original_zero_reference, stop_loss;
  };
  StopReference stop_reference() const KVARO_EXCLUDES(mutex_);
  std::string status_attempt_id() const KVARO_EXCLUDES(mutex_);
  void restore_stop_reference(const StopReference& saved, const std::string& saved_attempt,
                              const std::optional<std::int64_t>& before) KVARO_EXCLUDES(mutex_);
  std::int64_t enter_lease(const LeaseOptions& options) KVARO_EXCLUDES(mutex_);
  void leave_lease(bool revoke) KVARO_EXCLUDES(mutex_);
  bool expected_matches(const SessionStatus& status, std::int64_t generation) const KVARO_REQUIRES(mutex_);
  std::string map_hash() const KVARO_REQUIRES(mutex_);
  SessionStatus snapshot_locked() const KVARO_REQUIRES(mutex_);
  AdmissionSettings freeze_locked(const std::optional<Decimal>& stop_loss, std::int64_t recoveries) const
      KVARO_REQUIRES(mutex_);
  // The bound map and the browser, taken together from one moment; none
  // while no table is bound or no browser is open.
  struct BoundTable {
    providers::SemanticCapabilityMap map;
    std::shared_ptr<SessionBrowser> browser;
  };
  std::optional<BoundTable> bound_table() const KVARO_EXCLUDES(mutex_);
  void recover_at_start();
  SessionStatus stop_browser_impl(bool close) KVARO_EXCLUDES(mutex_);
  SessionStatus open_browser_leased(std::int64_t generation, const ReduvuzeVEDConfig& launch) KVARO_EXCLUDES(mutex_);
  SessionStatus detect_leased(std::int64_t generation) KVARO_EXCLUDES(mutex_);
  void set_strict_footer(bool required) KVARO_REQUIRES(mutex_);
  // The pipeline behind submit_recommendation (submission_pipeline.hpp) works
  // on the owner's fields under the owner's condition.
  friend class SubmissionPipeline;
  // A refused submission's end, in one section of the condition: its reason
  // recorded, its signal given back when preserve_declined_signal says so;
  // answers the admission's refusal reserve.
  Decimal record_refusal(RefusalCode reason, const std::optional<std::string>& signal_id, const std::string& attempt_id,
                         bool arm_created, bool transient) KVARO_EXCLUDES(mutex_);
  void release_declined_signal_locked(RefusalCode reason, const std::optional<std::string>& signal_id,
                                      const std::string& attempt_id, bool arm_created, bool transient)
      KVARO_REQUIRES(mutex_);
  double monotonic_now() const;
  // The engine-side half of bind_strategy_settlement, for a caller that
  // already read the mission (it touches no field of the session).
  // `proven`: the footer proved the bet, so its number settles it in the journal too
  // (and the Original's retirement hook is bound); otherwise the number is only kept
  // for the bet check. Called with the session's mutex held or not.
  void register_settlement(StrategyManager& manager, const std::string& attempt_id, StrategyKey strategy,
                           const std::string& mission, bool proven = true);
  bool receipt_proven(const SubmissionReceipt& receipt, const plan::PlanValue& input,
                      const SessionStatus* snapshot) const KVARO_EXCLUDES(mutex_);
  // Records the footer's proof of a booked attempt; true whenever it returns
  // (a journal that refuses leaves the session disarmed for the operator).
  bool record_financial_confirmation(const std::string& attempt_id, const plan::StrategyExecutionPlan& plan,
                                     const table::FooterProof& financial) KVARO_EXCLUDES(mutex_);
  bool settlement_orphan_or_missed(const std::string& attempt_id, bool missed) const KVARO_EXCLUDES(mutex_);
  std::optional<SettlementEvidence> held_round(const std::string& attempt_id) const KVARO_EXCLUDES(mutex_);

  // Fixed after construction.
  const ReduvuzeVEDConfig config_;
  const ControllerFactory controller_factory_;
  const std::shared_ptr<LiveNumberSource> live_source_;
  const std::function<double()> monotonic_;
  const bool packaged_;
  const std::function<ReduvuzeVEDConfig(const ReduvuzeVEDConfig&, const std::function<bool()>&)> prepare_config_;
  const std::function<bool(const std::string&)> money_click_noted_;
  std::shared_ptr<RealBetJournal> journal_;
  const std::unique_ptr<SubmissionPipeline> pipeline_;

  mutable AnnotatedRecursiveMutex mutex_;
  mutable std::condition_variable_any condition_;

  bool busy_ KVARO_GUARDED_BY(mutex_) = false;
  std::int64_t waiters_ KVARO_GUARDED_BY(mutex_) = 0;
  std::int64_t revocations_ KVARO_GUARDED_BY(mutex_) = 0;
  std::int64_t generation_ KVARO_GUARDED_BY(mutex_) = 0;
  bool closed_ KVARO_GUARDED_BY(mutex_) = false;
  bool browser_open_ KVARO_GUARDED_BY(mutex_) = false;
  // The bound table and the last detection.
  TableBinding table_{mutex_};
  // The running mission, its mode and the signals taken.
  MissionIdentity mission_{mutex_};
  std::string session_id_ KVARO_GUARDED_BY(mutex_);
  std::set<std::string> reserved_attempts_ KVARO_GUARDED_BY(mutex_);
  std::map<std::string, Decimal> confirmed_exposure_ KVARO_GUARDED_BY(mutex_);
  // Kept submissions by attempt id: written by the pipeline, consumed once by
  // the receipt's confirmation, all dropped by every revocation, table
  // invalidation, re-detection, mission end and refused confirmation.
  std::map<std::string, KeptSubmission> completed_submissions_ KVARO_GUARDED_BY(mutex_);
  // The result instant of the submission in progress (both leases held).
  std::optional<double> plan_result_at_ KVARO_GUARDED_BY(mutex_);
  // The bankroll and the balance evidence.
  BalanceProof balance_{mutex_};
  // The balances the stop loss is measured from.
  LossReference references_{mutex_};
  // The real-bet consent of the running mission.
  RealBetConsent consent_{mutex_};
  // The mission's profit, terminal limits and profit lock.
  MissionLimits limits_{mutex_};
  SessionReason reason_ KVARO_GUARDED_BY(mutex_) = SessionCause::startup_recovery;
  // The current attempt and the one writer of the attempts' transitions.
  AttemptBook attempts_{mutex_};
  std::shared_ptr<SessionBrowser> controller_ KVARO_GUARDED_BY(mutex_);
  bool recovery_ok_ KVARO_GUARDED_BY(mutex_) = false;
  // Fields that later operations fill.
  std::string previous_session_attempt_id_ KVARO_GUARDED_BY(mutex_);
  std::set<std::string> orphaned_attempts_ KVARO_GUARDED_BY(mutex_);
  std::optional<std::string> auto_no_effect_attempt_id_ KVARO_GUARDED_BY(mutex_);
  Decimal admission_refusal_reserve_ KVARO_GUARDED_BY(mutex_);
  Decimal admission_refusal_total_ KVARO_GUARDED_BY(mutex_);
  // The settlements waiting for a drain and the missed one.
  SettlementQueue settlements_{mutex_};
  // The number of its own round by which the engine settled the bet of an attempt the
  // journal could not settle (its footer proved nothing): the books booked that number,
  // and the bet check settles the journal by it too.
  std::set<std::string> unproven_attempts_ KVARO_GUARDED_BY(mutex_);
  std::map<std::string, SettlementEvidence> round_numbers_ KVARO_GUARDED_BY(mutex_);
  std::optional<AttemptLineage> admission_lineage_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro::session
