// Browser missions from the browser block as an operator runs them, in the real window
// under Xvfb inside the offline runner, with the real session and Debian's chromium on
// the fixture casino: a real mission that bets and settles while the test deals the
// rounds, an observation mission that only writes its report, and a table where the
// program only watches.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "../../reduvuze_ved/journal/journal_fixtures.hpp"
#include "browser_window_fixture.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/ledger/observation_report.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"
#include "mission/observation_mission.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kReds[] = {1, 3, 5, 7};
constexpr int kBlack = 2;
constexpr int kWait = 60000;

class BrowserAcceptance : public BrowserWindow {
 protected:
  StrategyManager& engine() { return *app->shared()->strategy_manager; }
  gui::MainScreen::ConfigSheet& sheet() { return Access::config_sheet(*app); }

  // Abrir Chromium, the operator's choice of the table, then Detectar mesa;
  // `observation` is the box.
  void open_table(const std::string& provider, bool observation) {
    provider_ = provider;
    // The operator picks the table once the browser has opened: a page the browser
    // loads before its extension is ready relays nothing, so the chooser waits for it.
    const std::string chooser = "/pagina/roletas-" + provider;
    casino.serve_page(chooser,
                      "<!doctype html><title>Roletas</title><script>if (window.__kvaroRelay) "
                      "location.replace('" +
                          casino.table_url(provider) + "'); else setTimeout(() => location.reload(), 250);</script>");
    type_address(casino.main_origin_url(chooser));
    if (!observation) block().observation_chk->toggle();  // as a click
    ASSERT_EQ(block().observation_var->get().truth(), observation);
    block().toggle_btn->invoke();
    ASSERT_TRUE(wait_state("BROWSER_OPEN", 90000)) << status_line();
    ASSERT_TRUE(casino.wait_for_table(provider, 30s));
    // The table's socket is relayed to the session's collector.
    ASSERT_TRUE(run_until([&] { return block().live_source->status().value("any_socket", false); }, kWait));
    block().detect_btn->invoke();
    ASSERT_TRUE(wait_state("TABLE_READY", 90000)) << status_line();
    // Divu alone, betting on black after two reds.
    engine().set_active_strategies(StrategySet::of(std::vector<std::string>{"divu"}));
    engine().configure({{"divu_consecutive", 2}});
  }
  // INICIAR, answering the real-money question with `answer`; then the mission's loop
  // waits for the table's rounds. The loop drops what its source holds when it starts
  // (a round from before INICIAR is not the mission's), so a round is dealt only once
  // the loop shows it waits for one.
  void start_mission() {
    sheet().start_btn->invoke();
    ASSERT_TRUE(app->shared()->is_armed.load()) << status_line();
    const std::shared_ptr<tk::Label>& loop_status = Access::left_rail(*app).auto_status_lbl;
    ASSERT_TRUE(run_until([&] { return loop_status->cget("text").text() == "Aguardando resultado..."; }, kWait))
        << loop_status->cget("text").text();
  }
  // The dealer's round: no more bets, the wheel, the number; then the next round opens.
  // Answers once the mission has read the number.
  bool deal(int number) {
    const std::uint64_t seen = Access::numbers_appended(*app);
    casino.close_bets(provider_);
    casino.spin(provider_);
    casino.result(provider_, number);
    casino.open_bets(provider_);
    return run_until([&] { return Access::numbers_appended(*app) > seen; }, kWait);
  }
  std::size_t taken() const {
    std::size_t n = 0;
    for (const auto& e : casino.bet_book()) n += e.taken;
    return n;
  }
  // ABORTAR, then the mission's end on the window.
  void abort_mission() {
    sheet().stop_btn->invoke();
    ASSERT_TRUE(run_until([&] { return !app->shared()->is_armed.load(); }, kWait)) << status_line();
  }

  std::string provider_;
};

TEST_F(BrowserAcceptance, ARealMissionFromTheBlockBetsSettlesAndEndsWithAbortar) {
  ASSERT_NO_FATAL_FAILURE(open_table("playtech", false));
  answer = "yes";
  ASSERT_NO_FATAL_FAILURE(start_mission());
  ASSERT_EQ(questions, std::vector<std::string>{"Apostas reais"});
  // The start's approval switches real bets on without a second question.
  ASSERT_EQ(block().arm_real_btn->cget("state").text(), "normal") << status_line();
  block().arm_real_btn->invoke();
  ASSERT_TRUE(run_until([&] { return !Access::chromium_busy(*app); }, kWait));
  const std::shared_ptr<session::SingleTableSession> session = block().session();
  ASSERT_TRUE(session->snapshot_status().real_enabled) << status_line();
  EXPECT_EQ(block().arm_real_btn->cget("text").text(), "Apostas reais ON");
  EXPECT_EQ(questions.size(), 1u);
  // The mode cannot change while the mission runs.
  block().observation_chk->toggle();
  EXPECT_FALSE(block().observation_var->get().truth());
  EXPECT_NE(log_text().find("Pare a missão para mudar o modo de observação."), std::string::npos);

  // Two bets on black, each after two reds, each won by the next number.
  for (int bet = 0; bet < 2; ++bet) {
    SCOPED_TRACE(bet);
    ASSERT_TRUE(deal(kReds[2 * bet]));
    ASSERT_TRUE(deal(kReds[2 * bet + 1]));
    ASSERT_TRUE(casino.wait_for_taken(2 * (bet + 1), std::chrono::milliseconds(kWait))) << status_line();
    // The number after the bet's confirmation settles it (one the clicks outlast waits).
    ASSERT_TRUE(run_until([&] { return app->reacted_confirms > bet; }, kWait)) << status_line();
    const int settled = app->settled;
    ASSERT_TRUE(deal(kBlack));
    ASSERT_TRUE(run_until([&] { return app->settled > settled; }, kWait)) << status_line();
  }
  EXPECT_EQ(engine().status_snapshot()->bets_placed, 2);
  EXPECT_DOUBLE_EQ(engine().status_snapshot()->session_profit, 10.0);

  ASSERT_NO_FATAL_FAILURE(abort_mission());
  EXPECT_FALSE(session->snapshot_status().real_enabled);
  EXPECT_EQ(block().arm_real_btn->cget("text").text(), "Apostas reais OFF");
  EXPECT_EQ(sheet().start_btn->cget("text").text(), "INICIAR");
  EXPECT_NE(log_text().find("🛑 Missão encerrada: manual"), std::string::npos);
  // The browser stays open, so its collector stays the play loop's source.
  auto* loop = mission::screen_play_loop_of(app->runner().play_loop());
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->live_feed().get(), static_cast<LiveNumberFeed*>(block().live_source.get()));
  // The casino's book against the journal: every click taken belongs to an attempt,
  // and every attempt is settled.
  test::RawDb db(test::db_file(session->config().storage_dir));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempts"), 2);
  EXPECT_EQ(db.scalar("SELECT SUM(click_count) FROM attempts"), static_cast<long long>(taken()));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempts WHERE attempt_id NOT IN (SELECT attempt_id FROM "
                      "attempt_settlements)"),
            0);
  EXPECT_EQ(casino.bet_book().size(), taken()) << "no click was refused";
}

