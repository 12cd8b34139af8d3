// The mission's start gates, start and undo, stop requests as the window shows them and
// the mission end, on a real window under Xvfb (the runner's own rules are tested
// without a window in tests/mission).
#include <thread>

#include "core/ledger/daily_risk_ledger.hpp"

#include "mission_fixture.hpp"

namespace kvaro::testing {
namespace {

const char* const kUncalibratedText =
    "Não consegui detectar a mesa automaticamente.\nVerifique se o cassino está visível na tela ou calibre "
    "manualmente.";

TEST_F(MissionTest, StartGatesRefuseWithTheirTexts) {
  struct Case {
    const char* name;
    bool calibrated;
    double bankroll;
    std::string recovery_level;
    std::string answer;
    Box box;
  };
  const std::vector<Case> cases{
      {"uncalibrated screen", false, 1000.0, "0", "yes", {"warning", "Aviso", kUncalibratedText}},
      {"recovery level out of range",
       true,
       1000.0,
       "3",
       "yes",
       {"error", "Erro", "Valores inválidos: Recup. Original: 0-2"}},
      {"calibration problems declined", true, 1000.0, "0", "no", {"warning", "Aviso", ""}},
      {"bankroll under R$ 50", true, 49.99, "0", "yes", {"warning", "Aviso", "Bankroll mínimo R$50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.calibrated ? std::optional(partial_calibration()) : std::nullopt, c.bankroll);
    KvaroAppTestAccess::config_sheet(*app).recovery_level_entry->delete_text(0);
    KvaroAppTestAccess::config_sheet(*app).recovery_level_entry->insert(0, c.recovery_level);
    app->answer = c.answer;
    app->mission_control().start_auto();
    EXPECT_FALSE(app->shared()->is_running.load());
    EXPECT_FALSE(app->shared()->is_armed.load());
    EXPECT_FALSE(app->runner().mission_token().has_value());
    ASSERT_FALSE(app->boxes.empty());
    const Box& last = app->boxes.back();
    EXPECT_EQ(last.icon, c.box.icon);
    EXPECT_EQ(last.title, c.box.title);
    if (std::string(c.name) == "calibration problems declined") {
      EXPECT_EQ(last.text.rfind("Problemas de calibração:\n\n", 0), 0u) << last.text;
      EXPECT_NE(last.text.find("\n\nContinuar?"), std::string::npos);
    } else {
      EXPECT_EQ(last.text, c.box.text);
    }
    if (!c.calibrated) {
      // The automatic calibration ran first, found no table and gave the window back.
      const std::string log = log_text();
      EXPECT_NE(log.find("🔍 Detectando mesa automaticamente..."), std::string::npos) << log;
      EXPECT_NE(log.find("⚠️ Não reconheci a mesa: "), std::string::npos) << log;
      EXPECT_EQ(app->root().state(), "normal");
    }
    EXPECT_TRUE(profiles().sessions_cache().empty());
    app.reset();
  }
}

TEST_F(MissionTest, ExactlyFiftyStartsAndAStopWithoutABetEndsTheMission) {
  open(partial_calibration(), 50.0);
  app->mission_control().start_auto();
  // The calibration question was asked (some targets are not calibrated) and accepted.
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, "Aviso");
  ASSERT_TRUE(app->shared()->is_running.load());
  EXPECT_TRUE(app->shared()->is_armed.load());
  EXPECT_EQ(app->runner().mission_token(), 1u);
  EXPECT_EQ(app->runner().mission_kind(), "real");
  EXPECT_EQ(label_text(KvaroAppTestAccess::screen_header(*app).main_status), "● ATIVO");
  EXPECT_NE(log_text().find("🚀 Missão iniciada!"), std::string::npos);
  ASSERT_TRUE(profiles().current_session().has_value());
  // A second start while running changes nothing and shows nothing.
  app->mission_control().start_auto();
  EXPECT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->runner().mission_token(), 1u);

  app->mission_control().request_stop(mission::MissionStop::Window::manual, false);
  EXPECT_EQ(KvaroAppTestAccess::one_click_note(*app), "Parado. Nenhuma aposta nova será feita.");
  EXPECT_FALSE(app->shared()->is_running.load());
  ASSERT_TRUE(run_until([this] { return app->stopped > 0 && !app->shared()->is_armed.load(); }, 10000));
  EXPECT_EQ(label_text(KvaroAppTestAccess::screen_header(*app).main_status), "● EM ESPERA");
  EXPECT_NE(log_text().find("🛑 Missão encerrada: manual"), std::string::npos);
  EXPECT_FALSE(app->runner().mission_kind().has_value());
  EXPECT_FALSE(profiles().current_session().has_value());
  const auto sessions = profiles().sessions_cache();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].stop_reason, "manual");
  // A late end event of the same mission closes nothing twice.
  app->shared()->post(mission::MissionStopped{1});
  run_until([] { return false; }, 300);
  EXPECT_EQ(profiles().sessions_cache().size(), 1u);
}

