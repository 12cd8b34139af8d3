// The mission's lifecycle on the runner, without a window: the mission thread's end
// when its loop cannot run, the restart rule, stop requests and their first reason, the
// continuous mission's limits, and the play loop's slots that only post.
#include <thread>

#include "runner_fixture.hpp"

namespace kvaro::testing {
namespace {

TEST_F(RunnerTest, AScreenLoopThatFailsIsNotRestartedAndTheMissionEnds) {
  // No play loop behind the runner: the loop cannot run and the thread says why.
  shared->is_running.store(true);
  shared->is_armed.store(true);
  r().set_mission_token(7);
  std::thread t([this] { r().run_mission_thread(false); });
  t.join();
  const std::vector<mission::MissionEvent> events = drain();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<mission::ErrorText>(events[0]));
  EXPECT_EQ(std::get<mission::ErrorText>(events[0]).text, "Loop automático parou: laço de apostas indisponível");
  ASSERT_TRUE(std::holds_alternative<mission::MissionStopped>(events[1]));
  EXPECT_EQ(std::get<mission::MissionStopped>(events[1]).token, 7u);
  EXPECT_TRUE(logged("run_auto_loop falhou: laço de apostas indisponível"));
  shared->is_running.store(false);
  shared->is_armed.store(false);
}

TEST_F(RunnerTest, RestartIsAllowedOnlyForTheCurrentMissionThatMayGoOn) {
  auto& s = *shared;
  s.is_running.store(true);
  r().set_mission_token(3);
  EXPECT_TRUE(r().mission_may_restart(3));
  EXPECT_FALSE(r().mission_may_restart(2));  // an older mission
  r().set_stop_requested(true);
  EXPECT_FALSE(r().mission_may_restart(3));  // stop asked, no bet in flight
  engine().confirm_bet("divu", 5.0);
  EXPECT_TRUE(r().mission_may_restart(3));  // stop asked, but the bet's result is due
  s.is_running.store(false);
  EXPECT_FALSE(r().mission_may_restart(3));
  s.is_running.store(true);
  s.closing.store(true);
  EXPECT_FALSE(r().mission_may_restart(3));
  s.closing.store(false);
  s.is_running.store(false);
  r().set_stop_requested(false);
  EXPECT_FALSE(r().mission_thread_dead());  // no mission thread yet
}

TEST_F(RunnerTest, AStopWithABetInFlightWaitsOnceAndTheFirstReasonWins) {
  shared->is_running.store(true);
  shared->is_armed.store(true);
  engine().confirm_bet("divu", 5.0);  // a confirmed bet without a result
  const mission::StopRequest first = r().request_stop(mission::MissionStop::Window::manual, false);
  EXPECT_TRUE(first.in_flight);
  EXPECT_FALSE(first.again);
  EXPECT_TRUE(first.waits);
  EXPECT_TRUE(r().stop_requested());
  EXPECT_FALSE(r().loop_should_stop());  // the loop waits for the bet's result
  const mission::StopRequest second = r().request_stop(mission::MissionStop::Window::manual, false);
  EXPECT_TRUE(second.again);
  EXPECT_FALSE(second.waits);
  EXPECT_FALSE(r().request_stop(mission::MissionStop::Window::manual, true).waits);  // forced
  // The armed mission keeps the first stop reason it was told.
  r().stop_auto(StopReason::stop_loss);
  r().stop_auto(StopReason::daily_loss_cap);
  EXPECT_FALSE(shared->is_running.load());
  EXPECT_EQ(r().mission_stop_reason(), mission::MissionStop(StopReason::stop_loss));
  EXPECT_TRUE(r().loop_should_stop());
  // Not armed: no reason is kept.
  r().clear_mission_stop_reason();
  shared->is_armed.store(false);
  r().stop_browser_mission(mission::MissionStop::Window::manual);
  EXPECT_FALSE(r().mission_stop_reason());
}

TEST_F(RunnerTest, AStopWhileArmedWithADeadThreadPostsTheEndItself) {
  shared->is_running.store(true);
  shared->is_armed.store(true);
  const std::uint64_t token = r().begin_mission();
  r().set_mission_thread(mission::BackgroundThread::start("mission", [] {}));
  ASSERT_TRUE(r().mission_thread()->join_for(std::chrono::seconds(5)));
  EXPECT_TRUE(r().stop_auto(mission::MissionStop::Window::manual));
  const auto ends = of_kind<mission::MissionStopped>(drain());
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].token, token);
  // Not armed: the mission end already ran, nothing more is posted.
  shared->is_armed.store(false);
  EXPECT_FALSE(r().stop_auto(mission::MissionStop::Window::manual));
  EXPECT_TRUE(drain().empty());
}

