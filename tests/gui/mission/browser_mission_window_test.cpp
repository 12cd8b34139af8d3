// A browser mission's start in the real window under Xvfb: the one real-money
// confirmation with the profile's daily cap in its text, the start refused without a
// browser session, and the profile's cap still guarding the day's ledger while a
// continuous mission lifts the engine's.
#include <fstream>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/user_profile.hpp"
#include "gui/app/theme.hpp"
#include "gui/mission/mission_handover.hpp"
#include "mission/observation_mission.hpp"
#include "mission_fixture.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::testing {
namespace {

class BrowserMissionWindowTest : public MissionTest {
 protected:
  void book_day_loss(double loss) {
    auto ledger = std::dynamic_pointer_cast<DailyRiskLedger>(profiles().daily_ledger());
    ASSERT_TRUE(ledger);
    ledger->record_settled(Date::today_local(), -loss, "earlier");
  }
};

TEST_F(BrowserMissionWindowTest, AContinuousMissionsStartIsCheckedAgainstTheKeptCap) {
  open(std::nullopt);
  engine().configure({{"daily_loss_cap", 20.0}});
  book_day_loss(18.0);
  app->runner().enter_continuous_limits();
  ASSERT_FALSE(engine().status_snapshot()->daily_loss_cap);  // the engine runs without one
  EXPECT_FALSE(KvaroAppTestAccess::prepare_daily_risk(*app, {"divu"}, false).has_value());
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, "Teto diário");
  EXPECT_EQ(app->boxes[0].text,
            "Teto de perda diária atingido (DAILY_LOSS_CAP): perda do dia R$ 18.00 de R$ 20.00; o saldo (R$ 2.00) não "
            "comporta a menor aposta (R$ 5.00).");
  app->runner().restore_profile_limits();
  EXPECT_EQ(engine().status_snapshot()->daily_loss_cap, std::optional<double>(20.0));
  // Without a profile cap the continuous start has nothing to check.
  engine().configure({{"daily_loss_cap", nullptr}});
  app->runner().enter_continuous_limits();
  const auto ok = KvaroAppTestAccess::prepare_daily_risk(*app, {"divu"}, false);
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->second);
  app->runner().restore_profile_limits();
}

TEST_F(BrowserMissionWindowTest, TheConfirmationNamesTheProfilesDailyCap) {
  open(std::nullopt);
  engine().set_active_strategies(StrategySet::of(std::vector<std::string>{"divu"}));
  engine().configure({{"daily_loss_cap", 200.0}});
  const std::string line = "• teto de perda diária de R$200;";
  for (const bool continuous : {false, true}) {
    SCOPED_TRACE(continuous ? "continuous limits entered" : "before the start");
    if (continuous) app->runner().enter_continuous_limits();
    const std::string text = KvaroAppTestAccess::mission_control(*app).mission_confirmation(1000.0, "lida da mesa");
    const std::size_t goal = text.find("\n• meta de ");
    ASSERT_NE(goal, std::string::npos) << text;
    const std::size_t next = text.find('\n', goal + 1);
    EXPECT_EQ(text.substr(next + 1, line.size()), line) << text;
    EXPECT_TRUE(app->mission_control().mission_handover().admission_preview);
  }
  app->runner().restore_profile_limits();
  engine().configure({{"daily_loss_cap", nullptr}});
  EXPECT_EQ(KvaroAppTestAccess::mission_control(*app).mission_confirmation(1000.0).find("teto de perda diária"),
            std::string::npos);
}

TEST_F(BrowserMissionWindowTest, ARealBrowserStartWithoutASessionIsRefusedBeforeAnyLimitChanges) {
  open(std::nullopt);
  engine().set_active_strategies(StrategySet::of(std::vector<std::string>{"divu"}));
  engine().configure({{"daily_loss_cap", 50.0}});
  app->mission_control().remember_start_consent();
  KvaroAppTestAccess::select_browser_backend(*app, true);
  app->mission_control().start_auto();
  ASSERT_EQ(app->boxes.size(), 1u);
  EXPECT_EQ(app->boxes[0].title, "Missão não iniciada");
  EXPECT_EQ(app->boxes[0].text, "Sessão Chromium mudou durante o início; confira a mesa e inicie novamente.");
  EXPECT_NE(log_text().find("Sessão Chromium mudou durante o início; confira a mesa e inicie novamente."),
            std::string::npos);
  // The one-click note takes the same reason.
  EXPECT_EQ(app->mission_control().take_start_refusal(),
            "Sessão Chromium mudou durante o início; confira a mesa e inicie novamente.");
  EXPECT_FALSE(app->shared()->is_armed.load());
  // Nothing was lifted or recorded, and the consent waits for a session.
  EXPECT_EQ(engine().status_snapshot()->daily_loss_cap, std::optional<double>(50.0));
  EXPECT_FALSE(engine().status_snapshot()->continuous_live);
  EXPECT_FALSE(profiles().current_session());
  EXPECT_TRUE(app->mission_control().mission_handover().start_consent);
  KvaroAppTestAccess::select_browser_backend(*app, false);
}

