// Real submissions on Debian's chromium, headed under Xvfb, on the fixture
// casino's Playtech table, with the session's real journal, arm pointer, bet
// executor and (where it matters) strategy engine. Each way out is caused for
// real: the dealer closing the round, the table's frame re-attached, the
// journal locked by another process, a pointer the system will not delete; a
// thin wrapper around the real page only chooses the moment.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include "../../core/runtime/test_support.hpp"
#include "../../support/engine_maps.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/history/backtester.hpp"
#include "reduvuze_ved/config/arm_pointer.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/execution/bet_executor.hpp"
#include "reduvuze_ved/session/session_tables.hpp"
#include "session_browser_fixture.hpp"
#include "util/steady_clock.hpp"

extern char** environ;

namespace kvaro::test {
namespace {

using session::SubmissionReceipt;
using session::SubmissionRequest;

// The real page of the table, with moments a test may act at.
class HookedPage final : public execution::BetExecutorPage {
 public:
  explicit HookedPage(std::shared_ptr<execution::BetExecutorPage> inner) : inner_(std::move(inner)) {}
  std::function<void()> before_preflight, after_preflight;
  std::function<void(int index)> before_click, after_click;

  std::shared_ptr<const plan::PlanController> plan_controller() const override { return inner_->plan_controller(); }
  PreflightAnswer validate_plan_execution(const plan::PlanExecutionLease& execution) override {
    if (before_preflight) before_preflight();
    PreflightAnswer answer = inner_->validate_plan_execution(execution);
    if (after_preflight) after_preflight();
    return answer;
  }
  bool click_locator(const std::string& locator, const plan::PlanExecutionLease* execution) override {
    const int index = clicks_++;
    if (before_click) before_click(index);
    const bool clicked = inner_->click_locator(locator, execution);
    if (after_click) after_click(index);
    return clicked;
  }
  std::string last_plan_click_rejection() const override { return inner_->last_plan_click_rejection(); }
  table::TableIdentityRevalidation revalidate_table_identity(const providers::SemanticCapabilityMap& map) override {
    return inner_->revalidate_table_identity(map);
  }
  bool can_confirm_financial_effect() const override { return inner_->can_confirm_financial_effect(); }
  std::optional<table::FooterProof> confirm_plan_financial_effect(const plan::PlanExecutionLease& execution) override {
    return inner_->confirm_plan_financial_effect(execution);
  }
  bool pause_unless_stopped(double seconds) override { return inner_->pause_unless_stopped(seconds); }

 private:
  std::shared_ptr<execution::BetExecutorPage> inner_;
  int clicks_ = 0;
};

// The program's own browser, whose bet page is the hooked one.
class HookedBrowser final : public session::SessionBrowser {
 public:
  explicit HookedBrowser(std::shared_ptr<session::SessionBrowser> inner)
      : inner_(std::move(inner)), page(std::make_shared<HookedPage>(inner_->bet_page())) {}

  void attach_live_source(std::shared_ptr<LiveNumberSource> source, bool owns) override {
    inner_->attach_live_source(std::move(source), owns);
  }
  void start() override { inner_->start(); }
  bool stop() override { return inner_->stop(); }
  table::TableDetectionResult detect() override { return inner_->detect(); }
  table::TableIdentityRevalidation revalidate(const providers::SemanticCapabilityMap& map) override {
    return inner_->revalidate(map);
  }
  std::optional<RoundState> read_round_state(const providers::SemanticCapabilityMap& map) override {
    return inner_->read_round_state(map);
  }
  std::optional<Decimal> read_table_balance(const providers::SemanticCapabilityMap& map) override {
    return inner_->read_table_balance(map);
  }
  void set_original_zero_financial_required(bool required) override {
    inner_->set_original_zero_financial_required(required);
  }
  std::optional<Decimal> read_original_zero_balance(const providers::SemanticCapabilityMap& map) override {
    return inner_->read_original_zero_balance(map);
  }
  bool take_original_zero_preflight_drift(const providers::SemanticCapabilityMap& map,
                                          const std::string& signal) override {
    return inner_->take_original_zero_preflight_drift(map, signal);
  }
  void set_absent_stake_grant(std::optional<table::AbsentStakeGrant> grant) override {
    inner_->set_absent_stake_grant(std::move(grant));
  }
  void clear_user_balance_proof() override { inner_->clear_user_balance_proof(); }
  bool confirm_user_balance(const providers::SemanticCapabilityMap& map, const Decimal& value) override {
    return inner_->confirm_user_balance(map, value);
  }
  std::optional<table::BalanceRefusalView> balance_refusal_detail() override {
    return inner_->balance_refusal_detail();
  }
  std::shared_ptr<ReduvuzeVEDController> controller() override { return inner_->controller(); }
  std::shared_ptr<execution::BetExecutorPage> bet_page() override { return page; }
  bool validate_original_zero_admission(const providers::SemanticCapabilityMap& map, const std::string& signal,
                                        std::int64_t generation) override {
    return inner_->validate_original_zero_admission(map, signal, generation);
  }
  void set_plan_result_monotonic(std::optional<double> at) override {
    deadlines.push_back(at);
    inner_->set_plan_result_monotonic(at);
  }
  void clear_plan_evidence() override {
    ++cleared;
    inner_->clear_plan_evidence();
  }

