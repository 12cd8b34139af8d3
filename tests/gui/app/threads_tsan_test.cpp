// What the window shares with its threads, under ThreadSanitizer: a mission thread that
// ignores the stop outlives the window's own reference and keeps posting and reading the
// engine; one that honours the stop ends on it. Built with its own instrumented copy of
// the engine in every build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/engine/strategy_manager.hpp"
#include "mission/app_shared.hpp"
#include "mission/background_thread.hpp"

namespace kvaro::mission {

namespace {

using namespace std::chrono_literals;

TEST(WindowThreads, AThreadThatIgnoresTheStopOutlivesTheWindowSafely) {
  auto shared = std::make_shared<AppShared>();
  shared->strategy_manager = std::make_shared<StrategyManager>();
  shared->is_running = true;
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto thread = BackgroundThread::start("mission", [shared, release] {
    int n = 0;
    while (!release->load()) {
      shared->post(NumberShown{n % 37});
      shared->strategy_manager->process_number(n++ % 37);
      (void)shared->strategy_manager->get_status();
    }
  });
  // The window thread drains a while, then closes: the flag, the wake, the waits.
  for (int i = 0; i < 50; ++i) {
    while (shared->gui_queue.take()) {
    }
    std::this_thread::sleep_for(1ms);
  }
  shared->closing = true;
  shared->is_running = false;
  shared->notify_stop();
  EXPECT_FALSE(thread->join_for(300ms));
  shared.reset();  // the window is gone
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(thread->is_alive());
  EXPECT_EQ(running_background_threads(), 1);
  release->store(true);
  EXPECT_TRUE(wait_for_background_threads(5s));
}

TEST(WindowThreads, AThreadWaitingOnTheStopEndsWhenTheWindowCloses) {
  auto shared = std::make_shared<AppShared>();
  shared->is_running = true;
  auto thread = BackgroundThread::start("mission", [shared] {
    while (!shared->wait_for_stop(10s)) {
    }
    shared->post(MissionStopped{1});
  });
  std::this_thread::sleep_for(20ms);
  shared->closing = true;
  shared->notify_stop();
  EXPECT_TRUE(thread->join_for(1500ms));
  EXPECT_EQ(shared->gui_queue.size(), 1u);
  thread.reset();
  EXPECT_TRUE(wait_for_background_threads(1s));
}

}  // namespace
}  // namespace kvaro::mission
