// The window's spin-flow watch over a real live number source: the stall warning and
// banner, the stop of a normal mission, the listeners.
#include "../../support/live_spins.hpp"
#include "mission/spin_flow_monitor.hpp"
#include "mission_fixture.hpp"

namespace kvaro::testing {
namespace {

TEST_F(MissionTest, AStalledLiveTableWarnsThenEndsTheMissionWithoutClicks) {
  open(partial_calibration());
  auto source = loopback_source();
  mission::screen_play_loop_of(app->runner().play_loop())->player().set_live_source(source);
  app->mission_control().start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  ASSERT_TRUE(app->runner().spin_flow());  // a live source: the watch runs
  EXPECT_TRUE(app->runner().spin_flow_listeners().empty());
  // The watch's clock, moved by the test.
  double now = 0;
  auto monitor = std::make_shared<mission::SpinFlowMonitor>(
      [source]() -> std::shared_ptr<LiveNumberFeed> { return source; }, [&now] { return now; });
  monitor->start();
  app->runner().set_spin_flow(monitor);
  int listener_calls = 0;
  app->runner().spin_flow_listeners().push_back([&](const std::string&, const FlowState&) {
    ++listener_calls;
    throw std::runtime_error("ouvinte quebrado");
  });

  now = 93.2;
  KvaroAppTestAccess::poll_spin_flow(*app);
  EXPECT_EQ(label_text(KvaroAppTestAccess::screen_header(*app).main_status), "● SEM GIROS");
  const std::string warn =
      "⚠️ Sem giros há 93 s — a mesa pode ter desconectado por inatividade. Confira a página.";
  EXPECT_NE(log_text().find(warn), std::string::npos);
  EXPECT_TRUE(logged("Ouvinte do fluxo de giros falhou: ouvinte quebrado"));
  EXPECT_NE(KvaroAppTestAccess::spin_flow_poll_id(*app), 0u);  // still polling
  now = 100;
  KvaroAppTestAccess::poll_spin_flow(*app);
  EXPECT_EQ(log_text().find(warn), log_text().rfind(warn));  // logged once
  EXPECT_EQ(listener_calls, 1);

  now = 186.4;
  KvaroAppTestAccess::poll_spin_flow(*app);
  EXPECT_EQ(listener_calls, 2);
  EXPECT_NE(log_text().find("🛑 Sem giros há 186 s: missão encerrada com segurança (SPIN_FLOW_STALLED). Nada foi "
                            "clicado na mesa."),
            std::string::npos);
  EXPECT_FALSE(app->shared()->is_running.load());
  ASSERT_TRUE(run_until([this] { return !app->shared()->is_armed.load(); }, 10000));
  EXPECT_NE(log_text().find("🛑 Missão encerrada: SPIN_FLOW_STALLED"), std::string::npos);
  EXPECT_FALSE(app->runner().spin_flow());
  const auto sessions = profiles().sessions_cache();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].stop_reason, "SPIN_FLOW_STALLED");
}

TEST_F(MissionTest, ASpinAfterAWarningClearsTheBanner) {
  open(partial_calibration());
  auto source = loopback_source();
  mission::screen_play_loop_of(app->runner().play_loop())->player().set_live_source(source);
  app->mission_control().start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  double now = 0;
  auto monitor = std::make_shared<mission::SpinFlowMonitor>(
      [source]() -> std::shared_ptr<LiveNumberFeed> { return source; }, [&now] { return now; });
  monitor->start();
  app->runner().set_spin_flow(monitor);
  now = 95;
  KvaroAppTestAccess::poll_spin_flow(*app);
  EXPECT_EQ(label_text(KvaroAppTestAccess::screen_header(*app).main_status), "● SEM GIROS");
  spin(*source);
  now = 96;
  gui::set_reduced_motion(false);  // the reactions below play only with motion on
  KvaroAppTestAccess::poll_spin_flow(*app);
  gui::set_reduced_motion(true);
  EXPECT_EQ(label_text(KvaroAppTestAccess::screen_header(*app).main_status), "● ATIVO");
  EXPECT_NE(log_text().find("✅ Giros voltaram a chegar."), std::string::npos);
  EXPECT_TRUE(app->runner().spin_flow_is_live());
  // The table is back: its shown reaction pulses the status, no number pops.
  ASSERT_NE(app->motion(), nullptr);
  EXPECT_TRUE(app->motion()->is_running("status-pulse"));
  EXPECT_FALSE(app->motion()->is_running("pop-exp"));
}

TEST_F(MissionTest, WithoutAWatchTheBetGateIsOpen) {
  open(partial_calibration());
  app->mission_control().start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  EXPECT_FALSE(app->runner().spin_flow());  // no live source: no watch
  EXPECT_TRUE(app->runner().spin_flow_is_live());
}

}  // namespace
}  // namespace kvaro::testing
