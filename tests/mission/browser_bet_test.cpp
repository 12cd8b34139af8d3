// The browser bet path of the mission runner over a real single-table session (real
// journal and arm pointer, scripted page): the execute callback's refusals in their
// order, the submission's gate and its failure paths with the in-flight count, the
// refusal record and its de-duplication, the receipt identity, the prune of kept
// receipts and the lost proof, the round-state probe and the session's settlement.
#include <cmath>
#include <limits>

#include "../support/engine_maps.hpp"
#include "browser_fixture.hpp"
#include "mission/click_refusal_text.hpp"

namespace kvaro::testing {
namespace {

using mission::LogLevel;
using mission::MissionRunner;
using session::SessionStatus;

// ---- the execute callback: the cheap refusals, first match wins ----

// The mission's start binds its live source to the tab the session's browser drives:
// only that tab's numbers are queued from then on, and a browser that cannot show the
// marker leaves the mission without numbers, told.
TEST_F(BrowserBetTest, TheMissionsStartBindsItsNumbersToTheSessionsTab) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> mark;
    bool bound;
  };
  const Case cases[] = {
      {"the session's tab shows the marker",
       [this](const std::string& marker) {
         source->_on_frame("bind", "", nlohmann::json(marker), 0, "tab:7");
         return true;
       },
       true},
      {"the browser drives no tab", nullptr, false},
      {"the page does not answer",
       [](const std::string&) -> bool { throw std::runtime_error("Timeout executando comando no Chromium"); }, false},
  };
  const auto tab_spin = [this](const char* tab) {
    source->_on_frame("msg", "", nlohmann::json(kRoundOverFrame), 0, tab);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page->mark_table = c.mark;
    source->drain();
    r().bind_table_tab(*source);
    EXPECT_EQ(source->table_page_bound(), c.bound);
    int told = 0;
    for (const auto& e : of_kind<mission::ErrorText>(drain()))
      told += e.text.starts_with("A aba da mesa não se identificou") ? 1 : 0;
    EXPECT_EQ(told, c.bound ? 0 : 1);
    tab_spin("tab:8");
    spin(*source);
    tab_spin("tab:7");
    EXPECT_EQ(source->wait_for_new_result(0.01).first, c.bound ? std::optional<int>(26) : std::nullopt);
    EXPECT_EQ(source->wait_for_new_result(0.01).first, std::nullopt);
  }
}

TEST_F(BrowserBetTest, TheCheapRefusalsComeInTheirOrderAndGiveTheReservationBack) {
  open_ledger(std::nullopt);
  session->enable_real();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* code;
    bool mission_flag_after;
  };
  const Case cases[] = {
      {"no session, even without a running mission",
       [&] {
         r().set_browser_session(nullptr);
         shared->is_running = false;
       },
       "table_not_ready", false},
      {"closing while not running",
       [&] {
         shared->closing = true;
         shared->is_running = false;
       },
       "session_closed", false},
      {"not running", [&] { shared->is_running = false; }, "mission_not_active", false},
      {"a stop was requested", [&] { r().set_stop_requested(true); }, "invalid_recommendation", true},
      {"a screen mission", [&] { r().set_backend(mission::MissionBackend::generic); }, "invalid_recommendation", true},
      {"the session has no mission", [&] { session->stop_mission(); }, "mission_not_active", false},
      {"no spin-flow monitor attached", [&] { r().set_spin_flow(nullptr); }, "spin_flow_not_live", true},
      {"a stalled spin flow",
       [&] {
         flow_now += 500;
         const auto polled = monitor->poll();
         ASSERT_EQ(polled.second, "stop") << polled.first.state << " " << polled.first.seconds_since_result;
       },
       "spin_flow_not_live", true},
      {"a bet that went out unreserved", [&] { Access::risk_unreserved(r()).insert("divu"); }, "real_not_enabled",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Recommendation rec = divu_bet();
    ASSERT_DOUBLE_EQ(day_loss(), 5.0);
    c.arrange();
    EXPECT_FALSE(r().execute_browser_bet(rec));
    EXPECT_EQ(r().browser_refusal_reason(), c.code);
    EXPECT_EQ(shared->is_running.load(), c.mission_flag_after);
    EXPECT_DOUBLE_EQ(day_loss(), 0.0) << "the reservation is given back";
    EXPECT_TRUE(r().browser_stop_calls.empty()) << "no refusal here stops the session";
    EXPECT_EQ(r().browser_submissions_inflight(), 0);
    // Back to a live browser mission for the next case.
    shared->closing = false;
    shared->is_running = true;
    r().set_stop_requested(false);
    r().set_backend(mission::MissionBackend::chromium);
    r().set_browser_session(session);
    Access::risk_unreserved(r()).clear();
    if (session->snapshot_status().mission_id.empty()) {
      start_session_mission();
      session->enable_real();
    }
    monitor->start();
    flow_now += 10;
    spin(*source);
    ASSERT_TRUE(monitor->is_live());
    r().set_spin_flow(monitor);
    engine().release_admission();
    engine().start_session();
    drain();
  }
}

