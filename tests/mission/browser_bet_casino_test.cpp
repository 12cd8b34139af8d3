// The mission's browser bet path with a real submission: Debian's chromium, headed
// under Xvfb, on the fixture casino's Playtech table, the session's real journal, arm
// pointer and bet executor, and the mission runner's real engine, profile store and
// daily ledger. A bet goes from the recommendation step through the execute callback
// and the confirmation to its settlement by the next number.
#include "../reduvuze_ved/session/session_browser_fixture.hpp"
#include "browser_fixture.hpp"
#include "core/history/backtester.hpp"

namespace kvaro::testing {
namespace {

using namespace std::chrono_literals;

// The session's casino rig, driven by the mission's fixture.
struct CasinoRig : test::SessionOnCasino {
  void TestBody() override {}
  void start() { SetUp(); }
  void finish() { TearDown(); }
  using test::SessionOnCasino::casino;
  using test::SessionOnCasino::open_table;
  using test::SessionOnCasino::s;
  using test::SessionOnCasino::wait_in_table;
};

class MissionOnCasino : public BetPathTest {
 protected:
  void SetUp() override {
    BetPathTest::SetUp();
    rig.start();
    session = rig.s;
    session->open_browser();
    rig.open_table("playtech");
    session->detect_table();
    rig.casino.open_bets("playtech");
    ASSERT_TRUE(rig.wait_in_table("document.body.dataset.phase === 'open'"));
    session::MissionRequest request;
    request.bankroll = std::int64_t{1000};
    request.active_strategies = {"divu"};
    request.continuous = continuous_;
    request.stop_loss = stop_loss_;
    mission_id = session->start_mission(request).mission_id;
    ASSERT_EQ(session->enable_real().state, session::SessionState::real_enabled);
    r().set_backend(mission::MissionBackend::chromium);
    r().set_browser_session(session);
    monitor = std::make_shared<mission::SpinFlowMonitor>(
        [this]() -> std::shared_ptr<LiveNumberFeed> { return flow_source; }, [this] { return flow_now; });
    monitor->start();
    flow_now += 10;
    spin(*flow_source);
    ASSERT_TRUE(monitor->is_live());
    r().set_spin_flow(monitor);
    // Divu bets on black after two reds.
    BacktestConfig cfg;
    cfg.active = {"divu"};
    cfg.divu_consecutive = 2;
    engine().configure(nlohmann::json(cfg.configure_kwargs()));
    engine().configure({{"continuous_live", continuous_}});
    engine().start_session();
    number(1);
    number(3);
    drain();
  }
  void TearDown() override {
    r().set_browser_session(nullptr);
    session.reset();
    rig.finish();
    BetPathTest::TearDown();
  }
  std::size_t taken() const {
    std::size_t n = 0;
    for (const auto& e : rig.casino.bet_book()) n += e.taken;
    return n;
  }

  // What the mission is started with (set by a derived fixture before SetUp).
  bool continuous_ = false;
  session::MissionValue stop_loss_;

  CasinoRig rig;
  std::shared_ptr<session::SingleTableSession> session;
  std::string mission_id;
  double flow_now = 1000.0;
  std::shared_ptr<LiveNumberSource> flow_source = loopback_source();
  std::shared_ptr<mission::SpinFlowMonitor> monitor;
};

TEST_F(MissionOnCasino, ABetIsPlacedConfirmedOnceAndSettledByTheNextNumber) {
  open_ledger(std::nullopt);
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_bet()) << rec;
  ASSERT_EQ(rec.strategy, StrategyKey::divu);
  EXPECT_DOUBLE_EQ(day_loss(), 5.0);

  ASSERT_TRUE(r().execute_browser_bet(rec)) << r().browser_refusal_reason();
  EXPECT_EQ(r().browser_submissions_inflight(), 0);
  EXPECT_EQ(r().browser_receipts_kept(), 1u);
  EXPECT_TRUE(r().bet_in_flight()) << "the kept receipt waits for the confirmation";
  EXPECT_EQ(taken(), 2u);  // the chip and the spot
  const session::SessionStatus clicked = session->snapshot_status();
  EXPECT_EQ(clicked.attempt_state, journal::AttemptState::clicks_completed);
  EXPECT_FALSE(r().browser_placed_recommendation(rec)) << "nothing stood in for the bet";
  // The journal's admission, recorded with the reservation before the first click.
  const std::optional<std::string> key = pending_key("divu");
  ASSERT_TRUE(key);
  EXPECT_EQ(read_ledger(ledger_path).pending.find(*key)->admitted, clicked.attempt_id);
  // And, before the first target click, that it was about to go out.
  EXPECT_EQ(read_ledger(ledger_path).pending.find(*key)->first_click, clicked.attempt_id);

