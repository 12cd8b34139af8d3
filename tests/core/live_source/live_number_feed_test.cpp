// Both collectors seen through the feed interface the play loop uses, and the
// wait that checks for a stop request between slices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "collector_test_support.hpp"
#include "core/live_source/live_number_feed.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/live_source/routed_live_hub.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

LiveNumberSourceOptions any_port() {
  LiveNumberSourceOptions o;
  o.port = 0;
  return o;
}

void expect_stop_ends_wait(LiveNumberFeed& feed) {
  ASSERT_TRUE(feed.start());
  ASSERT_TRUE(feed.is_running());
  EXPECT_EQ(feed.status()["running"], true);
  EXPECT_FALSE(feed.status_text().empty());

  // A stop request is seen within a slice, long before the time-out.
  std::atomic<bool> stop_asked{false};
  std::thread asker([&] {
    std::this_thread::sleep_for(200ms);
    stop_asked = true;
  });
  auto t0 = Clock::now();
  EXPECT_EQ(feed.wait_for_new_result(
                30.0, [&] { return stop_asked.load(); }, 0.1),
            (LiveNumberFeed::Result{std::nullopt, 0.0}));
  EXPECT_LT(Clock::now() - t0, 5s);
  asker.join();

  // Without a stop request the wait lasts its time-out.
  t0 = Clock::now();
  EXPECT_EQ(feed.wait_for_new_result(0.3, [] { return false; }).first, std::nullopt);
  EXPECT_GE(Clock::now() - t0, 290ms);

  // A stopped feed answers at once.
  feed.stop();
  feed.stop();
  EXPECT_FALSE(feed.is_running());
  EXPECT_EQ(feed.status()["running"], false);
  t0 = Clock::now();
  EXPECT_EQ(feed.wait_for_new_result(30.0, [] { return false; }).first, std::nullopt);
  EXPECT_LT(Clock::now() - t0, 2s);
}

TEST(LiveNumberFeed, SingleCollectorSource) {
  LiveNumberSource source(any_port());
  expect_stop_ends_wait(source);
}

TEST(LiveNumberFeed, RoutedHubHandle) {
  RoutedLiveHubOptions o;
  o.port = 0;
  RoutedLiveNumberHub hub(o);
  expect_stop_ends_wait(hub.handle("table-1"));
}

TEST(LiveNumberFeed, QueuedNumberComesThroughTheSlicedWait) {
  LiveNumberSource source(any_port());
  ASSERT_TRUE(source.start());
  source._on_frame("msg", "", nlohmann::json(test::kPlaytechCapture26));
  LiveNumberFeed& feed = source;
  const auto [number, waited] = feed.wait_for_new_result(5.0, [] { return false; });
  EXPECT_EQ(number, 26);
  EXPECT_GE(waited, 0.0);
  feed.drain();
  source.stop();
}

}  // namespace
}  // namespace kvaro
