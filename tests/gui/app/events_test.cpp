// The two cross-thread queues, the event pass over the mission's typed events and the
// activity log on a real window.
#include <cmath>
#include <thread>

#include "app_fixture.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::testing {
namespace {

using namespace std::chrono_literals;
using namespace mission;

class EventsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    make_profile("ana");
    ASSERT_TRUE(start_to_main());
  }
  int log_lines() { return KvaroAppTestAccess::config_sheet(*app).log_textbox->line_count(); }
};

TEST_F(EventsTest, UiCallsFromAWorkerRunInOrderAndAFailureDoesNotStopTheDrain) {
  std::vector<std::string> ran;
  const auto tk_thread = std::this_thread::get_id();
  bool all_on_tk = true;
  gui::KvaroApp* a = app.get();
  std::thread worker([&] {
    KvaroAppTestAccess::call_on_ui(*a, [&] {
      ran.push_back("A");
      all_on_tk &= std::this_thread::get_id() == tk_thread;
    });
    KvaroAppTestAccess::call_on_ui(*a, [&] {
      ran.push_back("B");
      KvaroAppTestAccess::call_on_ui(*a, [&] { ran.push_back("D"); });
      throw std::runtime_error("B falhou");
    });
    KvaroAppTestAccess::call_on_ui(*a, [&] { ran.push_back("C"); });
  });
  worker.join();
  ASSERT_TRUE(run_until([&] { return ran.size() == 4; }, 1000));
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_TRUE(all_on_tk);
  EXPECT_TRUE(logged("Erro em callback de UI (_call_on_ui)"));
  EXPECT_TRUE(logged("B falhou"));
}

TEST_F(EventsTest, AMissionBacklogOf25IsTakenTwentyThenFive) {
  app->shared()->is_running = true;
  auto shared = app->shared();
  std::thread worker([shared] {
    for (int i = 0; i < 25; ++i) shared->post(NumberShown{i % 37});
  });
  worker.join();
  KvaroAppTestAccess::start_gui_timer(*app);
  EXPECT_EQ(app->last_numbers().size(), 20u);
  EXPECT_EQ(app->numbers_at_display, (std::vector<std::size_t>{0, 20}));  // start-up, then this pass
  EXPECT_EQ(app->reacted_numbers, 20);
  EXPECT_NE(KvaroAppTestAccess::gui_timer_id(*app), 0u);  // re-armed while the mission runs
  ASSERT_TRUE(run_until([this] { return app->last_numbers().size() == 25; }, 1000));
  EXPECT_EQ(app->displays, 3);  // start-up, then one per pass
  EXPECT_EQ(app->reacted_numbers, 25);
  app->shared()->is_running = false;
  ASSERT_TRUE(run_until([this] { return KvaroAppTestAccess::gui_timer_id(*app) == 0; }, 1000));  // no activity: idle
}

TEST_F(EventsTest, AStaleMissionEndIsDroppedAndTheCurrentOneEndsThePass) {
  app->shared()->is_running = true;
  app->runner().set_mission_token(7);
  auto s = app->shared();
  s->post(MissionStopped{6});
  s->post(NumberShown{17});
  KvaroAppTestAccess::start_gui_timer(*app);
  EXPECT_EQ(app->stopped, 0);
  EXPECT_EQ(app->last_numbers(), (std::vector<int>{17}));
  s->post(NumberShown{3});
  s->post(MissionStopped{7});
  s->post(NumberShown{5});  // taken by the end handler's own pass
  KvaroAppTestAccess::stop_gui_timer(*app);
  const int displays = app->displays;
  KvaroAppTestAccess::process_gui_queue(*app);
  EXPECT_EQ(app->stopped, 1);
  EXPECT_EQ(app->last_numbers(), (std::vector<int>{17, 3, 5}));
  EXPECT_FALSE(app->shared()->is_running.load());
  EXPECT_EQ(KvaroAppTestAccess::gui_timer_id(*app), 0u);
  EXPECT_GE(app->displays, displays + 1);
  EXPECT_NE(log_text().find("🛑 Missão encerrada: manual"), std::string::npos);
}

TEST_F(EventsTest, AnEventPostedWhileThePumpIsIdleIsShownWithoutOtherActivity) {
  ASSERT_EQ(KvaroAppTestAccess::gui_timer_id(*app), 0u);
  auto s = app->shared();
  std::thread([s] { s->post(ErrorText{"falha tardia"}); }).join();
  EXPECT_TRUE(run_until([this] { return log_text().find("❌ falha tardia") != std::string::npos; }, 1000));
}

