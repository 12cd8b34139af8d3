// The spin-flow monitor over a real live number source, with a clock moved by the test:
// the stall warning, the latched stop, a continuous mission's recovery, the texts.
#include <gtest/gtest.h>

#include "../support/live_spins.hpp"
#include "mission/spin_flow_monitor.hpp"

namespace kvaro::testing {
namespace {

struct FlowRig {
  double now = 1000.0;
  std::shared_ptr<LiveNumberSource> source = loopback_source();
  mission::SpinFlowMonitor monitor{[this]() -> std::shared_ptr<LiveNumberFeed> { return source; },
                                   [this] { return now; }};
};

TEST(SpinFlowMonitor, WarnsOnceThenLatchesAStopThatSpinsDoNotReopen) {
  FlowRig r;
  spin(*r.source);  // seen before the start: no spin
  EXPECT_EQ(r.monitor.start().state, WAITING);
  EXPECT_FALSE(r.monitor.is_live());
  r.now += 10;
  spin(*r.source);
  EXPECT_TRUE(r.monitor.is_live());
  r.now += 92.4;
  EXPECT_EQ(r.monitor.poll().second, "");
  r.now += 0.2;  // 92.6 s: past 2.5 x 37 s
  auto [s1, e1] = r.monitor.poll();
  EXPECT_EQ(s1.state, STALLED_WARN);
  EXPECT_EQ(e1, "warn");
  EXPECT_FALSE(r.monitor.is_live());
  EXPECT_EQ(r.monitor.poll().second, "");
  r.now += 93;  // 185.6 s
  auto [s2, e2] = r.monitor.poll();
  EXPECT_EQ(s2.state, STALLED_STOP);
  EXPECT_EQ(e2, "stop");
  EXPECT_TRUE(r.monitor.stopped());
  spin(*r.source);
  EXPECT_FALSE(r.monitor.is_live());
  EXPECT_EQ(r.monitor.poll().second, "");
  // Only a new start reopens the gate.
  r.monitor.start();
  EXPECT_FALSE(r.monitor.stopped());
}

TEST(SpinFlowMonitor, AContinuousMissionsStopIsAWarningThatRecovers) {
  FlowRig r;
  r.monitor.start();
  r.now += 200;  // first poll already past the stop threshold: "stop" without "warn"
  EXPECT_EQ(r.monitor.poll(false).second, "stop");
  EXPECT_EQ(r.monitor.poll(false).second, "");
  EXPECT_FALSE(r.monitor.stopped());
  spin(*r.source);
  auto [s, e] = r.monitor.poll(false);
  EXPECT_EQ(e, "recovered");
  EXPECT_EQ(s.state, LIVE);
  EXPECT_EQ(r.monitor.poll(false).second, "");
}

TEST(SpinFlowMonitor, AMissingSourceCountsAsNoSpin) {
  double now = 0;
  mission::SpinFlowMonitor m([]() -> std::shared_ptr<LiveNumberFeed> { return nullptr; }, [&now] { return now; });
  m.start();
  now = 186;
  EXPECT_EQ(m.poll().second, "stop");
}

TEST(SpinFlowMonitor, Texts) {
  EXPECT_EQ(mission::stall_warning_text({STALLED_WARN, 93.9, 37.0}),
            "Sem giros há 93 s — a mesa pode ter desconectado por inatividade. Confira a página.");
  EXPECT_EQ(mission::stall_continuing_text({STALLED_STOP, 30.0, 37.0}),
            "Sem giros da mesa há 1 min — seguindo; confira a página");
  EXPECT_EQ(mission::stall_continuing_text({STALLED_STOP, 185.0, 37.0}),
            "Sem giros da mesa há 3 min — seguindo; confira a página");
}

}  // namespace
}  // namespace kvaro::testing