  std::shared_ptr<session::SessionBrowser> inner_;
  std::shared_ptr<HookedPage> page;
  std::vector<std::optional<double>> deadlines;
  int cleared = 0;
};

// Another process that holds the journal locked against readers and writers
// for `seconds`.
class JournalHolder {
 public:
  JournalHolder(const std::string& storage_dir, double seconds) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = JOURNAL_CHILD, mode = "hold", dir = storage_dir, hold = std::to_string(seconds),
                kind = "exclusive";
    char* argv[] = {program.data(), mode.data(), dir.data(), hold.data(), kind.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[16] = {};
    const ssize_t n = ::read(out[0], line, sizeof line - 1);
    ::close(out[0]);
    if (n <= 0 || std::string(line).rfind("locked", 0) != 0) throw std::runtime_error("the journal was not locked");
  }
  ~JournalHolder() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  JournalHolder(const JournalHolder&) = delete;
  JournalHolder& operator=(const JournalHolder&) = delete;

 private:
  pid_t pid_ = 0;
};

nlohmann::ordered_json red(const std::string& signal) { return divu_red_map(signal); }
// Chip, first dozen, second dozen.
nlohmann::ordered_json two_dozens(const std::string& signal) { return ardelo_two_dozens_map(signal); }

// An engine whose current recommendation is a Divu bet of 5 on black.
void bet_on_black(StrategyManager& engine) {
  BacktestConfig cfg;
  cfg.active = {"divu"};
  cfg.divu_consecutive = 2;
  engine.set_bankroll(1000.0);
  engine.set_active_strategies(StrategySet::of(cfg.active));
  engine.configure(nlohmann::json(cfg.configure_kwargs()));
  engine.start_session();
  engine.process_number(1);
  engine.process_number(3);
}

class SubmissionOnCasino : public SessionOnCasino {
 protected:
  std::shared_ptr<HookedBrowser> hooked;
  std::shared_ptr<CapturingHandler> exposure_log = capture("reduvuze_ved.session_exposure", Level::Info);
  std::shared_ptr<CapturingHandler> submit_log = capture("reduvuze_ved.single_table_session", Level::Info);

  std::shared_ptr<session::SessionBrowser> make_browser(const ReduvuzeVEDConfig& c) override {
    hooked = std::make_shared<HookedBrowser>(SessionOnCasino::make_browser(c));
    return hooked;
  }
  HookedPage& bet_page() { return *hooked->page; }