TEST_F(EventsTest, EventLinesAndTheirFormats) {
  auto s = app->shared();
  s->post(BetPlaced{StrategyKey::divu, 5});
  s->post(BetAlert{StrategyKey::divu, 5.0, nlohmann::ordered_json{{"total_ms", 1234}}});
  s->post(BetAlert{StrategyKey::ardelo, 10.0, nlohmann::ordered_json{{"total_ms", "abc"}}});
  s->post(BetAlert{StrategyKey::rerive, 2.5, nlohmann::ordered_json::array()});
  s->post(InfoText{"sem efeito"});
  s->post(SafetyPause{"mesa fora de foco"});
  s->post(StatusText{"Aguardando número"});
  KvaroAppTestAccess::start_gui_timer(*app);
  const std::string text = log_text();
  EXPECT_NE(text.find("] ✅ divu: R$5.00\n"), std::string::npos);
  EXPECT_NE(text.find("] 🚨 DIVU: R$5.00 (1.23s)\n"), std::string::npos);
  EXPECT_NE(text.find("] 🚨 ARDELO: R$10.00\n"), std::string::npos);
  EXPECT_NE(text.find("] 🚨 RERIVE: R$2.50\n"), std::string::npos);
  EXPECT_NE(text.find("] ℹ️ sem efeito\n"), std::string::npos);
  EXPECT_NE(text.find("] ⚠️ PAUSA: mesa fora de foco\n"), std::string::npos);
  EXPECT_EQ(KvaroAppTestAccess::screen_header(*app).main_status->cget("text").text(), "● PAUSADO");
  EXPECT_EQ(KvaroAppTestAccess::left_rail(*app).auto_status_lbl->cget("text").text(), "Aguardando número");
  EXPECT_EQ(KvaroAppTestAccess::screen_header(*app).safety_indicator->cget("text").text(), "● ok");
  EXPECT_EQ(app->displays, 2);  // one refresh for the whole pass
}

TEST_F(EventsTest, AFailingHandlerIsLoggedAndTheRestWaitsForTheNextPass) {
  auto s = app->shared();
  s->post(NumberShown{4});
  s->post(Settled{StrategyKey::divu, true, NAN, NAN});  // without its profit figures
  s->post(NumberShown{9});
  KvaroAppTestAccess::start_gui_timer(*app);
  EXPECT_TRUE(logged("Erro no processamento da fila GUI: settled sem lucro"));
  EXPECT_EQ(app->last_numbers(), (std::vector<int>{4}));
  EXPECT_EQ(app->reacted_numbers, 0);  // the refresh and reactions of that pass are lost
  EXPECT_TRUE(run_until([this] { return app->last_numbers().size() == 2; }, 500));  // woken again
}

TEST_F(EventsTest, TheLastHundredNumbersAreKept) {
  for (int i = 0; i < 100; ++i) KvaroAppTestAccess::last_numbers(*app).push_back(i % 37);
  app->shared()->post(NumberShown{36});
  KvaroAppTestAccess::start_gui_timer(*app);
  ASSERT_EQ(app->last_numbers().size(), 100u);
  EXPECT_EQ(app->last_numbers().front(), 1);
  EXPECT_EQ(app->last_numbers().back(), 36);
}

TEST_F(EventsTest, TheActivityLogKeepsItsNewestLinesAndStaysReadOnly) {
  for (int i = 0; i < gui::LOG_MAX_LINES + 150; ++i) app->_log_action("linha " + std::to_string(i));
  EXPECT_LE(log_lines(), gui::LOG_MAX_LINES + 1);
  const std::string text = log_text();
  EXPECT_EQ(text.find("linha 149\n"), std::string::npos);
  EXPECT_NE(text.find("linha " + std::to_string(gui::LOG_MAX_LINES + 149) + "\n"), std::string::npos);
  EXPECT_EQ(KvaroAppTestAccess::config_sheet(*app).log_textbox->cget("state").text(), "disabled");
  EXPECT_EQ(
      app->interp().call({KvaroAppTestAccess::config_sheet(*app).log_textbox->text_path(), "cget", "-state"}).str(),
      "disabled");
}

}  // namespace
}  // namespace kvaro::testing
