// COMEÇAR in the real main window under Xvfb, over session snapshots that the test
// hands in: the press's own checks, the balance event and the typed bankroll, the one
// real-money question with what a refusal puts back, stale continuations, the end of
// session commands and the automatic detection's pace.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../../reduvuze_ved/session/session_fixtures.hpp"
#include "../main_screen/screen_fixture.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/one_click/flow.hpp"
#include "gui/tk/window.hpp"
#include "reduvuze_ved/session/session_status.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::testing {
namespace {

using Access = KvaroAppTestAccess;

class OneClickStartTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    make_profile("ana", 1000.0);
    ASSERT_TRUE(start_to_main());
    Access::one_click_status_from(*app, [this] { return status; });
    Access::hear_extension(*app);
    Access::answer_input_dialogs(*app, [this](const std::string& title, const std::string& prompt) {
      inputs.push_back(title + "|" + prompt);
      if (during_input) during_input();
      return typed;
    });
  }
  static session::SessionStatus table(session::SessionState state = session::SessionState::table_ready) {
    session::SessionStatus s;
    s.state = state;
    s.session_id = "s-1";
    if (state != session::SessionState::browser_open) s.capability_map_sha256 = "abc";
    s.provider = providers::Provider::playtech;
    return s;
  }
  void save_limits() { mark_limits_saved(app->user_settings(), app->_chromium_bet_username()); }
  std::uint64_t token() { return Access::one_click_token(*app); }
  std::optional<gui::one_click::OneClickStage>& stage() { return Access::one_click_stage(*app); }
  const std::string& note() { return Access::one_click_note(*app); }
  // COMEÇAR on a ready table, up to the balance reading's event handled.
  void start_and_read_balance() {
    save_limits();
    status = table();
    app->one_click().start();
    ASSERT_EQ(stage(), gui::one_click::OneClickStage::balance);
    ASSERT_TRUE(
        run_until([this] { return stage() != gui::one_click::OneClickStage::balance || !inputs.empty(); }, 5000));
  }
  std::optional<session::SessionStatus> status;
  std::vector<std::string> inputs;
  std::optional<std::string> typed;
  std::function<void()> during_input;
};

TEST_F(OneClickStartTest, PressChecksComeBeforeTheRunTokenMoves) {
  // A session command running: the press is ignored.
  status = table();
  Access::browser_busy(*app) = true;
  app->one_click().start();
  EXPECT_EQ(token(), 0U);
  EXPECT_TRUE(note().empty());
  Access::browser_busy(*app) = false;

  // An open attempt: the guide asks for the bet check; no token, no stage.
  status = table();
  status->attempt_state = journal::AttemptState::uncertain;
  app->one_click().start();
  EXPECT_EQ(token(), 0U);
  EXPECT_FALSE(stage());
  EXPECT_EQ(text_of(app->one_click().panel().msg_lbl), "Conferir aposta: a última aposta apareceu na mesa?");

  // A stage already set: the press is ignored without a word.
  status->attempt_state.reset();
  stage() = gui::one_click::OneClickStage::detect;
  Access::one_click_note_field(*app) = "antes";
  app->one_click().start();
  EXPECT_EQ(token(), 0U);
  EXPECT_EQ(note(), "antes");
  stage().reset();

  // Limits never saved: the token moves and the limits window opens.
  app->one_click().start();
  EXPECT_EQ(token(), 1U);
  EXPECT_FALSE(stage());
  EXPECT_TRUE(app->one_click().limits_control("limits_window"));

  // Limits saved, table not detected, and no command worker: the detection cannot start.
  save_limits();
  status = table(session::SessionState::browser_open);
  app->one_click().start();
  EXPECT_EQ(token(), 2U);
  EXPECT_FALSE(stage());
  EXPECT_EQ(note(), "Não foi possível detectar a mesa agora. Tente COMEÇAR de novo.");
}

