// The spin-flow monitor over a real live number source, and the window's watch: the
// stall warning, the stop of a normal mission, the listeners.
#include "core/live_source/live_number_source.hpp"
#include "gui/mission/spin_flow_monitor.hpp"
#include "mission_fixture.hpp"

namespace kvaro::testing {
namespace {

// A Playtech round-over frame with the winning number 26, as the extension relays it.
const std::string kRoundOverFrame = "[b64]Ch5wdC5saXZlLmdhbWUvZ2FtZVJvdW5kT3Zlci8xLjAaBAoCEH4=";

std::shared_ptr<LiveNumberSource> loopback_source() {
  LiveNumberSourceOptions o;
  o.port = 0;
  return std::make_shared<LiveNumberSource>(o);
}

void spin(LiveNumberSource& source) { source._on_frame("msg", "", nlohmann::json(kRoundOverFrame)); }

struct FlowRig {
  double now = 1000.0;
  std::shared_ptr<LiveNumberSource> source = loopback_source();
  gui::SpinFlowMonitor monitor{[this]() -> std::shared_ptr<LiveNumberFeed> { return source; }, [this] { return now; }};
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
  gui::SpinFlowMonitor m([]() -> std::shared_ptr<LiveNumberFeed> { return nullptr; }, [&now] { return now; });
  m.start();
  now = 186;
  EXPECT_EQ(m.poll().second, "stop");
}

TEST(SpinFlowMonitor, Texts) {
  EXPECT_EQ(gui::stall_warning_text({STALLED_WARN, 93.9, 37.0}),
            "Sem giros há 93 s — a mesa pode ter desconectado por inatividade. Confira a página.");
  EXPECT_EQ(gui::stall_continuing_text({STALLED_STOP, 30.0, 37.0}),
            "Sem giros da mesa há 1 min — seguindo; confira a página");
  EXPECT_EQ(gui::stall_continuing_text({STALLED_STOP, 185.0, 37.0}),
            "Sem giros da mesa há 3 min — seguindo; confira a página");
}

TEST_F(MissionTest, AStalledLiveTableWarnsThenEndsTheMissionWithoutClicks) {
  open(partial_calibration());
  auto source = loopback_source();
  gui::screen_play_loop_of(app->auto_player)->player().set_live_source(source);
  app->_start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  ASSERT_TRUE(app->_spin_flow);  // a live source: the watch runs
  EXPECT_TRUE(app->_spin_flow_listeners.empty());
  // The watch's clock, moved by the test.
  double now = 0;
  auto monitor = std::make_shared<gui::SpinFlowMonitor>(
      [source]() -> std::shared_ptr<LiveNumberFeed> { return source; }, [&now] { return now; });
  monitor->start();
  std::atomic_store(&app->_spin_flow, monitor);
  int listener_calls = 0;
  app->_spin_flow_listeners.push_back([&](const std::string&, const FlowState&) {
    ++listener_calls;
    throw std::runtime_error("ouvinte quebrado");
  });

  now = 93.2;
  app->_poll_spin_flow();
  EXPECT_EQ(label_text(app->main_status), "● SEM GIROS");
  const std::string warn =
      "⚠️ Sem giros há 93 s — a mesa pode ter desconectado por inatividade. Confira a página.";
  EXPECT_NE(log_text().find(warn), std::string::npos);
  EXPECT_TRUE(logged("Ouvinte do fluxo de giros falhou: ouvinte quebrado"));
  EXPECT_NE(app->_spin_flow_poll_id, 0u);  // still polling
  now = 100;
  app->_poll_spin_flow();
  EXPECT_EQ(log_text().find(warn), log_text().rfind(warn));  // logged once
  EXPECT_EQ(listener_calls, 1);

  now = 186.4;
  app->_poll_spin_flow();
  EXPECT_EQ(listener_calls, 2);
  EXPECT_NE(log_text().find("🛑 Sem giros há 186 s: missão encerrada com segurança (SPIN_FLOW_STALLED). Nada foi "
                            "clicado na mesa."),
            std::string::npos);
  EXPECT_FALSE(app->shared()->is_running.load());
  ASSERT_TRUE(run_until([this] { return !app->shared()->is_armed.load(); }, 10000));
  EXPECT_NE(log_text().find("🛑 Missão encerrada: SPIN_FLOW_STALLED"), std::string::npos);
  EXPECT_FALSE(app->_spin_flow);
  const auto sessions = profiles().sessions_cache();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].stop_reason, "SPIN_FLOW_STALLED");
}

TEST_F(MissionTest, ASpinAfterAWarningClearsTheBanner) {
  open(partial_calibration());
  auto source = loopback_source();
  gui::screen_play_loop_of(app->auto_player)->player().set_live_source(source);
  app->_start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  double now = 0;
  auto monitor = std::make_shared<gui::SpinFlowMonitor>(
      [source]() -> std::shared_ptr<LiveNumberFeed> { return source; }, [&now] { return now; });
  monitor->start();
  std::atomic_store(&app->_spin_flow, monitor);
  now = 95;
  app->_poll_spin_flow();
  EXPECT_EQ(label_text(app->main_status), "● SEM GIROS");
  spin(*source);
  now = 96;
  app->_poll_spin_flow();
  EXPECT_EQ(label_text(app->main_status), "● ATIVO");
  EXPECT_NE(log_text().find("✅ Giros voltaram a chegar."), std::string::npos);
  EXPECT_TRUE(app->_spin_flow_is_live());
}

TEST_F(MissionTest, WithoutAWatchTheBetGateIsOpen) {
  open(partial_calibration());
  app->_start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  EXPECT_FALSE(app->_spin_flow);  // no live source: no watch
  EXPECT_TRUE(app->_spin_flow_is_live());
}

}  // namespace
}  // namespace kvaro::testing