// A table that shows no phase of its rounds (no dealer's message to read) proves a bet's
// round only by its rhythm: until the rhythm is known, and where its rounds spread too
// wide for it to part one round from two, no bet goes out, and the user is told once.
TEST_F(BrowserBetTest, ABetOnATableWithoutAPhaseWaitsUntilItsRhythmIsKnown) {
  open_ledger(std::nullopt);
  session->enable_real();
  struct Case {
    const char* name;
    bool phase;                // the table shows the phase of its rounds
    std::vector<double> gaps;  // between the five reds that make the bet due
    const char* told;          // the start of what the user is told; empty: the bet may go
    // The table's numbers before the first red, its tab's or the mission's, at these gaps.
    std::vector<double> before = {};
  };
  const std::vector<double> known{22, 22, 22, 22, 22};
  const Case cases[] = {
      // A 22 s table that slows to 35 s rounds: held while the next number may show a
      // round lost, and while the new pace is learnt.
      {"one number past the limit",
       false,
       {22, 22, 22, 35},
       "Fora do ritmo da mesa: o último número chegou 35s",
       known},
      {"two past it at one length: a new pace",
       false,
       {22, 22, 35, 35},
       "Aprendendo o novo ritmo da mesa: 3 de 5 números",
       known},
      {"the new pace known", false, {35, 35, 35, 35}, "", known},
      // A 35 s table that speeds up to 21.8 s rounds: held from its first faster number
      // until the new pace is learnt.
      {"one number well under the rounds",
       false,
       {35, 35, 35, 21.8},
       "Ritmo mais rápido na mesa: um número chegou 22s depois do anterior",
       {35, 35, 35, 35, 35}},
      {"three as short: a faster pace",
       false,
       {35, 21.8, 21.8, 21.8},
       "Aprendendo o novo ritmo da mesa: 4 de 5 números",
       {35, 35, 35, 35, 35}},
      {"the faster pace known", false, {21.8, 21.8, 21.8, 21.8}, "", {35, 35, 35, 35, 35, 21.8}},
      {"a round lost, then the pace held", false, {22, 22, 44, 22}, "", known},
      {"two rounds known", false, {22, 22, 1, 1}, "Aprendendo o ritmo da mesa: 3 de 5 números"},
      {"numbers in one burst", false, {0.1, 0.1, 0.1, 0.1}, "Aprendendo o ritmo da mesa: 1 de 5 números"},
      {"rounds of 20 s and of 40 s", false, {20, 20, 40, 40}, "As rodadas desta mesa variam demais"},
      {"a 22 s table, known", false, {22, 22, 22, 22}, ""},
      {"a table whose phase is read, nothing learnt", true, {0.1, 0.1, 0.1, 0.1}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Access::table_rhythm(r()).reset();
    page->round_state = [phase = c.phase] {
      return phase ? std::optional<RoundState>(RoundState::open) : std::nullopt;
    };
    double at = loop_seconds();
    for (double gap : c.before) {  // as the seed takes them
      (void)Access::table_rhythm(r()).observe(at);
      at += gap;
    }
    number(*kFiveReds.begin(), at);
    for (std::size_t i = 0; i < c.gaps.size(); ++i) number(*(kFiveReds.begin() + i + 1), at += c.gaps[i]);
    const std::optional<std::string> held = r().round_unproven();
    EXPECT_EQ(held.has_value(), *c.told != '\0') << held.value_or("");
    if (!held) continue;
    EXPECT_TRUE(held->starts_with(c.told)) << *held;
    // Held twice: the reservation given back each time, the user told once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Recommendation rec = r().recommend_with_reservation(false);
      ASSERT_TRUE(rec.is_bet()) << rec;
      EXPECT_FALSE(r().execute_browser_bet(rec));
      EXPECT_EQ(r().browser_refusal_reason(), "spin_flow_not_live");
      EXPECT_DOUBLE_EQ(day_loss(), 0.0);
      engine().release_admission();
    }
    int told = 0;
    for (const auto& e : of_kind<mission::InfoText>(drain())) told += e.text == *held ? 1 : 0;
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(shared->is_running.load());
    EXPECT_TRUE(r().browser_stop_calls.empty());
  }
}