TEST_F(OneClickStartTest, TypedBankrollAndARefusedConfirmationPutTheEngineBack) {
  engine().set_bankroll(800.0);
  engine().restore_bankroll(850.0, 800.0);  // a session that had won 50
  typed = "1234,56";
  app->answers.push_back("no");
  start_and_read_balance();
  ASSERT_EQ(inputs.size(), 1U);
  EXPECT_EQ(inputs[0], "Banca|Não consegui ler o saldo da mesa.\nDigite sua banca (R$):");
  ASSERT_TRUE(run_until([this] { return !stage(); }, 5000));
  ASSERT_FALSE(app->boxes.empty());
  const ShownBox& box = app->boxes.back();
  EXPECT_EQ(box.title, "Apostas reais");
  EXPECT_EQ(box.icon, "warning");
  EXPECT_EQ(box.text.substr(0, box.text.find('\n')),
            "Banca: saldo não comprovado (valor informado R$ 1.234,56) (digitada).");
  EXPECT_EQ(note(), "Nada foi iniciado (confirmação recusada).");
  EXPECT_EQ(engine().status_snapshot()->bankroll, 850.0);
  EXPECT_EQ(engine().status_snapshot()->initial_bankroll, 800.0);
  EXPECT_EQ(app->shared()->data_manager->get_current_user()->bankroll, 1000.0);
}

// The real-money question as Tk shows it: its buttons read Portuguese and the whole box,
// buttons included, fits a 1280x800 screen.
TEST_F(OneClickStartTest, TheRealMoneyQuestionFitsASmallScreenWithItsButtonsInPortuguese) {
  typed = "1234,56";
  app->answers.push_back("no");
  start_and_read_balance();
  ASSERT_TRUE(run_until([this] { return !stage(); }, 5000));
  ASSERT_FALSE(app->boxes.empty());
  const ShownBox question = app->boxes.back();
  ASSERT_EQ(question.title, "Apostas reais");
  tk::Interp& tcl = app->interp();
  struct Seen {
    std::string yes, no;
    long width = 0, height = 0;
  } seen;
  tcl.after(100, [&] {
    const std::string box = ".__tk__messagebox";
    seen.yes = tcl.call({box + ".yes", "cget", "-text"}).str();
    seen.no = tcl.call({box + ".no", "cget", "-text"}).str();
    seen.width = std::stol(tcl.call({"winfo", "reqwidth", box}).str());
    seen.height = std::stol(tcl.call({"winfo", "reqheight", box}).str());
    tcl.call({box + ".no", "invoke"});
  });
  EXPECT_EQ(tk::message_box(tcl, {.title = question.title,
                                  .message = question.text,
                                  .icon = "warning",
                                  .type = "yesno",
                                  .parent = &app->root()}),
            "no");
  EXPECT_EQ(seen.yes, "Sim");
  EXPECT_EQ(seen.no, "Não");
  // Room left for the window manager's title bar and a panel.
  EXPECT_LE(seen.width, 1280);
  EXPECT_LE(seen.height, 800 - 80) << question.text;
}

TEST_F(OneClickStartTest, ABankrollThatIsNoAmountStartsNothing) {
  for (const std::optional<std::string>& text :
       {std::optional<std::string>("1.234,56"), std::optional<std::string>("R$ 50"), std::optional<std::string>("0"),
        std::optional<std::string>(), std::optional<std::string>("")}) {
    typed = text;
    inputs.clear();
    app->boxes.clear();
    start_and_read_balance();
    ASSERT_TRUE(run_until([this] { return !stage(); }, 5000));
    EXPECT_EQ(note(), "Banca não informada; nada foi iniciado.") << text.value_or("<cancel>");
    EXPECT_TRUE(app->boxes.empty());
  }
}

TEST_F(OneClickStartTest, ConfirmedStartWithoutABrowserMissionStartsNothing) {
  typed = "500";
  app->answers.push_back("yes");
  start_and_read_balance();
  ASSERT_TRUE(run_until([this] { return !stage(); }, 5000));
  EXPECT_EQ(note(), "Missão não iniciada; nada foi apostado. Motivo: o Chromium não está aberto para a missão.");
  EXPECT_FALSE(app->shared()->is_running.load());
  EXPECT_EQ(engine().status_snapshot()->bankroll, 500.0);  // the confirmed bankroll stays
  // The start unticked the observation option for a real mission; refused, it is ticked again.
  ASSERT_TRUE(app->browser_block().observation_var());
  EXPECT_TRUE(app->browser_block().observation_var()->get().truth());
}

