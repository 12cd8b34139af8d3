// The session owner on Debian's chromium, headed under Xvfb, on the fixture
// casino: a browser opened and stopped by the session, a 5.00 chip doubled for
// a while bound after retries, the table reads, a re-attached frame or a
// changed viewport that advances the generation by one and disarms, and a plan
// admission that reads the live footer balance.
#include "core/engine/strategy_manager.hpp"
#include "session_browser_fixture.hpp"

namespace kvaro::test {
namespace {

using SessionBrowser = SessionOnCasino;

TEST_F(SessionBrowser, DoubledFiveChipIsBoundAfterRetries) {
  const SessionStatus open = s->open_browser();
  EXPECT_EQ(open.state, session::SessionState::browser_open);
  EXPECT_EQ(s->journal()->session_id(), open.session_id);
  open_table("playtech");
  casino.set_fault("chips", nlohmann::json::array({1, 5, 5, 25, 125}));
  wait_faults_applied(1);
  auto detection = std::async(std::launch::async, [&] { return s->detect_table(); });
  // While it retries, the status already shows the one transient case.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (session::detection_code_text(s->snapshot_status()) != "capabilities_missing") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << session::detection_code_text(s->snapshot_status());
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(s->snapshot_status().missing_capabilities, std::vector<std::string>{"chip.5.00"});
  casino.clear_faults();
  const SessionStatus bound = detection.get();
  EXPECT_EQ(bound.state, session::SessionState::table_ready);
  EXPECT_EQ(session::provider_text(bound), "playtech");
  EXPECT_EQ(session::detection_code_text(bound), "ok");

  // The table reads: bets closed before the dealer opens them, then open; the footer balance.
  EXPECT_EQ(s->table_round_state(), RoundState::closed);
  casino.open_bets("playtech");
  const auto open_deadline = std::chrono::steady_clock::now() + 10s;
  while (s->table_round_state() != RoundState::open) {
    ASSERT_LT(std::chrono::steady_clock::now(), open_deadline);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(s->table_balance(), Decimal::from_text("1000.00"));

  EXPECT_EQ(s->stop_browser().state, session::SessionState::stopped);
  EXPECT_EQ(s->table_balance(), std::nullopt);
}

TEST_F(SessionBrowser, ReattachedFrameOrViewportChangeAdvancesByOneAndDisarms) {
  s->open_browser();
  open_table("playtech");
  s->detect_table();
  session::MissionRequest r;
  r.bankroll = std::int64_t{1000};
  s->start_mission(r);
  EXPECT_EQ(s->enable_real().state, session::SessionState::real_enabled);
  const std::int64_t before = s->snapshot_status().generation;

  reattach_frame();
  const std::string reason = reason_of([&] { s->enable_real(); });
  EXPECT_TRUE(reason == "frame_missing" || reason == "frame_changed" || reason == "fingerprint_changed") << reason;
  SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.generation, before + 1);
  EXPECT_EQ(st.state, session::SessionState::browser_open);
  EXPECT_EQ(st.reason_code.text(), reason);
  EXPECT_FALSE(st.real_enabled);

  // A viewport change on a newly bound table.
  s->detect_table();
  s->start_mission(r);
  const std::int64_t again = s->snapshot_status().generation;
  page().run_on_page<int>(
      [](const std::shared_ptr<pw::Page>& p) {
        p->set_viewport_size(pw::Size{1100, 700}, pw::Deadline::in(10s));
        return 0;
      },
      15.0);
  EXPECT_EQ(reason_of([&] { s->validate_table(); }), "viewport_changed");
  st = s->snapshot_status();
  EXPECT_EQ(st.generation, again + 1);
  EXPECT_EQ(st.mission_id, "");
}

TEST_F(SessionBrowser, AdmissionReadsTheLiveFooter) {
  s->open_browser();
  open_table("playtech");
  s->detect_table();
  session::MissionRequest r;
  r.bankroll = std::int64_t{2000};
  s->start_mission(r);
  StrategyManager engine;
  plan::StrategyExecutionPlan p;
  p.signal_id = "live-1";
  p.strategy = StrategyKey::divu;
  p.level = 0;
  p.amount_per_target = Decimal(5);
  p.total_amount = Decimal(5);
  p.semantic_targets = {"color.red"};
  const auto caps = s->admit_plan(p, &engine, std::int64_t{0});
  EXPECT_EQ(caps.second, Decimal(5));
  // The footer's 1000.00 lowers the stated 2000 and fixes the reference.
  EXPECT_EQ(s->bankroll(), Decimal::from_text("1000.00"));
  EXPECT_EQ(s->admission_reference(), Decimal::from_text("1000.00"));
  EXPECT_EQ(s->stop_loss(), Decimal::from_text("100.00"));
  EXPECT_TRUE(s->admission_balance_evidence().proven());
  // No attempt of this session on the table yet: no absent-stake proof, and a
  // confirmation of a footer balance is refused without touching the journal.
  EXPECT_EQ(s->absent_stake_evidence(), std::nullopt);
  EXPECT_FALSE(s->confirm_user_balance(Decimal::from_text("1000.00")));
}

}  // namespace
}  // namespace kvaro::test