TEST_F(BrowserBetTest, APendingAttemptNamesTheRefusalOfAStalledFlowOnly) {
  // An earlier program's attempt whose clicks ran and was never confirmed.
  test::TempDir other;
  {
    test::ManualClock clock;
    RealBetJournal earlier(other.path(), "earlier-session", "earlier-run", test::creating(clock));
    test::clicked_attempt(earlier, test::divu_context());
  }
  session = test::ready_session(other.path(), std::make_shared<test::ScriptedBrowser>());
  start_session_mission();
  r().set_browser_session(session);
  ASSERT_TRUE(journal::is_pending(session->snapshot_status().attempt_state));
  const Recommendation rec = divu_bet();
  flow_now += 500;
  monitor->poll();
  EXPECT_FALSE(r().execute_browser_bet(rec));
  EXPECT_EQ(r().browser_refusal_reason(), "awaiting_reconciliation");
  // With a live flow the bet went out unreserved (real betting cannot be enabled while
  // the attempt is pending), and the pending state still names the refusal.
  monitor->start();
  flow_now += 10;
  spin(*source);
  engine().release_admission();
  EXPECT_FALSE(r().execute_browser_bet(divu_bet()));
  EXPECT_EQ(r().browser_refusal_reason(), "awaiting_reconciliation");
  EXPECT_EQ(r().browser_submissions_inflight(), 0);
}

TEST_F(BrowserBetTest, ARecommendationTheEngineNoLongerHoldsIsRefusedAndAStopEndsTheMission) {
  open_ledger(std::nullopt);
  session->enable_real();
  const Recommendation rec = divu_bet();
  Recommendation stale = rec;
  stale.bet_size = 7.0;  // not what the engine recommended
  EXPECT_FALSE(r().execute_browser_bet(stale));
  EXPECT_EQ(r().browser_refusal_reason(), "recommendation_changed");
  EXPECT_TRUE(shared->is_running.load());
  EXPECT_TRUE(r().browser_stop_calls.empty());
  // The engine's fresh answer is a terminal stop: the mission ends with its reason.
  engine().latch_external_stop("DAILY_LOSS_CAP");
  EXPECT_FALSE(r().execute_browser_bet(stale));
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_EQ(r().browser_stop_calls, std::vector<std::string>{"DAILY_LOSS_CAP"});
}

// ---- the submission ----

TEST_F(BrowserBetTest, WithoutRealBettingTheGateRefusesBeforeAnythingIsCounted) {
  open_ledger(std::nullopt);
  const Recommendation rec = divu_bet();
  ASSERT_EQ(session->snapshot_status().state, session::SessionState::mission_active);
  const mission::BrowserSubmission out = r().submit_browser_bet(session, rec);
  EXPECT_FALSE(out.placed);
  EXPECT_FALSE(out.continuous);
  EXPECT_EQ(r().browser_refusal_reason(), "real_not_enabled");
  EXPECT_TRUE(shared->is_running.load());
  EXPECT_DOUBLE_EQ(day_loss(), 0.0);
  EXPECT_EQ(r().browser_submissions_inflight(), 0);
  EXPECT_EQ(status_codes(drain()), std::vector<std::string>{"real_not_enabled"});
}

TEST_F(BrowserBetTest, TheSameRefusalOfOneMissionIsShownOnceUntilTheNextBet) {
  r().record_browser_refusal("balance_unknown", {.plan_total = "25.00", .reserve = "0.00"});
  r().record_browser_refusal("balance_unknown");
  EXPECT_EQ(BrowserAccess::refusal(r()), "balance_unknown");
  auto events = of_kind<mission::BrowserMissionStatus>(drain());
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].status);
  EXPECT_EQ(events[0].status->plan_total.to_string(), "25.00");
  EXPECT_EQ(events[0].status->reserve.to_string(), "0");  // a zero reserve is shown as 0
  EXPECT_EQ(events[0].status->mission_id, mission_id);
  // A display code is a refusal of its own; a new BET clears the key.
  r().record_browser_refusal("insufficient_balance", {.shown = "insufficient_balance_base"});
  EXPECT_EQ(BrowserAccess::refusal(r()), "insufficient_balance");
  divu_bet();
  r().record_browser_refusal("balance_unknown");
  EXPECT_EQ(status_codes(drain()), (std::vector<std::string>{"insufficient_balance_base", "balance_unknown"}));
  // Without a session only the public code changes.
  r().set_browser_session(nullptr);
  r().record_browser_refusal("table_not_ready");
  EXPECT_EQ(BrowserAccess::refusal(r()), "table_not_ready");
  EXPECT_TRUE(drain().empty());
}