  void open_round() {
    casino.open_bets("playtech");
    ASSERT_TRUE(wait_in_table("document.body.dataset.phase === 'open'"));
  }
  // The Playtech table bound, a round open, a mission and real bets on.
  void ready(bool continuous = false) {
    if (!hooked) {
      s->open_browser();
      open_table("playtech");
    }
    s->detect_table();
    open_round();
    session::MissionRequest r;
    r.bankroll = std::int64_t{1000};
    r.continuous = continuous;
    s->start_mission(r);
    ASSERT_EQ(s->enable_real().state, session::SessionState::real_enabled);
  }
  // A map goes in as the engine reads it, through the same typed door.
  SubmissionReceipt submit(const nlohmann::ordered_json& map, StrategyManager* engine = nullptr) {
    return submit(engine_record(map), engine);
  }
  SubmissionReceipt submit(const Recommendation& rec, StrategyManager* engine = nullptr) {
    const session::SessionStatus seen = s->snapshot_status();
    SubmissionRequest request;
    request.profit = std::int64_t{0};
    request.expected_status = &seen;
    request.recommendation_guard = engine;
    request.result_at = monotonic_seconds();
    return s->submit_recommendation(plan::RecommendationInput(rec), request);
  }
  // Sets one fault switch and waits until the table applied it.
  void apply_fault(const std::string& name, const nlohmann::json& value) {
    const pw::JsValue before = in_table("() => (window.casinoState && window.casinoState.faultsApplied) || 0");
    casino.set_fault(name, value);
    wait_faults_applied(static_cast<int>(before.as_number()) + 1);
  }
  std::size_t taken() const {
    std::size_t n = 0;
    for (const auto& e : casino.bet_book()) n += e.taken;
    return n;
  }
  std::string journal_state(const std::string& attempt_id) {
    return std::string(s->journal()->attempt_state(attempt_id).state.stored_text());
  }
  bool pointer_present() const { return std::filesystem::exists(real_bets_arm_file(s->config().storage_dir)); }
  bool timing_logged(const std::string& stages) const {
    for (const std::string& line : submit_log->lines())
      if (line.find("TIMING plan submit: " + stages) != std::string::npos) return true;
    return false;
  }
};

TEST_F(SubmissionOnCasino, TheEngineBetIsPlacedConfirmedAndKept) {
  ready();
  StrategyManager engine;
  bet_on_black(engine);
  const Recommendation bet = engine.get_bet_recommendation();
  ASSERT_TRUE(bet.is_bet());

  const session::SessionStatus seen = s->snapshot_status();
  const SubmissionReceipt r = submit(bet, &engine);
  ASSERT_EQ(r.outcome, session::ReceiptOutcome::confirmed) << r.reason_code;
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.reason_code, "ok");
  EXPECT_FALSE(r.dry_run);
  EXPECT_EQ(r.state, journal::AttemptState::clicks_completed);
  EXPECT_TRUE(session::is_attempt_id(r.attempt_id));
  EXPECT_EQ(r.session_id, s->session_id());
  EXPECT_EQ(r.signal_id, bet.signal_id);
  EXPECT_EQ(r.total_amount, Decimal(5));
  EXPECT_TRUE(r.first_target_click_at.has_value());
  EXPECT_TRUE(r.semantic_targets.empty());  // plan details only on dry runs

  // Kept with the footer's proof of the stake; the exposure is reserved.
  const std::optional<session::KeptSubmission> kept = s->kept_submission(r.attempt_id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->receipt, r);
  EXPECT_EQ(kept->plan.plan_sha256, r.plan_sha256);
  ASSERT_TRUE(kept->financial.has_value());
  EXPECT_EQ(kept->financial->stake, Decimal(5));
  EXPECT_EQ(s->confirmed_exposure(), (std::map<std::string, Decimal>{{r.attempt_id, Decimal(5)}}));
  EXPECT_EQ(journal_state(r.attempt_id), "clicks_completed");
  const session::SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.attempt_id, r.attempt_id);
  EXPECT_EQ(st.attempt_state, journal::AttemptState::clicks_completed);
  EXPECT_TRUE(st.real_enabled);
  EXPECT_EQ(taken(), 2u);  // the chip and the spot
  // The deadline of the result was handed over and every proof forgotten after.
  ASSERT_EQ(hooked->deadlines.size(), 1u);
  EXPECT_TRUE(hooked->deadlines[0].has_value());
  EXPECT_EQ(hooked->cleared, 1);
  EXPECT_TRUE(timing_logged("validate_table=")) << ::testing::PrintToString(submit_log->lines());
  bool ordered = false;
  for (const std::string& line : submit_log->lines()) {
    const auto v = line.find("validate_table="), c = line.find(" compile="), a = line.find(" arm="),
               z = line.find(" authorization="), e = line.find(" execute=");
    ordered = ordered || (v != std::string::npos && v < c && c < a && a < z && z < e && e != std::string::npos);
  }
  EXPECT_TRUE(ordered);

  // The same signal again is refused before anything is touched.
  const SubmissionReceipt again = submit(bet, &engine);
  EXPECT_EQ(again.reason_code, "signal_already_submitted");
  EXPECT_EQ(taken(), 2u);

  // Proven any number of times, consumed once.
  const plan::RecommendationInput read(bet);
  EXPECT_TRUE(s->verify_submission_receipt(r, read, &seen));
  EXPECT_TRUE(s->verify_submission_receipt(r, read, &seen));
  EXPECT_TRUE(s->confirm_submission_receipt(r, read, engine, &seen));
  EXPECT_FALSE(s->confirm_submission_receipt(r, read, engine, &seen));
  EXPECT_EQ(journal_state(r.attempt_id), "confirmed");
  const std::optional<Decimal> bankroll = s->bankroll();
  ASSERT_TRUE(bankroll.has_value());