  ASSERT_TRUE(r().confirm_browser_recommendation(rec));
  EXPECT_EQ(r().browser_receipts_kept(), 0u);
  const auto events = drain();
  const auto confirmed = of_kind<mission::BetConfirmed>(events);
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].strategy, StrategyKey::divu);
  EXPECT_DOUBLE_EQ(confirmed[0].stake, 5.0);  // the receipt's total
  EXPECT_EQ(r().browser_unsettled("divu"), std::optional<std::string>(clicked.attempt_id));
  EXPECT_EQ(session->journal()->attempt_state(clicked.attempt_id).state, "confirmed");
  EXPECT_TRUE(engine().has_active_bet());
  // The proof is consumed: a second confirmation finds no receipt, and the attempt the
  // session shows is the one confirmed here, so the mission goes on.
  EXPECT_FALSE(r().confirm_browser_recommendation(rec));
  EXPECT_TRUE(shared->is_running.load());
  EXPECT_TRUE(r().browser_stop_calls.empty());
  EXPECT_TRUE(engine().has_active_bet()) << "the booked bet stays open";

  // Black wins: the engine settles, the session consumes the exposure and credits it.
  drain();
  number(kBlack);
  const auto settled = of_kind<mission::Settled>(drain());
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_TRUE(settled[0].won);
  EXPECT_DOUBLE_EQ(settled[0].profit, 5.0);
  EXPECT_TRUE(session->confirmed_exposure().empty());
  EXPECT_FALSE(r().browser_unsettled("divu"));
  EXPECT_DOUBLE_EQ(day_net(), 5.0);
  test::RawDb db(test::db_file(session->config().storage_dir));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempt_settlements"), 1);
  EXPECT_EQ(r().browser_submissions_inflight(), 0);
}

// A daily ledger that cannot record the journal's admission of the bet: not one click,
// and the reservation stays, counted as lost, awaiting the record.
TEST_F(MissionOnCasino, AnAdmissionTheLedgerCannotRecordRefusesEveryClick) {
  open_ledger(std::nullopt);
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_bet()) << rec;
  const std::optional<std::string> key = pending_key("divu");
  ASSERT_TRUE(key);
  const std::string saved = break_ledger();
  EXPECT_FALSE(r().execute_browser_bet(rec));
  EXPECT_EQ(taken(), 0u);
  EXPECT_TRUE(rig.casino.bet_book().empty());
  {
    // The journal admitted the attempt; no click started.
    test::RawDb db(test::db_file(session->config().storage_dir));
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempts"), 1);
    EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM audit_events WHERE event_type = 'click_started'"), 0);
  }
  restore_ledger(saved);
  const LedgerMaps maps = read_ledger(ledger_path);
  ASSERT_TRUE(maps.pending.contains(*key));
  EXPECT_EQ(maps.pending.find(*key)->admitted, "");
  EXPECT_DOUBLE_EQ(day_loss(), 5.0);
}

class StopLossOnCasino : public MissionOnCasino {
 protected:
  void SetUp() override {
    stop_loss_ = std::int64_t{4};
    MissionOnCasino::SetUp();
  }
};

TEST_F(StopLossOnCasino, ASessionLimitRefusalEndsTheMissionWithoutAClick) {
  open_ledger(std::nullopt);
  // The engine lost 5.00 on an earlier bet; the session's stop loss is 4.00. The
  // recommendation step reads no balance, so the engine's selection does not know it.
  r().set_backend(mission::MissionBackend::generic);
  const Recommendation first = r().recommend_with_reservation();
  ASSERT_TRUE(first.is_bet()) << first;
  r().confirm_legacy_bet(first.strategy, first.bet_size);
  number(kRed);
  ASSERT_DOUBLE_EQ(day_loss(), 5.0);
  r().set_backend(mission::MissionBackend::chromium);
  number(1);
  number(3);
  const Recommendation rec = r().recommend_with_reservation(false);
  ASSERT_TRUE(rec.is_bet()) << rec;
  ASSERT_GT(day_loss(), 5.0);  // reserved
  EXPECT_FALSE(r().execute_browser_bet(rec));
  EXPECT_EQ(r().browser_refusal_reason(), "stop_loss");
  EXPECT_EQ(taken(), 0u);
  EXPECT_DOUBLE_EQ(day_loss(), 5.0) << "refused before any click: the reservation is given back";
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_EQ(r().browser_stop_calls, std::vector<std::string>{"stop_loss"});
  EXPECT_EQ(r().browser_submissions_inflight(), 0);
}

class ContinuousOnCasino : public MissionOnCasino {
 protected:
  void SetUp() override {
    continuous_ = true;
    MissionOnCasino::SetUp();
  }
};