// ---- the receipt identity ----

// A kept receipt is found again by the signal id and the whole recommendation: a copy
// has the same identity, a change of any one value another, and only a signed BET
// whose stakes are finite has one.
TEST_F(BrowserBetTest, TheEnginesBetHasAnIdentityThatSurvivesACopy) {
  const Recommendation rec = divu_bet();
  const auto identity = MissionRunner::recommendation_identity(rec);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->signal_id, rec.signal_id);
  const Recommendation copy = rec;
  EXPECT_EQ(MissionRunner::recommendation_identity(copy), identity);
  struct Case {
    const char* name;
    std::function<void(Recommendation&)> change;
  };
  for (const Case& c : {Case{"other stake", [](Recommendation& r) { r.bet_size = 5.5; }},
                        Case{"other level", [](Recommendation& r) { r.level += 1; }},
                        Case{"a recovery", [](Recommendation& r) { r.is_recovery = !r.is_recovery; }},
                        Case{"other signal", [](Recommendation& r) { r.signal_id = "another"; }}}) {
    SCOPED_TRACE(c.name);
    Recommendation other = rec;
    c.change(other);
    const auto changed = MissionRunner::recommendation_identity(other);
    ASSERT_TRUE(changed);
    EXPECT_NE(*changed, *identity);
  }
  Recommendation recovery = rec;
  recovery.is_recovery = true;
  recovery.level = 2;
  recovery.bet_size = 10.0 / 3.0;
  Recommendation accented = rec;
  accented.signal_id = "sinal-ã \"1\"";
  for (const Recommendation& other : {recovery, accented, test::engine_record(test::divu_red_map("s1", 5.5)),
                                      test::engine_record(test::ardelo_two_dozens_map("s2"))}) {
    SCOPED_TRACE(other.to_json().dump());
    EXPECT_TRUE(MissionRunner::recommendation_identity(other));
  }
  Recommendation nan = rec;
  nan.bet_size = std::numeric_limits<double>::quiet_NaN();
  Recommendation infinite_per_target = rec;
  infinite_per_target.per_target = std::numeric_limits<double>::infinity();
  Recommendation unsigned_bet = rec;
  unsigned_bet.signal_id = "";
  Recommendation broken_signal = rec;
  broken_signal.signal_id = std::string("s\xff");
  const std::pair<const char*, Recommendation> none[] = {
      {"NaN stake", nan},           {"infinite stake per target", infinite_per_target},
      {"unsigned", unsigned_bet},   {"signal id not UTF-8", broken_signal},
      {"a SKIP", Recommendation{}}, {"a STOP", engine_stop("STOP_LOSS")}};
  for (const auto& [name, without] : none) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(MissionRunner::recommendation_identity(without));
  }
}

// ---- kept receipts: the prune, the placed recommendation, the confirmation ----

class KeptReceiptTest : public BrowserBetTest {
 protected:
  // A receipt whose clicks completed for `attempt` under the current session and mission.
  session::SubmissionReceipt clicked_receipt(const std::string& attempt_id) {
    session::ReceiptFields fields;
    fields.attempt_id = attempt_id;
    fields.state = journal::AttemptState::clicks_completed;
    fields.session_id = issued.session_id;
    fields.mission_id = issued.mission_id;
    return session::submission_receipt(session::ReceiptOutcome::confirmed, "ok", fields);
  }
  void SetUp() override {
    BrowserBetTest::SetUp();
    issued = session->snapshot_status();
  }
  SessionStatus issued;
  const std::string attempt = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const mission::RecommendationIdentity identity{"sig-1", Recommendation{}};
};

