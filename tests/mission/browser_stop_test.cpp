// The browser mission's stop: each reason's session stop code, the public reason the
// mission end records, and the first stop of a mission winning.
#include "mission/browser_stop.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "mission/background_thread.hpp"
#include "mission/mission_stop.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "runner_fixture.hpp"

namespace kvaro::testing {
namespace {

TEST(BrowserStopReasons, EachReasonHasItsSessionCodeAndRecordedReason) {
  struct Case {
    std::optional<std::string> reason;
    const char* code;
    const char* recorded;
  };
  const Case cases[] = {
      {"STOP_LOSS", "stop_loss", "STOP_LOSS"},
      {"stop_loss", "stop_loss", "stop_loss"},
      {"STOP_WIN", "stop_win", "STOP_WIN"},
      {"BANKRUPT", "bankroll_limit", "BANKRUPT"},
      {"bankroll_limit", "bankroll_limit", "bankroll_limit"},
      {"PROFIT_LOCK", "profit_lock", "PROFIT_LOCK"},
      {"DAILY_LOSS_CAP", "daily_loss_cap", "DAILY_LOSS_CAP"},
      {"daily_loss_cap", "daily_loss_cap", "daily_loss_cap"},
      {"INSUFFICIENT_BALANCE", "insufficient_balance", "INSUFFICIENT_BALANCE"},
      {"execution_failed", "execution_failed", "execution_failed"},
      {"per_bet_cap_exceeded", "per_bet_cap_exceeded", "per_bet_cap_exceeded"},
      {"repeat_target_unsupported", "repeat_target_unsupported", "repeat_target_unsupported"},
      {"SESSION_TIME_LIMIT", "mission_stopped", "SESSION_TIME_LIMIT"},
      {"CIRCUIT_BREAKER", "mission_stopped", "CIRCUIT_BREAKER"},
      {"SPIN_FLOW_STALLED", "mission_stopped", "SPIN_FLOW_STALLED"},
      {"settlement_uncertain", "mission_stopped", "settlement_uncertain"},
      {"CONSECUTIVE_LOSSES", "mission_stopped", "CONSECUTIVE_LOSSES"},
      {"table_not_ready", "mission_stopped", "table_not_ready"},
      {"auto_loop_ended", "mission_stopped", "auto_loop_ended"},
      {"uncertain", "mission_stopped", "uncertain"},
      {"pending", "mission_stopped", "pending"},
      {"manual", "mission_stopped", "mission_stopped"},
      {"Stop_Loss", "mission_stopped", "mission_stopped"},  // looked up exactly
      {"", "mission_stopped", "mission_stopped"},
      {std::nullopt, "mission_stopped", "mission_stopped"},  // no text at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.value_or("<none>"));
    // No reason at all is the runner's own stop.
    const mission::MissionStop stop =
        c.reason ? mission::MissionStop::from_text(*c.reason) : mission::MissionStop(RefusalCode::mission_stopped);
    EXPECT_EQ(to_text(stop.session_code()), c.code);
    EXPECT_EQ(stop.public_stop().text(), c.recorded);
    // The session is asked to stop with the code the reason's text is, or refuses it.
    if (c.reason) EXPECT_EQ(stop.refusal(), refusal_code_from_text(*c.reason));
  }
}

// A session's refusal code stops as that code; a cause of its own as the stop its
// text names (its uncertain settlement the loop's), else kept as its text.
TEST(BrowserStopReasons, ASessionsReasonIsItsCodeOrTheStopItsTextNames) {
  for (const RefusalCode code : all_refusal_codes())
    EXPECT_EQ(mission::MissionStop::of(session::SessionReason(code)), mission::MissionStop(code));
  for (const session::SessionCause cause :
       {session::SessionCause::startup_recovery, session::SessionCause::browser_stopped,
        session::SessionCause::table_detection, session::SessionCause::settlement_uncertain,
        session::SessionCause::manual_reconciliation, session::SessionCause::real_enable_blocked,
        session::SessionCause::storage_in_use, session::SessionCause::storage_lock_failed}) {
    const session::SessionReason reason(cause);
    SCOPED_TRACE(reason.text());
    EXPECT_EQ(mission::MissionStop::of(reason), mission::MissionStop::from_text(reason.text()));
  }
  EXPECT_EQ(mission::MissionStop::of(session::SessionReason(session::SessionCause::settlement_uncertain)),
            mission::MissionStop(mission::MissionStop::Loop::settlement_uncertain));
}

TEST_F(RunnerTest, TheFirstStopOfABrowserMissionWinsAndIsRecordedAsPublic) {
  shared->is_armed = true;
  r().set_backend(mission::MissionBackend::chromium);
  r().stop_browser_mission(mission::MissionStop::Window::manual);
  r().stop_browser_mission(StopReason::stop_loss);
  EXPECT_EQ(r().mission_stop_reason(), mission::MissionStop(RefusalCode::mission_stopped));
  r().clear_mission_stop_reason();
  r().stop_browser_mission(mission::MissionStop::Loop::spin_flow_stalled);
  r().stop_browser_mission(mission::MissionStop::Window::manual);
  EXPECT_EQ(r().mission_stop_reason(), mission::MissionStop(mission::MissionStop::Loop::spin_flow_stalled));
  // A screen mission keeps the reason as given.
  r().clear_mission_stop_reason();
  r().set_backend(mission::MissionBackend::generic);
  r().stop_browser_mission(mission::MissionStop::Window::manual);
  EXPECT_EQ(r().mission_stop_reason(), mission::MissionStop(mission::MissionStop::Window::manual));
  shared->is_armed = false;
}

TEST_F(RunnerTest, ASessionWithNothingToRevokeIsLeftAloneAndTheStopRunsInPlace) {
  ReduvuzeVEDConfig config;
  config.storage_dir = (data / "browser").string();
  auto session = std::make_shared<session::SingleTableSession>(config, session::SessionOptions{.packaged = false});
  const session::SessionStatus before = session->snapshot_status();
  ASSERT_TRUE(before.mission_id.empty());
  EXPECT_FALSE(mission::browser_stop_must_revoke(*session));
  EXPECT_TRUE(mission::revoke_browser_mission(*session, RefusalCode::stop_loss, *shared));
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(session->snapshot_status(), before);
}

TEST(BrowserStopWorker, TheStopRunsOnItsOwnWorker) {
  std::atomic<bool> ran{false};
  std::thread::id where;
  const std::thread::id here = std::this_thread::get_id();
  mission::run_browser_stop_off_gui([&] {
    where = std::this_thread::get_id();
    ran = true;
  });
  ASSERT_TRUE(mission::wait_for_background_threads(std::chrono::seconds(10)));
  EXPECT_TRUE(ran.load());
  EXPECT_NE(where, here);
}

}  // namespace
}  // namespace kvaro::testing