// INICIAR on the browser path, refused before anything starts: each refusal reaches the
// activity log on the main screen, and the browser status line, with its own text.
TEST_F(BrowserMissionWindowTest, EveryRefusedBrowserStartIsToldInTheActivityLog) {
  open(std::nullopt);
  engine().set_active_strategies(StrategySet::of(std::vector<std::string>{"divu"}));
  struct Case {
    const char* name;
    std::function<void()> arrange, undo;
    std::string told;
  };
  const std::vector<Case> cases = {
      // Observation ticked, the browser stopped: no session to observe through.
      {"no session", [] {}, [] {}, "Detecte a mesa antes de ligar apostas reais."},
      {"browser command under way", [&] { KvaroAppTestAccess::browser_busy(*app) = true; },
       [&] { KvaroAppTestAccess::browser_busy(*app) = false; },
       "Aguarde a transição Chromium antes de iniciar a missão."},
      {"previous mission ending", [&] { app->shared()->is_armed.store(true); },
       [&] { app->shared()->is_armed.store(false); }, "Encerrando missão anterior; aguarde para iniciar."},
  };
  KvaroAppTestAccess::select_browser_backend(*app, true);
  ASSERT_TRUE(app->browser_block().observation_var());
  app->browser_block().observation_var()->set(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::size_t before = log_text().size();
    app->mission_control().start_auto();
    c.undo();
    EXPECT_FALSE(app->shared()->is_running.load());
    EXPECT_TRUE(app->boxes.empty());
    EXPECT_NE(log_text().find("🛑 " + c.told, before), std::string::npos) << log_text();
    EXPECT_EQ(KvaroAppTestAccess::browser_status_text(*app), c.told);
    EXPECT_EQ(app->mission_control().take_start_refusal(), c.told) << "the one-click note's reason";
  }
  EXPECT_FALSE(profiles().current_session());
  KvaroAppTestAccess::select_browser_backend(*app, false);
}

TEST_F(BrowserMissionWindowTest, AnObservationsEndShowsItsSummaryAndGivesTheBankrollBack) {
  open(std::nullopt, 1000.0);
  auto engine_ptr = app->shared()->strategy_manager;
  engine().set_active_strategies(StrategySet::of(std::vector<std::string>{"divu"}));
  engine().start_session();
  auto report = std::make_shared<ObservationReport>(data / "observation");
  // The table went away under the dry run.
  auto observation = std::make_shared<mission::ObservationMission>(
      [](const Recommendation&, double, double) {
        return std::optional<session::SubmissionReceipt>(
            session::submission_receipt(session::ReceiptOutcome::blocked, "frame_missing"));
      },
      engine_ptr, report, [] { return true; });
  app->runner().set_observation(observation);
  for (int n : {1, 3, 5, 7, 9}) observation->on_result(n, engine().process_number(n));
  EXPECT_FALSE(observation->execute(engine().get_bet_recommendation()));
  engine().set_bankroll(1234.0);  // the simulated bankroll
  // A close ends the report; the mission stays registered for the mission end.
  KvaroAppTestAccess::close_observation_report(*app, "app_closed");
  EXPECT_TRUE(std::filesystem::exists(report->summary_path()));
  ASSERT_TRUE(app->runner().observing());
  KvaroAppTestAccess::finish_observation(*app);
  EXPECT_FALSE(app->runner().observing());
  EXPECT_DOUBLE_EQ(engine().status_snapshot()->bankroll, 1000.0);
  const std::string log = log_text();
  EXPECT_NE(log.find("🔎 Observação encerrada (table_invalidated:frame_missing): 5 giros, 0 planos, lucro simulado R$ "
                     "0.00. Resumo: " +
                     report->summary_path().string()),
            std::string::npos)
      << log;
  const std::string warning =
      "Observação encerrada: frame indisponível (mesa pode ter desconectado). Clique em 'Detectar mesa' e inicie de "
      "novo.";
  EXPECT_NE(log.find("🛑 " + warning), std::string::npos) << log;
  EXPECT_EQ(KvaroAppTestAccess::browser_status_text(*app), warning);
  const auto& status_lbl = KvaroAppTestAccess::chromium(*app).status_lbl;
  EXPECT_EQ(status_lbl->cget("text").text(), warning);
  EXPECT_EQ(status_lbl->cget("text_color").text(), gui::theme::C["warning"]);
}

TEST_F(BrowserMissionWindowTest, AnObservationStartWritesItsFirstRecordAndRegistersTheMission) {
  open(std::nullopt, 1000.0);
  engine().set_active_strategies(StrategySet::of(std::vector<std::string>{"reraza", "divu"}));
  ReduvuzeVEDConfig config;
  config.storage_dir = (data / "browser").string();
  auto session = std::make_shared<session::SingleTableSession>(config, session::SessionOptions{.packaged = false});
  auto report = mission::create_report(data);
  EXPECT_EQ(report->path().parent_path(), data / "observation");
  const std::optional<UserProfile> user = profiles().get_current_user();
  ASSERT_TRUE(user);
  KvaroAppTestAccess::begin_observation(*app, session, report, *user, 12.5, 200.0);
  std::ifstream in(report->path());
  std::string first;
  ASSERT_TRUE(std::getline(in, first));
  const nlohmann::ordered_json line = nlohmann::ordered_json::parse(first);
  EXPECT_EQ(line.at("event"), "mission_start");
  std::vector<std::string> keys;
  for (const auto& [key, value] : line.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "event", "bankroll", "stop_loss_pct", "stop_win", "profit_lock_pct",
                                            "profit_lock_step", "daily_loss_cap", "day_loss", "session_minutes_left",
                                            "strategies", "provider", "capability_map_sha256", "mission_id"}));
  EXPECT_EQ(line.at("bankroll"), 1000.0);
  EXPECT_EQ(line.at("daily_loss_cap"), 200.0);
  EXPECT_EQ(line.at("strategies"), (nlohmann::ordered_json{"divu", "reraza"}));
  ASSERT_TRUE(app->runner().observing());
  // No spin-flow monitor: the flow does not count as live, so no bet goes out.
  app->shared()->is_running = true;
  EXPECT_FALSE(app->runner().observation()->execute(engine().get_bet_recommendation()));
  app->shared()->is_running = false;
  KvaroAppTestAccess::finish_observation(*app);
  EXPECT_FALSE(app->runner().observing());
}

}  // namespace
}  // namespace kvaro::testing