TEST_F(KeptReceiptTest, APruneDropsAReceiptThatNoLongerMatchesTheSession) {
  // The status the session shows while the attempt waits for its confirmation.
  SessionStatus matching = issued;
  matching.attempt_id = attempt;
  matching.attempt_state = journal::AttemptState::clicks_completed;
  struct Case {
    const char* name;
    std::function<void(SessionStatus&)> change;
    bool kept;
  };
  const Case cases[] = {
      {"unchanged", [](SessionStatus&) {}, true},
      {"real betting left after the clicks",
       [](SessionStatus& s) {
         s.state = session::SessionState::mission_active;
         s.real_enabled = false;
       },
       true},
      {"closed", [](SessionStatus& s) { s.closed = true; }, false},
      {"another session", [](SessionStatus& s) { s.session_id = "other"; }, false},
      {"another mission", [](SessionStatus& s) { s.mission_id = "other"; }, false},
      {"a new generation", [](SessionStatus& s) { ++s.generation; }, false},
      {"another attempt", [](SessionStatus& s) { s.attempt_id = "6c2f0b8e-1d3a-4b5c-9e7f-0a1b2c3d4e5f"; }, false},
      {"the attempt moved on", [](SessionStatus& s) { s.attempt_state = journal::AttemptState::confirmed; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserAccess::keep(r(), clicked_receipt(attempt), issued, identity);
    SessionStatus status = matching;
    c.change(status);
    BrowserAccess::prune(r(), status);
    EXPECT_EQ(r().browser_receipts_kept(), c.kept ? 1u : 0u);
    r().clear_browser_confirmations();
  }
}

TEST_F(KeptReceiptTest, AKeptReceiptCountsAsABetInFlightUntilItIsConsumed) {
  r().set_stop_requested(true);
  EXPECT_TRUE(r().loop_should_stop());
  BrowserAccess::keep(r(), clicked_receipt(attempt), issued, identity);
  EXPECT_TRUE(r().bet_in_flight());
  EXPECT_FALSE(r().loop_should_stop());
  r().clear_browser_confirmations();
  EXPECT_FALSE(r().bet_in_flight());
}

TEST_F(KeptReceiptTest, AStaleReceiptIsDroppedAndWithoutAClickedAttemptTheMissionGoesOn) {
  const Recommendation rec = divu_bet();
  const auto rec_identity = MissionRunner::recommendation_identity(rec);
  ASSERT_TRUE(rec_identity);
  // Kept for an attempt the session does not show: the confirmation's prune drops it.
  BrowserAccess::keep(r(), clicked_receipt(attempt), issued, *rec_identity);
  EXPECT_FALSE(r().confirm_browser_recommendation(rec));
  EXPECT_EQ(r().browser_receipts_kept(), 0u);
  // No receipt and no clicked attempt shown: not a lost proof, the mission goes on.
  EXPECT_TRUE(shared->is_running.load());
  EXPECT_TRUE(r().browser_stop_calls.empty());
  EXPECT_FALSE(engine().has_active_bet()) << "the admission is given back";
}

TEST_F(BrowserBetTest, AClickedAttemptWithoutItsReceiptIsALostProof) {
  // The session shows an attempt whose clicks ran (left by an earlier program, now
  // uncertain), no receipt is kept and it is not the attempt confirmed last.
  test::TempDir other;
  std::string id;
  {
    test::ManualClock clock;
    RealBetJournal earlier(other.path(), "earlier-session", "earlier-run", test::creating(clock));
    id = test::clicked_attempt(earlier, test::divu_context());
  }
  session = test::ready_session(other.path(), std::make_shared<test::ScriptedBrowser>());
  start_session_mission();
  r().set_browser_session(session);
  const SessionStatus shown = session->snapshot_status();
  ASSERT_EQ(shown.attempt_id, id);
  ASSERT_TRUE(shown.attempt_state == journal::AttemptState::uncertain ||
              shown.attempt_state == journal::AttemptState::clicks_completed)
      << shown.attempt_state;
  const Recommendation rec = divu_bet();
  // Confirmed here last: a later confirmation without a receipt is no lost proof.
  BrowserAccess::confirmed_attempt(r(), shown.session_id, id);
  EXPECT_FALSE(r().confirm_browser_recommendation(rec));
  EXPECT_TRUE(shared->is_running.load());
  EXPECT_TRUE(r().browser_stop_calls.empty());
  EXPECT_TRUE(drain().empty()) << "nothing is posted";
  // Not confirmed here: the proof is lost and the mission stops.
  r().set_browser_session(session);  // a new session forgets the attempt confirmed last
  EXPECT_FALSE(r().confirm_browser_recommendation(rec));
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_EQ(r().browser_stop_calls, std::vector<std::string>{"execution_failed"});
  // The stop shows the session it revoked, and the confirmation the session after it.
  EXPECT_EQ(of_kind<mission::BrowserMissionStatus>(drain()).size(), 2u);
}

TEST_F(KeptReceiptTest, TheBaseBetThatStoodInIsHandedOutOnceAndClearedByTheConfirmation) {
  const Recommendation rec = divu_bet();
  Recommendation base = rec;
  base.bet_size = 5.0;
  base.level = 0;
  base.signal_id = "base-signal";
  BrowserAccess::substitution(r(), *MissionRunner::recommendation_identity(rec), base);
  const std::optional<Recommendation> placed = r().browser_placed_recommendation(rec);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->signal_id, "base-signal");
  Recommendation other = rec;
  other.signal_id = "another";
  EXPECT_FALSE(r().browser_placed_recommendation(other)) << "a different recommendation gets nothing";
  r().confirm_browser_recommendation(rec);
  EXPECT_FALSE(r().browser_placed_recommendation(rec)) << "the confirmation took the substitution";
}

TEST_F(BrowserBetTest, WithoutASessionTheConfirmationGivesTheAdmissionBackUnlessASubmissionRuns) {
  const Recommendation rec = divu_bet();
  r().set_browser_session(nullptr);
  EXPECT_FALSE(r().confirm_browser_recommendation(rec));
  EXPECT_TRUE(shared->is_running.load());
  EXPECT_TRUE(drain().empty());
}

// ---- round state and the session's settlement ----

TEST_F(BrowserBetTest, TheRoundStateComesFromTheSessionAndNoneWithoutOne) {
  EXPECT_EQ(r().browser_bets_open(), RoundState::open);
  r().set_browser_session(nullptr);
  EXPECT_EQ(r().browser_bets_open(), std::nullopt);
}

TEST_F(BrowserBetTest, ASettlementIsAppliedOnceAndItsEntryGoesFirst) {
  // A confirmed, exposed attempt of this mission, settled in the journal by number 10.
  RealBetJournal& j = *session->journal();
  const std::string id = test::clicked_attempt(j, test::original_context(0, session->session_id(), mission_id, "s1"));
  ASSERT_TRUE(j.confirm_attempt(id, std::string("25.00"), std::string("975")).ok);
  session->reserve_attempt_exposure(id, test::dec("25.00"));
  ASSERT_TRUE(j.record_attempt_settlement(id, "spin:1", std::int64_t{10}, mission_id).ok);
  Access::browser_unsettled(r())["original"] = id;
  r().apply_browser_settlement("original");
  EXPECT_TRUE(session->confirmed_exposure().empty());
  EXPECT_FALSE(r().browser_unsettled("original"));
  r().apply_browser_settlement("original");  // no entry: nothing happens
  // Without a session the entry still goes.
  Access::browser_unsettled(r())["divu"] = id;
  r().set_browser_session(nullptr);
  r().apply_browser_settlement("divu");
  EXPECT_FALSE(r().browser_unsettled("divu"));
}

// ---- the recommendation step's browser branches ----

TEST_F(BrowserBetTest, ABetIsReservedOnlyWhenTheExecutorCanClickIt) {
  open_ledger(std::nullopt);
  // Real betting off: the executor refuses without clicks, so nothing is reserved.
  EXPECT_TRUE(r().browser_executor_will_refuse());
  numbers(kFiveReds);
  Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_bet()) << rec;
  EXPECT_DOUBLE_EQ(day_loss(), 0.0);
  EXPECT_TRUE(Access::risk_unreserved(r()).contains("divu"));
  EXPECT_FALSE(r().execute_browser_bet(rec));
  EXPECT_EQ(r().browser_refusal_reason(), "real_not_enabled");
  engine().release_admission();
  // No session at all: refused as well.
  r().set_browser_session(nullptr);
  EXPECT_TRUE(r().browser_executor_will_refuse());
  // A screen mission never predicts a refusal.
  r().set_backend(mission::MissionBackend::generic);
  EXPECT_FALSE(r().browser_executor_will_refuse());
}