TEST_F(OneClickStartTest, StaleContinuationsDoNothing) {
  // PARAR while the bankroll dialog is open: nothing more is asked or said.
  typed = "500";
  during_input = [this] { app->one_click().stop(); };
  start_and_read_balance();
  settle(100);
  EXPECT_FALSE(stage());
  EXPECT_EQ(note(), gui::one_click::STOPPED_TEXT);
  EXPECT_TRUE(app->boxes.empty());

  // A balance event of an older run, and one after the stage was cleared.
  during_input = nullptr;
  stage() = gui::one_click::OneClickStage::balance;
  Access::one_click_on_balance(*app, token() - 1, 900.0);
  EXPECT_EQ(stage(), gui::one_click::OneClickStage::balance);
  stage().reset();
  Access::one_click_on_balance(*app, token(), 900.0);
  EXPECT_TRUE(inputs.size() == 1U && app->boxes.empty());
  EXPECT_NE(engine().status_snapshot()->bankroll, 900.0);
}

TEST_F(OneClickStartTest, StopDuringTheRealMoneyQuestionStartsNothing) {
  engine().set_bankroll(800.0);
  typed = "500";
  std::vector<std::string> titles;
  Access::answer_message_boxes(
      *app, [&](const std::string&, const std::string& title, const std::string&, const std::string&) -> std::string {
        titles.push_back(title);
        if (title == "Apostas reais") app->one_click().stop();
        return "yes";
      });
  start_and_read_balance();
  settle(100);
  EXPECT_EQ(titles, std::vector<std::string>{"Apostas reais"});  // nothing asked after it
  EXPECT_FALSE(stage());
  EXPECT_EQ(note(), gui::one_click::STOPPED_TEXT);
  EXPECT_FALSE(app->shared()->is_running.load());
  EXPECT_EQ(engine().status_snapshot()->bankroll, 800.0);  // the typed bankroll is put back
  EXPECT_EQ(app->shared()->data_manager->get_current_user()->bankroll, 1000.0);
}

TEST_F(OneClickStartTest, CommandEndsFollowTheStage) {
  status = table(session::SessionState::browser_open);
  stage() = gui::one_click::OneClickStage::detect;
  Access::one_click_on_command(*app, session::DetectTable{}, "");  // no table map
  EXPECT_FALSE(stage());
  EXPECT_EQ(note(), "Mesa não detectada. Deixe a Roleta Brasileira aberta e clique COMEÇAR.");

  stage() = gui::one_click::OneClickStage::arm;
  Access::one_click_on_command(*app, session::EnableReal{}, "real_not_enabled");
  EXPECT_FALSE(stage());
  EXPECT_EQ(note(), "Apostas reais não ligaram; missão parada. Nada foi apostado.");

  status->real_enabled = true;
  stage() = gui::one_click::OneClickStage::arm;
  Access::one_click_on_command(*app, session::EnableReal{}, "");
  EXPECT_EQ(note(), "Apostando (real). PARAR encerra.");

  // A command's end with no stage (after PARAR) changes nothing but the panel.
  Access::one_click_note_field(*app) = "x";
  Access::one_click_on_command(*app, session::EnableReal{}, "");
  Access::one_click_on_command(*app, session::DetectTable{}, "");
  EXPECT_EQ(note(), "x");
  EXPECT_FALSE(stage());
}

TEST_F(OneClickStartTest, AutomaticDetectionWaitsForTheRouletteAndItsPace) {
  status = table(session::SessionState::browser_open);
  Access::one_click_auto_detect_tick(*app, {{"playtech_seen", false}, {"result_count", 0}});
  EXPECT_EQ(Access::one_click_live(*app)["result_count"], 0);
  EXPECT_FALSE(Access::one_click_last_detect(*app));
  Access::one_click_auto_detect_tick(*app, {{"result_count", 3}});
  const std::optional<double> first = Access::one_click_last_detect(*app);
  ASSERT_TRUE(first);
  Access::one_click_auto_detect_tick(*app, {{"playtech_seen", true}});
  EXPECT_EQ(Access::one_click_last_detect(*app), first);  // within 10 s: none
  // A tick without a status keeps an empty copy.
  Access::one_click_auto_detect_tick(*app, nlohmann::ordered_json::object());
  EXPECT_TRUE(Access::one_click_live(*app).empty());

  // The table-read reaction hears every tick, also one that detects nothing (a
  // stage is set): the read just seen has played, so the same read again starts none.
  stage() = gui::one_click::OneClickStage::arm;
  Access::one_click_auto_detect_tick(*app, {{"result_count", 4}});
  EXPECT_FALSE(Access::react_table_read(*app, {{"result_count", 4}}));
  Access::one_click_auto_detect_tick(*app, nlohmann::ordered_json::object());
  EXPECT_TRUE(Access::react_table_read(*app, {{"result_count", 4}}));
  stage().reset();
}