TEST_F(ContinuousOnCasino, ABaseBetTheBalanceNoLongerCoversLetsTheEngineDecide) {
  open_ledger(std::nullopt);
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_bet()) << rec;
  // The table's footer now shows less than the bet.
  rig.casino.set_fault("footer_texts", {{"balance", "R$ 3,00"}});
  // Refused before any click as a continuous refusal: the engine decides on the
  // fresh balance, which no longer carries the plan; the mission goes on.
  EXPECT_FALSE(r().execute_browser_bet(rec));
  EXPECT_EQ(taken(), 0u);
  EXPECT_DOUBLE_EQ(day_loss(), 0.0);
  EXPECT_TRUE(shared->is_running.load());
  EXPECT_TRUE(r().browser_stop_calls.empty());
  EXPECT_EQ(r().browser_refusal_reason(), "balance_below_plan");  // the engine's own answer
  EXPECT_EQ(status_codes(drain()),
            (std::vector<std::string>{"insufficient_balance_base", "insufficient_balance_base", "balance_below_plan"}));
  EXPECT_EQ(r().browser_submissions_inflight(), 0);
}

TEST_F(ContinuousOnCasino, ARefusedRecoveryIsReplacedOnceByTheBaseBet) {
  open_ledger(std::nullopt);
  // A first bet placed, confirmed and lost: Divu's next bet is a recovery.
  const Recommendation first = r().recommend_with_reservation();
  ASSERT_TRUE(first.is_bet()) << first;
  ASSERT_TRUE(r().execute_browser_bet(first)) << r().browser_refusal_reason();
  ASSERT_TRUE(r().confirm_browser_recommendation(first));
  rig.casino.close_bets("playtech");
  rig.casino.result("playtech", kRed);
  number(kRed);
  rig.casino.open_bets("playtech");
  ASSERT_TRUE(rig.wait_in_table("document.body.dataset.phase === 'open'"));
  const Recommendation recovery = r().recommend_with_reservation();
  ASSERT_TRUE(recovery.is_bet() && recovery.is_recovery) << recovery;
  ASSERT_DOUBLE_EQ(recovery.bet_size, 10.0);
  drain();
  // The table's balance now carries the base bet but not the recovery.
  rig.casino.set_fault("footer_texts", {{"balance", "R$ 7,00"}});
  const std::size_t clicks_before = taken();
  ASSERT_TRUE(r().execute_browser_bet(recovery)) << r().browser_refusal_reason();
  EXPECT_EQ(taken(), clicks_before + 2) << "only the base bet went to the table";
  EXPECT_DOUBLE_EQ(day_loss(), 10.0) << "the lost 5.00 and the base bet's 5.00; the recovery's was released";
  EXPECT_TRUE(shared->is_running.load());
  const auto events = drain();
  EXPECT_EQ(status_codes(events)[0], "insufficient_balance_recovery");
  const auto infos = of_kind<mission::InfoText>(events);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].text, "DIVU: repetição recusada (saldo insuficiente); aposta normal de R$5,00 no lugar.");
  const auto lines = of_kind<mission::StatusText>(events);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, "🎯 APOSTANDO DIVU R$5.00 (aposta normal no lugar da repetição)...");
  ASSERT_EQ(of_kind<mission::BetAlert>(events).size(), 1u);
  // The loop sees the base bet in place of the recovery and confirms it through it.
  const std::optional<Recommendation> base = r().browser_placed_recommendation(recovery);
  ASSERT_TRUE(base);
  EXPECT_FALSE(base->is_recovery);
  EXPECT_DOUBLE_EQ(base->bet_size, 5.0);
  ASSERT_TRUE(r().confirm_browser_recommendation(recovery));
  const auto confirmed = of_kind<mission::BetConfirmed>(drain());
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0].strategy, StrategyKey::divu);
  EXPECT_DOUBLE_EQ(confirmed[0].stake, 5.0);
  EXPECT_FALSE(r().browser_placed_recommendation(recovery));
  EXPECT_EQ(r().browser_submissions_inflight(), 0);
}

TEST_F(MissionOnCasino, AFooterThatDoesNotChangeGivesAPendingBetThatIsBookedButNeverSettled) {
  open_ledger(std::nullopt);
  const Recommendation rec = r().recommend_with_reservation();
  ASSERT_TRUE(rec.is_bet()) << rec;
  // The footer keeps showing the figures from before the bet.
  rig.casino.set_fault("footer_texts", {{"balance", "R$ 1.000,00"}, {"stake", "R$ 0,00"}});
  ASSERT_TRUE(r().execute_browser_bet(rec)) << r().browser_refusal_reason();
  EXPECT_EQ(taken(), 2u);
  EXPECT_EQ(r().browser_receipts_kept(), 1u);
  EXPECT_FALSE(session->snapshot_status().real_enabled) << "the session disarmed";
  ASSERT_TRUE(r().confirm_browser_recommendation(rec));
  EXPECT_FALSE(r().browser_unsettled("divu")) << "a pending bet waits for the operator";
  // Nothing more goes out while the attempt waits for its reconciliation.
  EXPECT_DOUBLE_EQ(day_loss(), 5.0);
  EXPECT_TRUE(r().browser_executor_will_refuse());
}

}  // namespace
}  // namespace kvaro::testing