TEST_F(BrowserBetTest, TheBalanceProofPromptAppearsAtTheSecondUnknownSpinAndGoesWithABet) {
  page->refusal_detail = [] {
    return std::optional<table::BalanceRefusalView>(
        table::BalanceRefusalView{test::dec("80.00"), test::dec("100.00"), true});
  };
  Recommendation unknown = precondition_skip(RefusalCode::balance_unknown);
  r().track_balance_unknown(unknown);
  EXPECT_TRUE(of_kind<mission::BalanceProofPrompt>(drain()).empty());
  r().track_balance_unknown(unknown);  // the same engine spin counts once
  EXPECT_TRUE(of_kind<mission::BalanceProofPrompt>(drain()).empty());
  number(kBlack);
  r().track_balance_unknown(unknown);
  auto prompts = of_kind<mission::BalanceProofPrompt>(drain());
  ASSERT_EQ(prompts.size(), 1u);
  ASSERT_TRUE(prompts[0].detail);
  EXPECT_EQ(prompts[0].detail->dump(), R"({"balance":"80.00","expected":"100.00","confirmable":true})");
  Recommendation bet;
  bet.action = RecommendationAction::BET;
  r().track_balance_unknown(bet);
  prompts = of_kind<mission::BalanceProofPrompt>(drain());
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_FALSE(prompts[0].detail) << "the prompt is removed";
}