// The flow over the real session owner, its browser side scripted: the balance read off
// the table's footer on the balance worker, and the balance proof it refuses.
class OneClickSessionTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    make_profile("ana", 1000.0);
    ASSERT_TRUE(start_to_main());
    browser = std::make_shared<kvaro::test::ScriptedBrowser>();
    browser->balance = [] { return std::optional<Decimal>(Decimal::from_text("1234.56")); };
    owner = kvaro::test::ready_session(data / "session", browser);
    app->runner().set_browser_session(owner);
    mark_limits_saved(app->user_settings(), app->_chromium_bet_username());
    Access::hear_extension(*app);
  }
  void TearDown() override {
    if (app) app->runner().set_browser_session(nullptr);
    owner.reset();
    ScreenTest::TearDown();
  }
  std::string log_text() { return app->built_screen()->log_box()->get(); }
  std::shared_ptr<kvaro::test::ScriptedBrowser> browser;
  std::shared_ptr<session::SingleTableSession> owner;
};

TEST_F(OneClickSessionTest, TheTableBalanceIsReadAndConfirmedOnce) {
  app->answers.push_back("no");
  app->one_click().start();
  ASSERT_EQ(Access::one_click_stage(*app), gui::one_click::OneClickStage::balance);
  ASSERT_TRUE(run_until([this] { return !Access::one_click_stage(*app); }, 5000));
  ASSERT_EQ(app->boxes.size(), 1U);
  const std::string& text = app->boxes[0].text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "Banca: R$ 1.234,56 (lida da mesa).");
  EXPECT_EQ(Access::one_click_note(*app), "Nada foi iniciado (confirmação recusada).");
  EXPECT_EQ(app->shared()->data_manager->get_current_user()->bankroll, 1000.0);

  // Confirmed: the read balance is the profile's bankroll; no browser mission can start.
  app->answers.push_back("yes");
  app->one_click().start();
  ASSERT_TRUE(run_until([this] { return !Access::one_click_stage(*app); }, 5000));
  EXPECT_EQ(app->shared()->data_manager->get_current_user()->bankroll, 1234.56);
  EXPECT_EQ(engine().status_snapshot()->bankroll, 1234.56);
  EXPECT_EQ(Access::one_click_note(*app),
            "Missão não iniciada; nada foi apostado. Motivo: o Chromium não está aberto para a missão.");
  EXPECT_FALSE(app->shared()->is_running.load());
}