  // The next number, black, settles the bet through the engine's callback and the drain.
  casino.close_bets("playtech");
  casino.result("playtech", 2);
  engine.process_number(2);
  EXPECT_TRUE(s->queued_settlements().empty());
  EXPECT_TRUE(s->confirmed_exposure().empty());
  const std::optional<session::SettlementAccounting> accounting = s->settlement_accounting(r.attempt_id);
  EXPECT_EQ(accounting, (session::SettlementAccounting{"divu", Decimal(5)}));
  EXPECT_EQ(s->bankroll(), *bankroll + Decimal(10));
}

TEST_F(SubmissionOnCasino, AReceiptOfAPlanRevokedWhileItClicksIsNotKept) {
  ready();
  std::future<session::SessionStatus> stopped;
  bet_page().after_click = [&](int index) {
    if (index != 0) return;
    const std::int64_t before = s->snapshot_status().generation;
    stopped = std::async(std::launch::async, [&] { return s->disable_real(); });
    ASSERT_TRUE(wait_until([&] { return s->snapshot_status().generation > before; }));
  };
  const SubmissionReceipt r = submit(red("s-revoked"));
  EXPECT_EQ(r.outcome, session::ReceiptOutcome::confirmed);  // the admitted execution finished
  EXPECT_EQ(taken(), 2u);
  EXPECT_FALSE(s->kept_submission(r.attempt_id).has_value());
  EXPECT_EQ(s->completed_submissions(), 0u);
  EXPECT_FALSE(stopped.get().real_enabled);  // the revocation went on after it
}

TEST_F(SubmissionOnCasino, AFooterThatDoesNotChangeLeavesThePlanPending) {
  ready();
  // Once the preflight has read it, the footer shows the same figures for good.
  bet_page().after_preflight = [&] { apply_fault("footer_texts", {{"balance", "R$ 1.000,00"}, {"stake", "R$ 0,00"}}); };
  const SubmissionReceipt r = submit(red("s-pending"));
  ASSERT_EQ(r.outcome, session::ReceiptOutcome::pending) << r.reason_code;
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.reason_code, "attempt_reconciliation_required");
  EXPECT_EQ(r.state, journal::AttemptState::clicks_completed);
  const std::optional<session::KeptSubmission> kept = s->kept_submission(r.attempt_id);
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->financial.has_value());
  const session::SessionStatus st = s->snapshot_status();
  EXPECT_FALSE(st.real_enabled);
  EXPECT_EQ(st.reason_code.text(), "attempt_reconciliation_required");
  EXPECT_FALSE(pointer_present());
  EXPECT_EQ(s->confirmed_exposure().count(r.attempt_id), 1u);
  EXPECT_EQ(taken(), 2u);
  // The operator's word makes the attempt terminal; the proven number settles it.
  const JournalResult reconciled = s->reconcile_pending(r.attempt_id, "reconciled_effect");
  EXPECT_TRUE(reconciled.ok) << reconciled.reason_code;
  EXPECT_EQ(journal_state(r.attempt_id), "reconciled_effect");
  const JournalResult settled = s->reconcile_settlement(r.attempt_id, std::int64_t{2});
  EXPECT_TRUE(settled.ok) << settled.reason_code;
  EXPECT_TRUE(s->settlement_accounting(r.attempt_id).has_value());
  EXPECT_TRUE(s->confirmed_exposure().empty());
}

TEST_F(SubmissionOnCasino, AFooterRefusalInAndOutsideAContinuousMission) {
  ready(true);
  // Once the arm exists, the footer shows a stake that is not this plan's.
  bet_page().before_preflight = [&] { apply_fault("footer_texts", {{"stake", "R$ 5,00"}}); };
  const SubmissionReceipt absorbed = submit(red("s-footer"));
  EXPECT_EQ(absorbed.outcome, session::ReceiptOutcome::blocked);
  EXPECT_EQ(absorbed.reason_code, "footer_not_ready");
  EXPECT_EQ(taken(), 0u);
  session::SessionStatus st = s->snapshot_status();
  EXPECT_NE(st.mission_id, "");
  EXPECT_TRUE(st.real_enabled);
  EXPECT_EQ(st.reason_code.text(), "footer_not_ready");
  EXPECT_FALSE(s->has_signal("s-footer"));  // the engine may submit it again
  EXPECT_FALSE(pointer_present());          // the unused arm is disarmed
  EXPECT_EQ(s->journal()->pending_attempt().attempt_id, "");

  s->stop_mission();
  apply_fault("footer_texts", nlohmann::json::object());
  ready(false);
  const std::int64_t generation = s->snapshot_status().generation;
  const SubmissionReceipt invalidated = submit(red("s-footer-2"));
  EXPECT_EQ(invalidated.reason_code, "revalidation_failed");
  st = s->snapshot_status();
  EXPECT_EQ(st.state, session::SessionState::browser_open);
  EXPECT_EQ(st.generation, generation + 1);
  EXPECT_FALSE(st.real_enabled);
  EXPECT_TRUE(s->has_signal("s-footer-2"));
  EXPECT_EQ(taken(), 0u);
}