TEST_F(BrowserBetTest, AContinuousMissionsInsufficientBalanceStopEndsItOnceWithItsText) {
  r().stop_insufficient_balance();
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_EQ(r().browser_stop_calls, std::vector<std::string>{"INSUFFICIENT_BALANCE"});
  auto errors = of_kind<mission::ErrorText>(drain());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "Saldo insuficiente para a aposta normal; sessão encerrada.");
  r().stop_insufficient_balance();  // already stopped: nothing more
  EXPECT_EQ(r().browser_stop_calls.size(), 1u);
  EXPECT_TRUE(drain().empty());
}

TEST_F(BrowserBetTest, AFailedSubmissionRulesAnAttemptOutOnlyWhenTheSessionProvesIt) {
  const SessionStatus issued = session->snapshot_status();
  // No receipt, the same attempt as before and no pending state: no attempt.
  EXPECT_FALSE(r().browser_attempt_uncertain(session, nullptr, issued));
  session::ReceiptFields fields;
  fields.attempt_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const auto with_id = session::submission_receipt(session::ReceiptOutcome::blocked, "execution_blocked", fields);
  EXPECT_TRUE(r().browser_attempt_uncertain(session, &with_id, issued));
  const auto uncertain = session::submission_receipt(session::ReceiptOutcome::uncertain, "execution_interrupted");
  EXPECT_TRUE(r().browser_attempt_uncertain(session, &uncertain, issued));
  session->stop_mission();  // no mission any more
  EXPECT_TRUE(r().browser_attempt_uncertain(session, nullptr, issued));
}

TEST_F(BrowserBetTest, ARefusalProvenToPrecedeTheClicksGivesTheReservationBackAndTheMissionGoesOn) {
  // The scripted table's map cannot compile the bet: the session refuses it before
  // anything is armed or clicked.
  open_ledger(std::nullopt);
  session->enable_real();
  const Recommendation rec = divu_bet();
  ASSERT_DOUBLE_EQ(day_loss(), 5.0);
  EXPECT_FALSE(r().execute_browser_bet(rec));
  EXPECT_EQ(r().browser_refusal_reason(), "invalid_recommendation");
  EXPECT_DOUBLE_EQ(day_loss(), 0.0);
  EXPECT_TRUE(shared->is_running.load());
  EXPECT_TRUE(r().browser_stop_calls.empty());
  EXPECT_EQ(r().browser_submissions_inflight(), 0);
  EXPECT_EQ(r().browser_receipts_kept(), 0u);
  // The refusal's own status event, then the status after the submission.
  EXPECT_EQ(status_codes(drain()), (std::vector<std::string>{"invalid_recommendation", "invalid_recommendation"}));
}

// A bet whose clicks the page controller ended after its attempt was admitted: the
// mission stops for the bet check with the stake kept, and the window is told the
// attempt and why (the table's refusal, the program's own stop, or no reason), for the
// line beside the check and for the mission's end.
class ClickRefusedBetTest : public BrowserBetTest,
                            public ::testing::WithParamInterface<std::optional<journal::ClickRejection>> {};

TEST_P(ClickRefusedBetTest, IsToldWithItsAttemptAndKeepsItsStake) {
  const std::optional<journal::ClickRejection> cause = GetParam();
  const std::string attempt = "0f8fad5b-d9cb-469f-a165-70867728950e";
  open_ledger(std::nullopt);
  session->enable_real();
  r().receipt_instead = [&] {
    session::ReceiptFields fields;
    fields.attempt_id = attempt;
    fields.state = journal::AttemptState::uncertain;
    fields.click_rejection = cause;
    return session::submission_receipt(session::ReceiptOutcome::uncertain, "controller_click_rejected", fields);
  };
  const Recommendation rec = divu_bet();
  ASSERT_DOUBLE_EQ(day_loss(), 5.0);
  EXPECT_FALSE(r().execute_browser_bet(rec));
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_EQ(r().browser_stop_calls.size(), 1u);
  EXPECT_DOUBLE_EQ(day_loss(), 5.0) << "the stake stays until the check";
  const auto told = of_kind<mission::BetClicksRefused>(drain());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].attempt_id, attempt);
  EXPECT_EQ(told[0].rejection, cause);
  EXPECT_EQ(r().take_click_refusal_notice(), mission::click_refusal_text(cause));
}