TEST_F(OneClickSessionTest, StopDuringTheBalanceReadingLeavesItsEventStale) {
  std::atomic<bool> reading{false}, released{false}, read{false};
  browser->balance = [&] {
    reading = true;
    for (int i = 0; i < 500 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    read = true;
    return std::optional<Decimal>(Decimal::from_text("1234.56"));
  };
  app->one_click().start();
  ASSERT_EQ(Access::one_click_stage(*app), gui::one_click::OneClickStage::balance);
  ASSERT_TRUE(run_until([&] { return reading.load(); }, 5000));
  app->one_click().stop();
  released = true;
  ASSERT_TRUE(run_until([&] { return read.load(); }, 6000));
  settle(300);  // the worker's one event is handled
  EXPECT_TRUE(app->boxes.empty());
  EXPECT_FALSE(Access::one_click_stage(*app));
  EXPECT_EQ(Access::one_click_note(*app), gui::one_click::STOPPED_TEXT);
  EXPECT_NE(engine().status_snapshot()->bankroll, 1234.56);
  EXPECT_EQ(app->shared()->data_manager->get_current_user()->bankroll, 1000.0);
}

// PARAR while the window runs no mission but the session still holds one with real
// betting on (a mission the window lost track of): the session's mission ends as the
// user's stop ends it, real betting goes off, and the window shows the session so.
TEST_F(OneClickSessionTest, StopWithNoMissionInTheWindowEndsTheSessionsMissionAndRealBetting) {
  session::MissionRequest request;
  request.bankroll = std::int64_t{100};
  owner->start_mission(request);
  ASSERT_TRUE(owner->enable_real().real_enabled);
  ASSERT_FALSE(app->shared()->is_running.load() || app->shared()->is_armed.load());

  app->one_click().stop();
  EXPECT_EQ(Access::one_click_note(*app), gui::one_click::STOPPED_TEXT);
  const auto held = [this] {
    const session::SessionStatus now = owner->snapshot_status();
    return !now.mission_id.empty() || now.real_enabled;
  };
  ASSERT_TRUE(run_until([&] { return !held(); }, 10000)) << log_text();
  const session::SessionStatus after = owner->snapshot_status();
  EXPECT_EQ(after.state, session::SessionState::table_ready);
  EXPECT_EQ(after.reason_code, RefusalCode::mission_stopped);
  EXPECT_FALSE(owner->consent());
  // The window applies the session's new status: the block offers no revocation.
  ASSERT_TRUE(run_until(
      [this] {
        const auto& shown = Access::browser_block(*app).view().status;
        return shown && shown->mission_id.empty() && !shown->real_enabled;
      },
      5000));
  EXPECT_EQ(log_text().find("Desarme não confirmado"), std::string::npos) << log_text();
}

TEST_F(OneClickSessionTest, ARefusedBalanceProofClearsThePrompt) {
  Access::balance_proof_prompt(*app) = nlohmann::ordered_json{{"balance", "1234.56"}, {"confirmable", false}};
  app->one_click().confirm_balance();
  EXPECT_TRUE(app->boxes.empty());  // not confirmable: nothing asked

  Access::balance_proof_prompt(*app) = nlohmann::ordered_json{{"balance", "1234.56"}, {"confirmable", true}};
  app->answers.push_back("no");
  app->one_click().confirm_balance();
  ASSERT_EQ(app->boxes.size(), 1U);
  EXPECT_EQ(app->boxes[0].title, "Confirmar saldo");
  EXPECT_EQ(app->boxes[0].text, "O saldo na mesa é R$ 1.234,56 e não há aposta sua em andamento?");
  EXPECT_TRUE(Access::balance_proof_prompt(*app));  // no: the warning stays

  // The session refuses a footer it holds no refusal for.
  app->one_click().confirm_balance();
  EXPECT_FALSE(Access::balance_proof_prompt(*app));
  EXPECT_NE(log_text().find("Confirmação de saldo recusada: o rodapé mudou"), std::string::npos) << log_text();
}

// An open table whose frames never reach the session's collector (a browser running
// another session's extension, or none): COMEÇAR starts nothing and says what the
// collector waits for; the panel says it by itself once the browser has been open a
// while, until the first frame comes.
TEST_F(OneClickStartTest, NoFrameFromTheExtensionStartsNothing) {
  const std::string waiting = "Aguardando a extensao Kvaro (carregue-a no Chrome e abra o cassino).";
  save_limits();
  status = table();
  LiveNumberSourceOptions options;
  options.port = 0;
  auto silent = std::make_shared<LiveNumberSource>(std::move(options));
  Access::chromium(*app).live_source = silent;
  app->one_click().start();
  EXPECT_EQ(token(), 0U);
  EXPECT_FALSE(stage());
  EXPECT_EQ(note(), waiting);
  EXPECT_TRUE(inputs.empty());

  Access::one_click_note_field(*app).clear();
  auto& browser = Access::chromium(*app);
  browser.opened_at = monotonic_seconds() - 2.0;  // just opened: no word yet
  Access::one_click_refresh(*app);
  EXPECT_NE(text_of(app->one_click().panel().msg_lbl), waiting);
  browser.opened_at = monotonic_seconds() - 11.0;
  Access::one_click_refresh(*app);
  EXPECT_EQ(text_of(app->one_click().panel().msg_lbl), waiting);
  silent->_on_frame("dom", "https://mesa.example/", nlohmann::json::object());
  Access::one_click_refresh(*app);
  EXPECT_NE(text_of(app->one_click().panel().msg_lbl), waiting);
  app->one_click().start();
  EXPECT_EQ(token(), 1U);
  EXPECT_EQ(stage(), gui::one_click::OneClickStage::balance);
}

}  // namespace
}  // namespace kvaro::testing