TEST_F(SubmissionOnCasino, ARoundClosedBeforeTheFirstTargetHadNoEffect) {
  ready();
  bet_page().after_preflight = [&] {
    casino.close_bets("playtech");
    ASSERT_TRUE(wait_in_table("document.body.dataset.phase === 'closed'"));
  };
  const SubmissionReceipt r = submit(two_dozens("s-closed"));
  EXPECT_EQ(r.outcome, session::ReceiptOutcome::blocked);
  EXPECT_EQ(r.reason_code, "attempt_auto_no_effect");
  EXPECT_EQ(r.attempt_id, "");
  EXPECT_EQ(taken(), 0u);
  EXPECT_TRUE(s->confirmed_exposure().empty());  // reserved, then released
  const session::SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.attempt_state, journal::AttemptState::reconciled_no_effect);
  EXPECT_TRUE(st.auto_no_effect);
  EXPECT_TRUE(st.real_enabled);  // the consent stays: nothing happened
  EXPECT_NE(st.mission_id, "");
  EXPECT_FALSE(pointer_present());
  bool logged = false;
  for (const std::string& line : exposure_log->lines())
    logged = logged || line == "INFO|reduvuze_ved.session_exposure|" + std::string(session::AUTO_NO_EFFECT_LOG);
  EXPECT_TRUE(logged) << ::testing::PrintToString(exposure_log->lines());
}

TEST_F(SubmissionOnCasino, AClickNotTakenAfterTheFirstTargetIsUncertain) {
  ready();
  bet_page().before_click = [&](int index) {
    if (index != 2) return;
    casino.close_bets("playtech");
    ASSERT_TRUE(wait_in_table("document.body.dataset.phase === 'closed'"));
  };
  const SubmissionReceipt r = submit(two_dozens("s-half"));
  EXPECT_EQ(r.outcome, session::ReceiptOutcome::uncertain);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reason_code, "controller_click_rejected");
  EXPECT_TRUE(session::is_attempt_id(r.attempt_id));
  EXPECT_EQ(r.state, journal::AttemptState::uncertain);
  EXPECT_EQ(taken(), 2u);
  EXPECT_EQ(journal_state(r.attempt_id), "uncertain");
  EXPECT_EQ(s->confirmed_exposure(), (std::map<std::string, Decimal>{{r.attempt_id, Decimal(10)}}));
  const session::SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.mission_id, "");
  EXPECT_FALSE(st.real_enabled);
  EXPECT_EQ(st.attempt_state, journal::AttemptState::uncertain);
  EXPECT_EQ(s->completed_submissions(), 0u);
  EXPECT_FALSE(pointer_present());
}

TEST_F(SubmissionOnCasino, AFrameReattachedBeforeTheClicksOrBetweenThem) {
  ready();
  const std::int64_t before = s->snapshot_status().generation;
  reattach_frame();
  const SubmissionReceipt early = submit(red("s-frame-1"));
  EXPECT_EQ(early.outcome, session::ReceiptOutcome::blocked);
  EXPECT_TRUE(in_set(early.reason, RefusalSet::INVALIDATIONS)) << early.reason_code;
  EXPECT_EQ(taken(), 0u);
  session::SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.state, session::SessionState::browser_open);
  EXPECT_EQ(st.generation, before + 1);
  EXPECT_EQ(st.reason_code.text(), early.reason_code);
  EXPECT_FALSE(st.real_enabled);

  ready();
  bet_page().after_click = [&](int index) {
    if (index == 1) reattach_frame();
  };
  const SubmissionReceipt mid = submit(two_dozens("s-frame-2"));
  EXPECT_EQ(mid.outcome, session::ReceiptOutcome::uncertain) << mid.reason_code;
  EXPECT_TRUE(session::is_attempt_id(mid.attempt_id));
  EXPECT_EQ(taken(), 2u);
  EXPECT_EQ(journal_state(mid.attempt_id), "uncertain");
  st = s->snapshot_status();
  EXPECT_EQ(st.mission_id, "");
  EXPECT_FALSE(st.real_enabled);
}

