// Closing the real window: the waits for a mission thread, the profile released, a
// refused close while the browser does not stop.
#include <thread>

#include "../../reduvuze_ved/session/session_fixtures.hpp"
#include "app_fixture.hpp"
#include "core/engine/strategy_manager.hpp"

namespace kvaro::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ClosingTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    make_profile("ana");
    ASSERT_TRUE(start_to_main());
  }
  // Runs the loop until the window is destroyed; answers how long that took.
  Clock::duration close_and_wait(int limit_ms = 9000) {
    const auto t0 = Clock::now();
    KvaroAppTestAccess::on_closing(*app);
    const auto end = t0 + std::chrono::milliseconds(limit_ms);
    while (app->window_exists() && Clock::now() < end) app->interp().run_for(10);
    return Clock::now() - t0;
  }
};

// A mission thread that ignores every stop, as a play loop stuck in a blocking call
// would, and keeps using what the window shares with it.
TEST_F(ClosingTest, AMissionThreadThatDoesNotEndHoldsTheWindowAboutFiveSecondsThenItGoes) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto shared = app->shared();
  app->shared()->is_running = true;
  app->runner().set_mission_thread(gui::BackgroundThread::start("mission", [shared, release] {
    int n = 0;
    while (!release->load()) {
      shared->post(mission::NumberShown{n++ % 37});
      (void)shared->strategy_manager->get_status();
      std::this_thread::sleep_for(5ms);
    }
    shared->post(mission::MissionStopped{1});
  }));
  const auto took = close_and_wait();
  EXPECT_FALSE(app->window_exists());
  EXPECT_GE(took, 1500ms + 15 * 200ms);
  EXPECT_LT(took, 7500ms);
  EXPECT_TRUE(logged("Fechamento: thread do auto-loop ainda viva após ~3s; destruindo mesmo assim."));
  // The profile was closed: its instance lock is free again.
  {
    DataManager other(data);
    EXPECT_TRUE(other.activate_profile("ana", false).first);
    other.clear_active_profile();
  }
  // The window object goes while the thread still runs; what the thread uses lives on.
  auto thread = app->runner().mission_thread();
  app.reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(thread->is_alive());
  release->store(true);
  EXPECT_TRUE(thread->join_for(2000ms));
}

TEST_F(ClosingTest, AMissionThreadThatEndsOnTheStopLetsTheWindowGoAtOnce) {
  auto shared = app->shared();
  app->shared()->is_running = true;
  app->runner().set_mission_thread(gui::BackgroundThread::start("mission", [shared] {
    // The loop's waits end on the stop flag.
    while (!shared->wait_for_stop(10s)) {
    }
  }));
  const auto took = close_and_wait();
  EXPECT_FALSE(app->window_exists());
  EXPECT_LT(took, 1000ms);
  EXPECT_FALSE(logged("ainda viva"));
  EXPECT_FALSE(app->runner().mission_thread()->is_alive());
}

TEST_F(ClosingTest, ASecondCloseRequestDoesNothing) {
  KvaroAppTestAccess::on_closing(*app);
  EXPECT_FALSE(app->window_exists());
  KvaroAppTestAccess::on_closing(*app);  // already closing: no step runs again
}

TEST_F(ClosingTest, ABrowserThatDoesNotStopRefusesTheCloseAndALaterCloseStartsOver) {
  // A real session over a page whose browser refuses to stop until told otherwise.
  test::TempDir storage;
  auto page = std::make_shared<test::ScriptedBrowser>();
  std::atomic<bool> stops{false};
  page->on_stop = [&] { return stops.load(); };
  auto browser = test::make_session(storage.path(), page);
  browser->open_browser();
  app->runner().set_browser_session(browser);
  KvaroAppTestAccess::browser_busy(*app) = true;
  app->shared()->is_running = true;
  KvaroAppTestAccess::start_gui_timer(*app);  // a pending event pass survives the refused close
  ASSERT_NE(KvaroAppTestAccess::gui_timer_id(*app), 0u);
  const auto pending = KvaroAppTestAccess::gui_timer_id(*app);
  KvaroAppTestAccess::on_closing(*app);
  EXPECT_TRUE(app->window_exists());
  EXPECT_FALSE(app->closing());
  EXPECT_FALSE(KvaroAppTestAccess::browser_busy(*app));
  EXPECT_EQ(KvaroAppTestAccess::browser_status_text(*app), "Parada pendente; tente Parar Chromium novamente.");
  EXPECT_EQ(KvaroAppTestAccess::gui_timer_id(*app), pending);
  bool ran = false;
  KvaroAppTestAccess::call_on_ui(*app, [&] { ran = true; });
  EXPECT_TRUE(run_until([&] { return ran; }, 500));  // the UI-call pump goes on
  stops = true;
  const auto took = close_and_wait();
  EXPECT_FALSE(app->window_exists());
  EXPECT_LT(took, 1000ms);
  EXPECT_EQ(page->stop_calls.load(), 2);
}

TEST_F(ClosingTest, ClosingStopsBothPumpsForGood) {
  bool ran = false;
  KvaroAppTestAccess::on_closing(*app);
  KvaroAppTestAccess::call_on_ui(*app, [&] { ran = true; });
  app->shared()->post(mission::ErrorText{"tarde"});
  KvaroAppTestAccess::pump_ui_calls(*app);
  KvaroAppTestAccess::process_gui_queue(*app);
  EXPECT_FALSE(ran);
  EXPECT_EQ(app->shared()->gui_queue.size(), 1u);
}

}  // namespace
}  // namespace kvaro::testing