// A mission that ends by itself leaves no note saying that it still bets; one the day's
// cap ended says so in the panel, not only in the LOG.
TEST_F(MissionTest, AMissionEndingByItselfTakesDownTheBettingNote) {
  const std::pair<const char*, const char*> cases[] = {
      {"STOP_WIN", "Parado. Nenhuma aposta nova será feita."},
      {"DAILY_LOSS_CAP", "Teto de perda diária atingido; apostas reais OFF."},
  };
  open(partial_calibration(), 50.0);
  for (const auto& [reason, note] : cases) {
    SCOPED_TRACE(reason);
    const int stops = app->stopped;
    app->mission_control().start_auto();
    ASSERT_TRUE(app->shared()->is_running.load());
    KvaroAppTestAccess::one_click_note_field(*app) = "Apostando (real). PARAR encerra.";
    KvaroAppTestAccess::handle_stop(*app, reason);
    ASSERT_TRUE(run_until([&] { return app->stopped > stops && !app->shared()->is_armed.load(); }, 10000));
    EXPECT_EQ(KvaroAppTestAccess::one_click_note(*app), note);
    EXPECT_EQ(app->one_click().panel().msg_lbl->cget("text").text(), note);
  }
}

TEST_F(MissionTest, StopWithABetInFlightWaitsForItsResultAndASecondStopForces) {
  open(partial_calibration());
  app->mission_control().start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  engine().confirm_bet("divu", 5.0);  // a confirmed bet without a result
  ASSERT_TRUE(app->runner().bet_in_flight());

  app->mission_control().request_stop(mission::MissionStop::Window::manual, false);
  EXPECT_EQ(KvaroAppTestAccess::one_click_note(*app), "Parando… aguardando resultado da rodada");
  EXPECT_TRUE(app->shared()->is_running.load());
  EXPECT_TRUE(app->runner().stop_requested());
  EXPECT_FALSE(app->runner().loop_should_stop());  // the loop waits for the bet's result
  EXPECT_TRUE(app->runner().mission_may_restart(*app->runner().mission_token()));

  app->mission_control().request_stop(mission::MissionStop::Window::manual, false);
  EXPECT_EQ(KvaroAppTestAccess::one_click_note(*app),
            "Parado na hora: o resultado da rodada em andamento ficou sem registro. Confira o saldo na mesa e use "
            "Conferir aposta antes de começar outra missão.");
  EXPECT_FALSE(app->shared()->is_running.load());
  EXPECT_TRUE(app->runner().loop_should_stop());
  ASSERT_TRUE(run_until([this] { return !app->shared()->is_armed.load(); }, 10000));
  // The bet is still open at the end: the note keeps the forced text.
  EXPECT_EQ(KvaroAppTestAccess::one_click_note(*app).rfind("Parado na hora", 0), 0u);
}

TEST_F(MissionTest, AbortWithABetInFlightStopsAtOnce) {
  open(partial_calibration());
  app->mission_control().start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  engine().confirm_bet("divu", 5.0);
  app->mission_control().request_stop(mission::MissionStop::Window::manual, true);
  EXPECT_FALSE(app->shared()->is_running.load());
  EXPECT_EQ(KvaroAppTestAccess::one_click_note(*app).rfind("Parado na hora", 0), 0u);
  ASSERT_TRUE(run_until([this] { return !app->shared()->is_armed.load(); }, 10000));
}

TEST_F(MissionTest, AFailedStartRestoresTheProfilesBankrollAndClosesTheRecord) {
  open(partial_calibration(), 1000.0);
  app->runner().set_mission_bankroll(777.0);
  app->on_moment_clear = [] { throw std::runtime_error("falha de teste"); };
  app->mission_control().start_auto();
  EXPECT_FALSE(app->shared()->is_running.load());
  EXPECT_FALSE(app->shared()->is_armed.load());
  EXPECT_FALSE(engine().is_active.load());
  EXPECT_DOUBLE_EQ(engine().get_status()["bankroll"].get<double>(), 1000.0);
  EXPECT_DOUBLE_EQ(engine().status_snapshot()->initial_bankroll, 1000.0);
  EXPECT_EQ(label_text(KvaroAppTestAccess::screen_header(*app).main_status), "● EM ESPERA");
  EXPECT_EQ(app->runner().mission_token(), 1u);  // the token grew: the start reached the mission begin
  const auto sessions = profiles().sessions_cache();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].stop_reason, "start_failed");
  EXPECT_FALSE(app->runner().has_mission_bankroll());  // consumed
  EXPECT_FALSE(app->runner().mission_thread());
}

