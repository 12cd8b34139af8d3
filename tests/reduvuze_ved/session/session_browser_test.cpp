// The session owner on Debian's chromium, headed under Xvfb, on the fixture
// casino: a browser opened and stopped by the session, a 5.00 chip doubled for
// a while bound after retries, the table reads, a re-attached frame or a
// changed viewport that advances the generation by one and disarms, and a plan
// admission that reads the live footer balance.
#include "core/engine/strategy_manager.hpp"
#include "readers/provider_registry.hpp"
#include "session_browser_fixture.hpp"
#include "support/browser_keys.hpp"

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

// The user's first tab is another page of the casino that follows the table's socket
// (it gives the first number), the table opened after it in a second tab, in front:
// COMEÇAR on the table's tab detects the table there and binds that tab; with the first
// tab closed, the next COMEÇAR does again, without a restart; and once the table's tab
// is closed the browser says so.
TEST_F(SessionBrowser, ATableOpenedInASecondTabIsDetectedAndBoundAlsoAfterTheFirstTabCloses) {
  s->open_browser();
  const std::string neighbour = casino.neighbour_url("playtech");
  page().run_on_page<int>(
      [neighbour](const std::shared_ptr<pw::Page>& p) {
        p->navigate(neighbour, pw::LoadState::load, pw::Deadline::in(15s));
        return 0;
      },
      20.0);
  ASSERT_TRUE(casino.wait_for_table("playtech", 10s));
  casino.result("playtech", 26);
  ASSERT_EQ(source->wait_for_new_result(10.0).first, 26) << "the first tab gave the first number";
  const std::string table = casino.table_url("playtech");
  const auto tab = [&](const std::string& url) {
    return page().run_on_page<std::shared_ptr<pw::Page>>(
        [url](const std::shared_ptr<pw::Page>& p) {
          // A tab of the same window, as a link to a new tab opens it.
          pw::PageWaiter waiter = p->context()->expect_page();
          p->evaluate("(u) => { window.open(u, '_blank'); return true; }", pw::JsValue(url), pw::Deadline::in(5s));
          const auto opened = waiter.wait(pw::Deadline::in(10s));
          opened->wait_for_load_state(pw::LoadState::load, pw::Deadline::in(15s));
          opened->bring_to_front(pw::Deadline::in(5s));
          return opened;
        },
        30.0);
  };
  const auto close = [&](const std::shared_ptr<pw::Page>& closing) {
    page().run_on_page<int>(
        [closing](const std::shared_ptr<pw::Page>&) {
          closing->close(pw::Deadline::in(10s));
          return 0;
        },
        15.0);
  };
  const auto first = page().run_on_page<std::shared_ptr<pw::Page>>([](const auto& p) { return p; });
  const auto table_tab = tab(table);
  // The table's own socket, beside the first tab's.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (casino.socket_handshakes() < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the table's tab opened no socket";
    std::this_thread::sleep_for(20ms);
  }

  struct Step {
    const char* name;
    bool then_close_first;
    int number;
  };
  for (const Step& step : {Step{"COMEÇAR on the table's tab, the first tab still open", true, 7},
                           Step{"COMEÇAR again once the first tab is closed", false, 9}}) {
    SCOPED_TRACE(step.name);
    const SessionStatus detected = s->detect_table();
    EXPECT_EQ(session::detection_code_text(detected), "ok");
    EXPECT_EQ(detected.state, session::SessionState::table_ready);
    // A mission's start names the table's tab with its marker.
    const std::string marker = source->bind_table_page();
    ASSERT_TRUE(s->browser()->mark_table_page(marker));
    const auto bound = std::chrono::steady_clock::now() + 10s;
    while (!source->table_page_bound()) {
      ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the table's tab never showed the marker";
      std::this_thread::sleep_for(20ms);
    }
    if (step.then_close_first) close(first);  // from now on only the table's tab gives numbers
    casino.result("playtech", step.number);
    EXPECT_EQ(source->wait_for_new_result(10.0).first, step.number) << "the table's tab is the bound one";
  }
  EXPECT_FALSE(s->browser()->table_tab_closed());
  tab(casino.lobby_url());
  close(table_tab);
  EXPECT_TRUE(s->browser()->table_tab_closed());
}

// Two tables of the casino in two tabs of one window: Playtech's opened first, then
// Evolution's, in front. The detection binds the table in front and names it by its
// tab; the user's Control+Tab then brings the other tab to the front (a real key press:
// the pages themselves report every tab visible and focused), the bound table is no
// longer in front, and detecting again takes the other one, each time.
TEST_F(SessionBrowser, OnlyTheTableInTheTabInFrontIsDetectedAlsoAfterARealTabSwitch) {
  s->open_browser();
  open_table("playtech");
  const std::string evolution = casino.table_url("evolution");
  page().run_on_page<int>(
      [evolution](const std::shared_ptr<pw::Page>& p) {
        pw::PageWaiter waiter = p->context()->expect_page();
        p->evaluate("(u) => { window.open(u, '_blank'); return true; }", pw::JsValue(evolution), pw::Deadline::in(5s));
        const auto opened = waiter.wait(pw::Deadline::in(10s));
        opened->wait_for_load_state(pw::LoadState::load, pw::Deadline::in(15s));
        return 0;
      },
      30.0);
  ASSERT_TRUE(casino.wait_for_table("evolution", 10s));
  struct Step {
    const char* name;
    bool switch_tab;
    const char* provider;
  };
  for (const Step& step : {Step{"the table opened last, in front", false, "evolution"},
                           Step{"Control+Tab to the first tab", true, "playtech"},
                           Step{"Control+Tab back to the second", true, "evolution"}}) {
    SCOPED_TRACE(step.name);
    if (step.switch_tab) {
      ASSERT_TRUE(press_control_tab_on_browser());
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (s->browser()->table_tab_in_front() != false) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the bound table's tab stayed in front";
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_FALSE(s->bound_table_in_front());
    }
    const SessionStatus detected = s->detect_table();
    ASSERT_EQ(session::detection_code_text(detected), "ok");
    EXPECT_EQ(session::provider_text(detected), step.provider);
    EXPECT_TRUE(s->bound_table_in_front());
    // Named by the table's own header, its provider and its identity, then its tab.
    const std::string name = s->bound_table_name();
    EXPECT_EQ(name.rfind("«Roleta ao vivo» (" + provider_display_name(std::string(step.provider)) + " nº ", 0), 0u)
        << name;
    EXPECT_NE(name.find(") na aba «Cassino de teste» ("), std::string::npos) << name;
    EXPECT_TRUE(name.ends_with(std::string("/mesa/") + step.provider + ")")) << name;
    EXPECT_EQ(s->detection_tables(), std::vector<std::string>{name});
  }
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