TEST_F(SubmissionOnCasino, AJournalLockedByAnotherProgramDuringTheAdmission) {
  ready();
  StrategyManager engine;
  bet_on_black(engine);
  const Recommendation rec = engine_record(engine.get_bet_recommendation().to_json());
  const std::string storage = s->config().storage_dir;
  std::string arm_id;
  std::optional<JournalHolder> holder;
  std::thread locker;
  // The engine's lock, held from the preflight on, stops the submission inside
  // the admission guard, past every journal read of the executor; only then
  // does the other program lock the journal, and the engine lets go.
  bet_page().after_preflight = [&] {
    arm_id = _read_arm_pointer(real_bets_arm_file(storage)).value().at("arm_id").get<std::string>();
    Gate engine_held;
    locker = std::thread([&] {
      AdmissionGuard engine_scope = engine.recommendation_admission(rec);
      engine_held.open();
      AnnotatedRecursiveMutex& condition = s->condition_mutex();
      while (condition.try_lock()) {
        condition.unlock();
        std::this_thread::sleep_for(2ms);
      }
      holder.emplace(storage, 14.0);
    });
    engine_held.wait();
  };
  const SubmissionReceipt during = submit(rec, &engine);
  locker.join();
  holder.reset();
  EXPECT_EQ(during.outcome, session::ReceiptOutcome::uncertain);
  EXPECT_EQ(during.reason_code, "journal_write_ambiguous");
  EXPECT_EQ(during.attempt_id, "");
  EXPECT_EQ(during.state, journal::AttemptState::uncertain);
  EXPECT_EQ(taken(), 0u);
  EXPECT_EQ(s->confirmed_exposure(), (std::map<std::string, Decimal>{{arm_id, Decimal(5)}}));
  EXPECT_FALSE(s->recovery_ok());
  const session::SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.mission_id, "");
  EXPECT_FALSE(st.real_enabled);
  EXPECT_EQ(st.attempt_state, journal::AttemptState::uncertain);
}

TEST_F(SubmissionOnCasino, AJournalLockedAfterTheAdmissionKeepsTheAttempt) {
  ready();
  const std::string storage = s->config().storage_dir;
  std::optional<JournalHolder> holder;
  bet_page().before_click = [&](int index) {
    if (index == 1) holder.emplace(storage, 22.0);
  };
  const SubmissionReceipt after = submit(red("s-lock-2"));
  holder.reset();
  EXPECT_EQ(after.outcome, session::ReceiptOutcome::uncertain);
  EXPECT_EQ(after.reason_code, "journal_write_ambiguous");
  ASSERT_TRUE(session::is_attempt_id(after.attempt_id));
  EXPECT_EQ(after.state, journal::AttemptState::uncertain);
  EXPECT_EQ(s->confirmed_exposure(), (std::map<std::string, Decimal>{{after.attempt_id, Decimal(5)}}));
  EXPECT_FALSE(s->recovery_ok());
  EXPECT_EQ(taken(), 1u);  // the chip only
  EXPECT_EQ(s->snapshot_status().mission_id, "");
}

TEST_F(SubmissionOnCasino, APointerThatCannotBeDeletedFailsTheDisarm) {
  ready();
  const std::string storage = s->config().storage_dir;
  std::optional<Undeletable> stuck;
  // The arm exists; the pointer becomes undeletable and the dealer closes the round.
  bet_page().before_preflight = [&] {
    stuck.emplace(real_bets_arm_file(storage));
    casino.close_bets("playtech");
    ASSERT_TRUE(wait_in_table("document.body.dataset.phase === 'closed'"));
  };
  const SubmissionReceipt r = submit(red("s-stuck"));
  const bool active = stuck && stuck->active();
  stuck.reset();
  if (!active) GTEST_SKIP() << "this system deletes every file";
  EXPECT_EQ(r.outcome, session::ReceiptOutcome::blocked);
  EXPECT_EQ(r.reason_code, "disarm_failed");
  EXPECT_EQ(taken(), 0u);
  EXPECT_FALSE(s->snapshot_status().real_enabled);
  EXPECT_FALSE(s->recovery_ok());
}

}  // namespace
}  // namespace kvaro::test