TEST_F(MissionTest, AStopWhileArmedWithADeadThreadPostsTheEndItself) {
  open(partial_calibration());
  app->mission_control().start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  // The loop ends by itself (as after a terminal stop) but its end event is lost.
  app->shared()->is_running.store(false);
  app->runner().play_loop()->stop();
  ASSERT_TRUE(app->runner().mission_thread()->join_for(std::chrono::seconds(5)));
  while (app->shared()->gui_queue.take()) {
  }
  app->shared()->is_running.store(true);
  app->mission_control().request_stop(mission::MissionStop::Window::manual, false);
  ASSERT_TRUE(run_until([this] { return !app->shared()->is_armed.load(); }, 5000));
  EXPECT_EQ(app->stopped, 1);
}

TEST_F(MissionTest, APartialPlacementEndsTheMissionWithACheckTheTableBox) {
  open(partial_calibration());
  app->mission_control().start_auto();
  ASSERT_TRUE(app->shared()->is_running.load());
  ASSERT_TRUE(app->runner().risk_ledger());
  ASSERT_TRUE(app->runner().risk_add_pending("divu", 5.0));  // the interrupted bet's reservation
  app->boxes.clear();
  app->runner().set_partial_placement_notice();
  app->mission_control().request_stop(mission::MissionStop::Window::manual, true);
  ASSERT_TRUE(run_until([this] { return !app->shared()->is_armed.load(); }, 10000));
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, "Confira a mesa");
  EXPECT_NE(app->boxes[0].text.find("fichas podem ter ficado na mesa"), std::string::npos);
  EXPECT_NE(app->boxes[0].text.find("continua pendente"), std::string::npos);
  // Chips may be on the table: the reservation is neither released nor settled.
  const LedgerMaps maps = read_ledger(profiles().ledger_file("ana"));
  ASSERT_EQ(maps.pending.size(), 1u);
  EXPECT_DOUBLE_EQ(maps.pending.begin()->second.stake, 5.0);
}

TEST_F(MissionTest, DailyRiskPreparationRefusesUnderTheCap) {
  open(partial_calibration());
  engine().configure({{"daily_loss_cap", 100.0}});
  // No loss today: the cap leaves room for the smallest bet.
  auto ok = KvaroAppTestAccess::prepare_daily_risk(*app, {"divu"}, false);
  ASSERT_TRUE(ok.has_value());
  EXPECT_DOUBLE_EQ(ok->first, 0.0);
  EXPECT_EQ(ok->second, 100.0);
  engine().configure({{"daily_loss_cap", 20.0}});
  EXPECT_TRUE(KvaroAppTestAccess::prepare_daily_risk(*app, {"divu"}, false).has_value());
  app->boxes.clear();
  EXPECT_FALSE(KvaroAppTestAccess::prepare_daily_risk(*app, {"original"}, false).has_value());
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, "Teto diário");
  EXPECT_EQ(app->boxes[0].text,
            "Teto de perda diária atingido (DAILY_LOSS_CAP): perda do dia R$ 0.00 de R$ 20.00; o saldo (R$ 20.00) não "
            "comporta a menor aposta (R$ 25.00).");
}

TEST_F(MissionTest, BrowserStrategiesNeedACompiledPlanPath) {
  open(std::nullopt);
  EXPECT_TRUE(KvaroAppTestAccess::validate_chromium_auto_strategies(*app, {}));
  EXPECT_TRUE(KvaroAppTestAccess::validate_chromium_auto_strategies(
      *app, {"divu", "rirudi", "reraza", "ardelo", "rerive", "original"}));
  EXPECT_TRUE(app->boxes.empty());
  EXPECT_FALSE(KvaroAppTestAccess::validate_chromium_auto_strategies(*app, {"divu", "Zeta", "alfa"}));
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, "Chromium");
  EXPECT_NE(app->boxes[0].text.find("\n\nDesative: alfa, zeta"), std::string::npos) << app->boxes[0].text;
  EXPECT_NE(log_text().find("Chromium bloqueou inicio da missao: estrategias nao suportadas (alfa, zeta)."),
            std::string::npos);
}

}  // namespace
}  // namespace kvaro::testing