TEST_F(BrowserAcceptance, AnObservationMissionWritesItsReportAndBetsNothing) {
  ASSERT_NO_FATAL_FAILURE(open_table("playtech", true));
  ASSERT_NO_FATAL_FAILURE(start_mission());
  EXPECT_TRUE(questions.empty());
  ASSERT_TRUE(app->runner().observing());
  EXPECT_EQ(block().observation_chk->cget("state").text(), "disabled");
  const std::filesystem::path report = app->runner().observation()->report()->path();
  const auto report_has = [&](const std::string& event) {
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);)
      if (nlohmann::json::parse(line, nullptr, false).value("event", "") == event) return true;
    return false;
  };
  ASSERT_TRUE(deal(kReds[0]));
  ASSERT_TRUE(deal(kReds[1]));
  ASSERT_TRUE(run_until([&] { return report_has("plan"); }, kWait)) << status_line();
  ASSERT_TRUE(deal(kBlack));
  ASSERT_TRUE(run_until([&] { return report_has("settlement"); }, kWait)) << status_line();

  ASSERT_NO_FATAL_FAILURE(abort_mission());
  EXPECT_FALSE(app->runner().observing());
  EXPECT_EQ(block().observation_chk->cget("state").text(), "normal");
  EXPECT_NE(log_text().find("🔎 Observação encerrada (manual): 3 giros, 1 planos, lucro simulado R$ 5.00. Resumo: "),
            std::string::npos)
      << log_text();
  EXPECT_TRUE(casino.bet_book().empty());
  EXPECT_DOUBLE_EQ(engine().status_snapshot()->bankroll, 1000.0);  // the profile's, not the simulated one
}

TEST_F(BrowserAcceptance, AMissionThatOutlivesItsBrowserGivesThePlayLoopItsSourceBackAtItsEnd) {
  auto* loop = mission::screen_play_loop_of(app->runner().play_loop());
  ASSERT_NE(loop, nullptr);
  const std::shared_ptr<LiveNumberFeed> before = loop->live_feed();
  ASSERT_NO_FATAL_FAILURE(open_table("playtech", true));
  ASSERT_NO_FATAL_FAILURE(start_mission());
  ASSERT_TRUE(deal(kReds[0]));
  // The browser goes away under the mission; the mission keeps its collector until it ends.
  block().session()->stop_browser();
  EXPECT_EQ(loop->live_feed().get(), static_cast<LiveNumberFeed*>(block().live_source.get()));
  ASSERT_NO_FATAL_FAILURE(abort_mission());
  EXPECT_EQ(loop->live_feed(), before);
  EXPECT_FALSE(block().started_live_source);
  EXPECT_FALSE(block().live_source->is_running());
  EXPECT_FALSE(Access::uses_chromium_backend(*app));
}

TEST_F(BrowserAcceptance, APragmaticTableIsOnlyWatched) {
  ASSERT_NO_FATAL_FAILURE(open_table("pragmatic", false));
  answer = "yes";
  ASSERT_NO_FATAL_FAILURE(start_mission());
  const std::string watch_only = "Mesa Pragmatic/Skywind: Kvaro só acompanha (sem leitura de saldo)";
  EXPECT_EQ(status_line(), watch_only + "; nenhuma aposta é feita nesta mesa.");
  EXPECT_EQ(block().bet_cap_lbl->cget("text").text(), "Teto por aposta: " + watch_only + " — nenhuma aposta é feita");
  // Even with real bets on, a signal on the table is read and nothing is clicked.
  block().arm_real_btn->invoke();
  ASSERT_TRUE(run_until([&] { return !Access::chromium_busy(*app); }, kWait));
  ASSERT_TRUE(block().session()->snapshot_status().real_enabled) << status_line();
  EXPECT_EQ(status_line(), watch_only + "; nenhuma aposta é feita nesta mesa.");
  ASSERT_TRUE(deal(kReds[0]));
  ASSERT_TRUE(deal(kReds[1]));
  ASSERT_TRUE(deal(kBlack));
  ASSERT_NO_FATAL_FAILURE(abort_mission());
  EXPECT_TRUE(casino.bet_book().empty());
  EXPECT_EQ(engine().status_snapshot()->bets_placed, 0);
}

}  // namespace
}  // namespace kvaro::testing
