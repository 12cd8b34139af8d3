// The spin-flow watchdog's thresholds, medians and re-baselining.
#include <gtest/gtest.h>

#include "core/live_source/spin_flow_watchdog.hpp"

namespace kvaro {
namespace {

using nlohmann::json;

TEST(SpinFlowWatchdog, ThresholdsWithoutSpinsAreReachedAtEquality) {
  SpinFlowWatchdog w;
  w.reset(1000.0, 0);
  const FlowState before = w.observe(std::nullopt, 1092.4);
  EXPECT_EQ(before.state, WAITING);
  EXPECT_NEAR(before.seconds_since_result, 92.4, 1e-9);
  EXPECT_EQ(w.observe(0, 1092.5), (FlowState{STALLED_WARN, 92.5, 37.0}));
  EXPECT_EQ(w.observe(0, 1185.0), (FlowState{STALLED_STOP, 185.0, 37.0}));
  // The baseline is no spin; the first rise above it is.
  w.reset(0.0, 12);
  EXPECT_EQ(w.observe(12, 50.0).state, WAITING);
  EXPECT_EQ(w.observe(13, 60.0), (FlowState{LIVE, 0.0, 37.0}));
  // Without a reset the reference is 0.
  SpinFlowWatchdog fresh;
  EXPECT_EQ(fresh.observe(std::nullopt, 186.0).state, STALLED_STOP);
}

TEST(SpinFlowWatchdog, TypicalIntervalIsTheClampedMedianOfTheLastTen) {
  const auto typical_after = [](const std::vector<double>& intervals) {
    SpinFlowWatchdog w;
    w.reset(0.0, 0);
    double t = 0.0;
    std::int64_t count = 1;
    w.observe(count, t);  // the first result records no interval
    for (double d : intervals) {
      t += d;
      w.observe(++count, t);
    }
    return w.typical_interval_s();
  };
  EXPECT_EQ(typical_after({40, 40, 40, 40}), 37.0);  // four intervals: the default
  EXPECT_EQ(typical_after({40, 40, 40, 40, 10}), 40.0);
  EXPECT_EQ(typical_after({30, 30, 30, 40, 40, 40}), 35.0);
  EXPECT_EQ(typical_after({5, 5, 5, 5, 5}), 25.0);
  EXPECT_EQ(typical_after({100, 100, 100, 100, 100}), 60.0);
  std::vector<double> twenty(10, 30.0);
  twenty.insert(twenty.end(), 10, 50.0);
  EXPECT_EQ(typical_after(twenty), 50.0);
}

TEST(SpinFlowWatchdog, FallingCountsJumpsAndInvalidCounts) {
  SpinFlowWatchdog w;
  w.reset(0.0, 0);
  w.observe(40, 10.0);
  EXPECT_EQ(w.observe(3, 20.0), (FlowState{WAITING, 0.0, 37.0}));  // re-baselined
  EXPECT_EQ(w.observe(4, 30.0).state, LIVE);
  EXPECT_EQ(w.observe(9, 50.0), (FlowState{LIVE, 0.0, 37.0}));  // a jump is one arrival
  EXPECT_EQ(w.observe(9, 20.0).seconds_since_result, 0.0);      // a time before the reference
  for (const json& v : {json(true), json(false), json(-1), json(3.0), json("7"), json(nullptr)}) {
    EXPECT_EQ(_valid_count(v), std::nullopt) << v;
  }
  EXPECT_EQ(_valid_count(json(7)), 7);
  EXPECT_EQ(_valid_count(json(0u)), 0);
  // A warning factor at or above the stop factor never warns first.
  SpinFlowWatchdog odd(10.0, 6.0, 5.0);
  odd.reset(0.0);
  EXPECT_EQ(odd.observe(std::nullopt, 55.0).state, STALLED_STOP);
  EXPECT_EQ(odd.observe(std::nullopt, 45.0).state, WAITING);
}

}  // namespace
}  // namespace kvaro