INSTANTIATE_TEST_SUITE_P(Causes, ClickRefusedBetTest,
                         ::testing::Values(journal::ClickRejection::click_rejected_round_closed,
                                           journal::ClickRejection::click_rejected_financial_context, std::nullopt),
                         [](const auto& info) {
                           return info.param ? std::string(journal::to_text(*info.param)) : std::string("no_reason");
                         });

// A bet whose first click the page controller would not make, closed without effect by
// the session itself: the reservation goes back, the mission goes on, and the window is
// told why for the panel's line (never for a check); a refusal without a click's reason
// tells the LOG's plain line alone.
TEST_F(BrowserBetTest, ARefusalAtTheFirstClickIsToldForThePanelAndTheMissionGoesOn) {
  open_ledger(std::nullopt);
  session->enable_real();
  for (const std::optional<journal::ClickRejection> cause :
       {std::optional(journal::ClickRejection::click_rejected_round_closed),
        std::optional(journal::ClickRejection::click_rejected_frame_gone), std::optional<journal::ClickRejection>()}) {
    SCOPED_TRACE(cause ? std::string(journal::to_text(*cause)) : "no reason");
    r().receipt_instead = [&] {
      session::ReceiptFields fields;
      fields.click_rejection = cause;
      return session::submission_receipt(session::ReceiptOutcome::blocked, "attempt_auto_no_effect", fields);
    };
    const Recommendation rec = divu_bet();
    ASSERT_DOUBLE_EQ(day_loss(), 5.0);
    EXPECT_FALSE(r().execute_browser_bet(rec));
    EXPECT_DOUBLE_EQ(day_loss(), 0.0);
    EXPECT_TRUE(shared->is_running.load());
    EXPECT_TRUE(r().browser_stop_calls.empty());
    const auto events = drain();
    EXPECT_TRUE(of_kind<mission::BetClicksRefused>(events).empty());
    const auto told = of_kind<mission::FirstClickRefused>(events);
    ASSERT_EQ(told.size(), cause ? 1u : 0u);
    if (cause) EXPECT_EQ(told[0].rejection, cause);
  }
}

TEST_F(BrowserBetTest, AFailureDuringTheSubmissionEndsTheMissionUnlessAContinuousOneProvesNoAttempt) {
  open_ledger(std::nullopt);
  session->enable_real();
  // While the submission runs it counts as a bet in flight: a stop waits for it.
  std::vector<std::pair<int, bool>> seen;
  r().before_submit = [&] {
    seen.emplace_back(r().browser_submissions_inflight(), r().bet_in_flight());
    throw std::runtime_error("a página não respondeu");
  };
  for (const bool continuous : {true, false}) {
    SCOPED_TRACE(continuous ? "continuous" : "not continuous");
    engine().configure({{"continuous_live", continuous}});
    engine().start_session();
    const Recommendation rec = divu_bet();
    ASSERT_DOUBLE_EQ(day_loss(), 5.0);
    EXPECT_FALSE(r().execute_browser_bet(rec));
    EXPECT_EQ(r().browser_submissions_inflight(), 0);
    const auto events = drain();
    if (continuous) {
      EXPECT_TRUE(shared->is_running.load());
      EXPECT_TRUE(r().browser_stop_calls.empty());
      EXPECT_DOUBLE_EQ(day_loss(), 0.0) << "no attempt can exist: the reservation is given back";
      EXPECT_EQ(logged_count(LogLevel::warning, "Falha antes da tentativa; missão segue"), 1);
      const auto errors = of_kind<mission::ErrorText>(events);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].text, "Falha ao enviar a aposta (nenhum clique feito); a missão continua.");
    } else {
      EXPECT_EQ(r().browser_refusal_reason(), "execution_failed");
      EXPECT_FALSE(shared->is_running.load());
      EXPECT_EQ(r().browser_stop_calls, std::vector<std::string>{"execution_failed"});
      EXPECT_DOUBLE_EQ(day_loss(), 5.0) << "the reservation stays until the operator settles it";
    }
    EXPECT_FALSE(engine().has_active_bet()) << "the engine's admission is given back";
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(1, true));
    seen.clear();
  }
}

}  // namespace
}  // namespace kvaro::testing