TEST_F(RunnerTest, ContinuousLimitsAreSavedOnceAndRestored) {
  engine().configure({{"daily_loss_cap", 300.0}, {"max_session_minutes", 90}});
  r().enter_continuous_limits();
  engine().configure({{"daily_loss_cap", 50.0}});
  r().enter_continuous_limits();  // entered again: the first pair stays
  EXPECT_TRUE(engine().get_status()["daily_loss_cap"].is_null());
  r().restore_profile_limits();
  EXPECT_EQ(engine().get_status()["daily_loss_cap"], 300.0);
  EXPECT_EQ(engine().status_snapshot()->max_session_minutes, 90);
  r().restore_profile_limits();  // nothing saved: nothing changes
  EXPECT_EQ(engine().get_status()["daily_loss_cap"], 300.0);
  EXPECT_FALSE(r().continuous_mission_running());
}

TEST_F(RunnerTest, PlayLoopSlotsOnlyPostTypedEvents) {
  auto loop = std::make_shared<ReceivedTimeLoop>();
  r().set_runtime(nullptr, loop);
  std::thread([loop] {
    loop->on_new_number(17);
    loop->on_bet_placed(StrategyKey::divu, 5.0);
    loop->on_bet_alert(StrategyKey::divu, 5.0, nlohmann::ordered_json{{"total_ms", 10}});
    loop->on_status_change("Aguardando número");
    loop->on_error("falha");
    loop->on_safety_pause("mesa fora de foco");
  }).join();
  const std::vector<mission::MissionEvent> events = drain();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(std::get<mission::NumberShown>(events[0]).number, 17);
  EXPECT_EQ(std::get<mission::BetPlaced>(events[1]).strategy, StrategyKey::divu);
  EXPECT_EQ(std::get<mission::BetAlert>(events[2]).meta["total_ms"], 10);
  EXPECT_EQ(std::get<mission::StatusText>(events[3]).status, "Aguardando número");
  EXPECT_EQ(std::get<mission::ErrorText>(events[4]).text, "falha");
  EXPECT_EQ(std::get<mission::SafetyPause>(events[5]).reason, "mesa fora de foco");
}

// Each backend has one text, read back to the same backend; any other text names
// none, so no mission is ever taken for a browser one by a text it does not know.
TEST(MissionBackend, ReadsBackFromItsTextsOnly) {
  using mission::MissionBackend;
  const std::vector<std::pair<MissionBackend, std::string>> texts{{MissionBackend::generic, "generic"},
                                                                  {MissionBackend::chromium, "chromium"}};
  ASSERT_EQ(texts.size(), mission::ALL_MISSION_BACKENDS.size());
  for (const auto& [backend, text] : texts) {
    EXPECT_EQ(mission::to_text(backend), text);
    EXPECT_EQ(mission::mission_backend_from_text(text), backend) << text;
  }
  for (const char* text : {"", "Chromium", "chrome", " chromium", "screen"})
    EXPECT_FALSE(mission::mission_backend_from_text(text)) << text;
}

TEST_F(RunnerTest, TheBackendIsTheOneLastSet) {
  EXPECT_EQ(r().backend(), mission::MissionBackend::generic);
  r().set_backend(mission::MissionBackend::chromium);
  EXPECT_EQ(r().backend(), mission::MissionBackend::chromium);
  r().set_backend(mission::MissionBackend::generic);
  EXPECT_EQ(r().backend(), mission::MissionBackend::generic);
}

}  // namespace
}  // namespace kvaro::testing
