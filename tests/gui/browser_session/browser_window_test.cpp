// The browser block in the real window under Xvfb, inside the offline runner: the bet
// address and the session made for it, the command runner's tokens, real bets asked
// for, and Debian's chromium opened on the fixture casino from the block's button.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../mission/browser_fixture.hpp"
#include "../../reduvuze_ved/journal/journal_fixtures.hpp"
#include "browser_window_fixture.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "core/runtime/paths.hpp"
#include "gui/browser_session/browser_display.hpp"
#include "gui/tk/widget.hpp"
#include "mission/screen_runtime.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "support/fixture_casino.hpp"
#include "support/staged_browser.hpp"

namespace kvaro::testing {
namespace {

TEST_F(BrowserWindow, TheBlockStartsStoppedWithTheDefaultAddress) {
  EXPECT_EQ(block().bet_url_entry->get(), "https://www.calvora.com/");
  EXPECT_EQ(status_line(), "Chromium parado.");
  EXPECT_EQ(block().toggle_btn->cget("state").text(), "normal");
  EXPECT_EQ(block().detect_btn->cget("state").text(), "disabled");
  EXPECT_EQ(block().arm_real_btn->cget("state").text(), "disabled");
  EXPECT_EQ(block().bet_cap_lbl->cget("text").text(), "Teto por aposta: aparece ao abrir o Chromium");
  EXPECT_TRUE(block().observation_var->get().truth());
  EXPECT_FALSE(Access::uses_chromium_backend(*app));
  // A snapshot of an observation mission places the note above the arm button and
  // hides it again with the next snapshot.
  session::SessionStatus observing;
  observing.state = session::SessionState::mission_active;
  observing.mission_id = "m1";
  observing.observation = true;
  observing.capability_map_sha256 = "f00";
  Access::apply_chromium_status(*app, observing, "");
  EXPECT_EQ(block().observation_lbl->winfo_manager(), "pack");
  EXPECT_EQ(block().toggle_btn->cget("text").text(), "Parar Chromium");
  EXPECT_EQ(block().toggle_btn->cget("fg_color").text(), gui::theme::C["danger"]);
  EXPECT_EQ(block().arm_real_btn->cget("state").text(), "disabled");
  session::SessionStatus stopped;
  stopped.state = session::SessionState::stopped;
  Access::apply_chromium_status(*app, stopped, "mission_not_active");
  EXPECT_EQ(block().observation_lbl->winfo_manager(), "");
  EXPECT_EQ(status_line(), "Inicie a missão antes de ligar apostas reais.");
  EXPECT_EQ(block().status_lbl->cget("text_color").text(), gui::theme::C["text2"]);
}

TEST_F(BrowserWindow, AddressesAreCheckedKeptReplacedAndOverridden) {
  for (const char* bad : {"", "http://casino.kvaro.example/", "https://user:pw@casino.kvaro.example/"}) {
    type_address(bad);
    EXPECT_FALSE(Access::commit_chromium_bet_address(*app)) << bad;
    EXPECT_EQ(status_line(), "Endereço da bet inválido. Use uma entrada pública HTTPS.") << bad;
    EXPECT_EQ(block().session(), nullptr);
  }
  type_address(casino.lobby_url() + "?promo=1#top");
  ::setenv("REDUVUZE_VED_COLLECTOR_PORT", " 9_123 ", 1);
  ASSERT_TRUE(Access::commit_chromium_bet_address(*app));
  ::unsetenv("REDUVUZE_VED_COLLECTOR_PORT");
  const auto first = block().session();
  ASSERT_NE(first, nullptr);
  // The collector first, then its port and secret in the session's own extension copy.
  ASSERT_NE(block().live_source, nullptr);
  EXPECT_EQ(block().live_source->port(), 9123);
  {
    std::ifstream script(fs::path(*first->config().extension_dir) / "background.js");
    std::stringstream text;
    text << script.rdbuf();
    EXPECT_NE(text.str().find("http://127.0.0.1:9123/frame"), std::string::npos);
    EXPECT_NE(text.str().find(block().live_source->secret()), std::string::npos);
  }
  EXPECT_EQ(block().bet_url_entry->get(), casino.lobby_url());  // normalised
  EXPECT_EQ(first->config().extension_dir, (fs::path(first->config().storage_dir) / "single_extension").string());
  const auto saved = fs::last_write_time(data / "reduvuze_ved" / "users");
  ASSERT_TRUE(Access::commit_chromium_bet_address(*app));
  EXPECT_EQ(block().session(), first);  // the same address keeps the session
  EXPECT_EQ(fs::last_write_time(data / "reduvuze_ved" / "users"), saved);
  type_address(casino.table_url("playtech"));
  const std::uint64_t token = block().link->token.load();
  ASSERT_TRUE(Access::commit_chromium_bet_address(*app));
  const auto second = block().session();
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->snapshot_status().closed);
  EXPECT_GT(block().link->token.load(), token);
  EXPECT_EQ(second->config().storage_dir, first->config().storage_dir);  // the first session's settings

  ::setenv("REDUVUZE_VED_START_URL", (casino.lobby_url() + "?x=1").c_str(), 1);
  type_address("https://outro.kvaro.example/");
  ASSERT_TRUE(Access::commit_chromium_bet_address(*app));
  EXPECT_EQ(block().bet_url_entry->get(), casino.lobby_url());
  EXPECT_EQ(block().bet_url_entry->cget("state").text(), "disabled");
  EXPECT_EQ(block().session()->config().start_url, casino.lobby_url());
  ::unsetenv("REDUVUZE_VED_START_URL");
}

TEST_F(BrowserWindow, RealBetsAskFirstAndAFailedEnableIsCompensated) {
  type_address(casino.lobby_url());
  ASSERT_TRUE(Access::commit_chromium_bet_address(*app));
  // The observation box ticked: only the message.
  Access::toggle_real_bets(*app);
  EXPECT_EQ(status_line(), "Missão em observação: apostas reais bloqueadas.");
  EXPECT_TRUE(questions.empty());
  block().observation_chk->deselect();
  Access::toggle_real_bets(*app);
  ASSERT_EQ(questions, std::vector<std::string>{"Apostas reais"});
  EXPECT_NE(log_text().find("Apostas reais continuam OFF (confirmação recusada)."), std::string::npos);
  EXPECT_FALSE(Access::chromium_busy(*app));
  // An approval for another mission is dropped and the question asked again.
  Access::mission_confirmation_approved(*app) = std::make_pair(std::string("outra"), std::string("m"));
  answer = "yes";
  Access::toggle_real_bets(*app);
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_FALSE(Access::mission_confirmation_approved(*app));
  EXPECT_TRUE(Access::chromium_busy(*app));
  EXPECT_EQ(status_line(), "Validando autorização da missão...");
  ASSERT_TRUE(run_until([&] { return !Access::chromium_busy(*app); }, 20000));
  // The session refused (no browser, no mission) and the compensation disarmed.
  EXPECT_FALSE(block().session()->snapshot_status().real_enabled);
  EXPECT_EQ(block().arm_real_btn->cget("text").text(), "Apostas reais OFF");
  EXPECT_EQ(block().status_lbl->cget("text_color").text(), gui::theme::C["danger"]);
  EXPECT_EQ(status_line().find("(browser_not_open)"), std::string::npos);
}

TEST_F(BrowserWindow, AStopAcceptedWhileAnOpenIsInFlightDropsTheOpen) {
  type_address(casino.lobby_url());
  ASSERT_TRUE(Access::commit_chromium_bet_address(*app));
  Access::run_chromium_command(*app, session::OpenBrowser{});
  const std::uint64_t open_token = block().link->token.load();
  EXPECT_TRUE(Access::chromium_busy(*app));
  Access::run_chromium_command(*app, session::DetectTable{});  // ignored while busy
  EXPECT_EQ(block().link->token.load(), open_token);
  Access::run_chromium_command(*app, session::StopBrowser{});  // revoking: accepted
  EXPECT_EQ(block().link->token.load(), open_token + 1);
  EXPECT_EQ(status_line(), "Parando Chromium...");
  ASSERT_TRUE(wait_state("STOPPED", 60000));
  EXPECT_EQ(block().session()->snapshot_status().state, session::SessionState::stopped);
  EXPECT_EQ(block().toggle_btn->cget("text").text(), "Abrir Chromium");
  EXPECT_FALSE(Access::chromium_backend_selected(*app));
}

TEST_F(BrowserWindow, ClosingTheWindowWhileAnOpenIsInFlightClosesTheSessionAndOutlivesTheWindow) {
  type_address(casino.lobby_url());
  block().toggle_btn->invoke();
  ASSERT_TRUE(Access::chromium_busy(*app));
  const auto session = block().session();
  Access::on_closing(*app);  // the close runs on the Tk thread and waits for the open
  EXPECT_FALSE(app->window_exists());
  EXPECT_TRUE(session->snapshot_status().closed);
  EXPECT_EQ(session->snapshot_status().state, session::SessionState::stopped);
  app.reset();  // the worker holds what it touches, never the window
  EXPECT_TRUE(mission::wait_for_background_threads(std::chrono::seconds(30)));
}

// A real limit on this thread's creation of threads: the process's real user
// becomes a user of the test's own whose RLIMIT_NPROC the process's threads
// already reach, and this thread (the window's) gives up the two capabilities
// that lift the limit. Everything is put back at the end of the scope; other
// threads keep their capabilities and are not limited.
class ThreadLimit {
 public:
  static constexpr uid_t kTestUser = 61086;
  ThreadLimit() {
    if (::getuid() != 0) return;  // an unprivileged run cannot take another user's name
    ::getrlimit(RLIMIT_NPROC, &saved_limit_);
    if (::setresuid(kTestUser, static_cast<uid_t>(-1), static_cast<uid_t>(-1)) != 0) return;
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header_, saved_caps_) != 0) {
      restore_user();
      return;
    }
    __user_cap_data_struct limited[2] = {saved_caps_[0], saved_caps_[1]};
    for (const int cap : {CAP_SYS_RESOURCE, CAP_SYS_ADMIN}) limited[cap / 32].effective &= ~(1u << (cap % 32));
    if (::syscall(SYS_capset, &header_, limited) != 0) {
      restore_user();
      return;
    }
    rlimit tight{1, saved_limit_.rlim_max};  // the test's user already has every thread of this process
    ok_ = ::setrlimit(RLIMIT_NPROC, &tight) == 0;
  }
  ~ThreadLimit() {
    if (::getuid() != kTestUser) return;
    ::setrlimit(RLIMIT_NPROC, &saved_limit_);
    ::syscall(SYS_capset, &header_, saved_caps_);
    restore_user();
  }
  bool ok() const { return ok_; }

 private:
  void restore_user() { (void)::setresuid(0, static_cast<uid_t>(-1), static_cast<uid_t>(-1)); }
  rlimit saved_limit_{};
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_caps_[2]{};
  bool ok_ = false;
};

// The session command's worker cannot start (the thread limit is reached): told
// in the block and in the one-click panel, and nothing opens. Before it, the
// start that does not reach the worker (its own threads refused) is told too.
TEST_F(BrowserWindow, AWorkerThatCannotStartIsToldAndNothingOpens) {
  type_address(casino.lobby_url());
  {
    ThreadLimit limit;
    if (!limit.ok()) GTEST_SKIP() << "no thread limit can be set here (needs root)";
    block().toggle_btn->invoke();  // Abrir Chromium: the start's own parts cannot start
  }
  EXPECT_EQ(status_line(), "Não foi possível abrir o Chromium.");
  EXPECT_EQ(app->one_click().note(), "Não foi possível abrir o Chromium.");
  // One open and stop without the limit: the window's runtime parts are then made.
  block().toggle_btn->invoke();
  ASSERT_TRUE(wait_state("BROWSER_OPEN", 90000)) << status_line();
  block().toggle_btn->invoke();  // Parar Chromium
  ASSERT_TRUE(wait_state("STOPPED", 60000)) << status_line();
  // The program's own opening at start, due 1.2 s after the window, leaves the browser
  // the user stopped as it is.
  ASSERT_TRUE(run_until([&] { return app->browser_block().view().automatic_open_passed; }, 60000));
  ASSERT_TRUE(wait_state("STOPPED", 60000)) << status_line();
  EXPECT_FALSE(app->browser_block().view().busy);
  // The collector's threads first: the opening's own worker is the thread refused.
  Access::activate_live_source(*app);
  {
    ThreadLimit limit;
    ASSERT_TRUE(limit.ok());
    block().toggle_btn->invoke();  // Abrir Chromium
  }
  const std::string text = "Não foi possível iniciar a operação; apostas reais bloqueadas.";
  EXPECT_EQ(status_line(), text);
  EXPECT_EQ(app->one_click().note(), text);
  EXPECT_EQ(block().session()->snapshot_status().state, session::SessionState::stopped);
  EXPECT_FALSE(block().started_live_source);
}

TEST_F(BrowserWindow, OpensChromiumOnTheFixtureCasinoFromTheBlock) {
  type_address(casino.lobby_url());
  auto* loop = mission::screen_play_loop_of(app->runner().play_loop());
  ASSERT_NE(loop, nullptr);
  const auto before = loop->live_feed();
  block().toggle_btn->invoke();  // Abrir Chromium
  EXPECT_EQ(status_line(), "Abrindo Chromium...");
  EXPECT_EQ(block().toggle_btn->cget("text").text(), "Parar Chromium");
  ASSERT_TRUE(wait_state("BROWSER_OPEN", 90000)) << status_line();
  EXPECT_EQ(status_line(), "Chromium aberto - escolha uma roleta e use Detectar mesa.");
  EXPECT_EQ(block().detect_btn->cget("state").text(), "normal");
  EXPECT_TRUE(Access::uses_chromium_backend(*app));
  // The session's collector is the play loop's source; a second activation changes nothing.
  EXPECT_EQ(loop->live_feed().get(), static_cast<LiveNumberFeed*>(block().live_source.get()));
  EXPECT_EQ(block().previous_live_source, before);
  Access::activate_live_source(*app);
  EXPECT_EQ(loop->live_feed().get(), static_cast<LiveNumberFeed*>(block().live_source.get()));
  EXPECT_EQ(block().previous_live_source, before);
  EXPECT_NE(block().live_status_poll_id, 0u);
  EXPECT_TRUE(run_until([&] { return block().live_status_lbl->cget("text").text().starts_with("Conexão ativa"); }));
  // The compact view's placement knows the session's configuration and its browser's processes.
  EXPECT_GT(Access::browser_pids(*app).size(), 1u);
  // A release while a mission runs keeps the collector installed and running.
  app->shared()->is_running = true;
  Access::release_live_source(*app);
  EXPECT_TRUE(block().started_live_source);
  EXPECT_TRUE(block().live_source->is_running());
  EXPECT_EQ(block().live_status_poll_id, 0u);
  app->shared()->is_running = false;

  block().toggle_btn->invoke();  // Parar Chromium
  ASSERT_TRUE(wait_state("STOPPED", 60000)) << status_line();
  EXPECT_EQ(status_line(), "Chromium parado.");
  EXPECT_FALSE(block().started_live_source);
  EXPECT_EQ(loop->live_feed(), before);
  EXPECT_FALSE(Access::uses_chromium_backend(*app));
  EXPECT_TRUE(Access::browser_pids(*app).empty());
}

// Abrir Chromium with an address that is refused, and with one whose host does not
// exist (the browser opens on its own error page): each is told in the status line,
// beside the field and in the LOG. While the browser is open the field is locked and
// says why.
TEST_F(BrowserWindow, EveryRefusedAddressAndAFailedStartPageIsToldBesideTheButton) {
  const std::string invalid = "Endereço da bet inválido. Use uma entrada pública HTTPS.";
  const auto note = [&] { return block().bet_url_note_lbl->cget("text").text(); };
  EXPECT_EQ(block().bet_url_note_lbl->winfo_manager(), "");  // nothing to say yet
  for (const char* bad : {"http://casino.kvaro.example/", "https://127.0.0.1/"}) {
    type_address(bad);
    app->main_screen().log_box()->delete_text("1.0", "end");
    block().toggle_btn->invoke();  // Abrir Chromium
    EXPECT_EQ(status_line(), invalid) << bad;
    EXPECT_EQ(block().bet_url_note_lbl->winfo_manager(), "pack") << bad;
    EXPECT_EQ(note(), invalid) << bad;
    EXPECT_NE(log_text().find(invalid), std::string::npos) << bad << "\n" << log_text();
    EXPECT_EQ(app->one_click().panel().msg_lbl->cget("text").text(), invalid) << bad;
    EXPECT_EQ(block().session(), nullptr);
    EXPECT_EQ(block().bet_url_entry->cget("state").text(), "normal");
  }

  const std::string failed =
      "O Chromium não carregou o endereço da bet (página de erro do navegador). Confira o endereço, pare e abra o "
      "Chromium de novo.";
  type_address("https://nao-existe.kvaro.example/");
  block().toggle_btn->invoke();
  ASSERT_TRUE(wait_state("BROWSER_OPEN", 90000)) << status_line();
  ASSERT_TRUE(run_until([&] { return status_line() == failed; }, 30000)) << status_line();
  EXPECT_NE(log_text().find(failed), std::string::npos) << log_text();
  EXPECT_EQ(app->one_click().panel().msg_lbl->cget("text").text(), failed);  // the one-click panel's note
  EXPECT_EQ(block().bet_url_entry->cget("state").text(), "disabled");
  EXPECT_EQ(note(), failed + "\nPare o Chromium para mudar o endereço; o novo vale na próxima abertura.");

  block().toggle_btn->invoke();  // Parar Chromium
  ASSERT_TRUE(wait_state("STOPPED", 60000)) << status_line();
  EXPECT_EQ(block().bet_url_entry->cget("state").text(), "normal");
  EXPECT_EQ(note(), failed);  // kept until an address is applied
  type_address(casino.lobby_url());
  ASSERT_TRUE(Access::commit_chromium_bet_address(*app));
  EXPECT_EQ(block().bet_url_note_lbl->winfo_manager(), "");
}

TEST_F(BrowserWindow, AnUncertainAttemptIsReconciledWithTheExactWordOnly) {
  type_address(casino.lobby_url());
  ASSERT_TRUE(Access::commit_chromium_bet_address(*app));
  const auto session = block().session();
  // An attempt whose clicks all completed and whose effect nobody established.
  const std::string attempt = test::clicked_attempt(*session->journal(), test::divu_context());
  session->pending();
  Access::apply_chromium_status(*app, session->snapshot_status(), "");
  EXPECT_EQ(block().reconcile_real_btn->winfo_manager(), "pack");
  EXPECT_EQ(block().reconcile_real_btn->cget("state").text(), "normal");
  EXPECT_EQ(status_line(), "Conciliação manual obrigatória; apostas reais OFF.");
  EXPECT_FALSE(Access::chromium_bet_address_idle(*app));  // the address waits for the reconciliation
  std::vector<std::string> typed{"efeito", " SEM_EFEITO", "SEM_EFEITO"};
  std::vector<std::string> prompts;
  Access::answer_input_dialogs(*app, [&](const std::string& title, const std::string& prompt) {
    prompts.push_back(title + "|" + prompt);
    std::string next = typed.front();
    typed.erase(typed.begin());
    return std::optional<std::string>(next);
  });
  Access::reconcile_real_attempt(*app);
  Access::reconcile_real_attempt(*app);
  EXPECT_FALSE(Access::chromium_busy(*app));  // neither answer runs anything
  Access::reconcile_real_attempt(*app);
  EXPECT_TRUE(Access::chromium_busy(*app));
  EXPECT_EQ(prompts.front(), "Conciliar tentativa Chromium|Digite exatamente EFEITO, SEM_EFEITO ou INCONCLUSIVO:");
  EXPECT_EQ(status_line(), "Registrando conciliação...");
  ASSERT_TRUE(run_until([&] { return !Access::chromium_busy(*app); }, 20000));
  EXPECT_EQ(session->journal()->attempt_state(attempt).state, "reconciled_no_effect");
  EXPECT_EQ(prompts.size(), 3u);
}

TEST_F(BrowserWindow, ANewSessionWhoseRecoveryFindsAPendingAttemptRefusesTheCommit) {
  type_address(casino.lobby_url());
  ASSERT_TRUE(Access::commit_chromium_bet_address(*app));
  test::clicked_attempt(*block().session()->journal(), test::divu_context());
  type_address(casino.table_url("playtech"));
  EXPECT_FALSE(Access::commit_chromium_bet_address(*app));
  // The new session is installed with the attempt it recovered; nothing is saved.
  EXPECT_EQ(block().session()->config().start_url, casino.table_url("playtech"));
  EXPECT_TRUE(gui::browser_session::is_pending_attempt_state(block().session()->snapshot_status().attempt_state));
  EXPECT_EQ(block().reconcile_real_btn->winfo_manager(), "pack");
  EXPECT_EQ(block().bet_url_entry->cget("state").text(), "disabled");
  UserSettingsFile settings(data);
  EXPECT_EQ(settings.load_user_poc_settings("ana").value("bet_start_url", ""), casino.lobby_url());
}

TEST_F(BrowserWindow, KeptReceiptsFollowTheStatusShownAndAreForgottenAtTheStop) {
  ASSERT_TRUE(Access::commit_chromium_bet_address(*app));
  const std::shared_ptr<session::SingleTableSession> session = block().session();
  ASSERT_EQ(app->runner().browser_session(), session);
  const session::SessionStatus status = session->snapshot_status();
  const auto receipt = [&](const std::string& attempt_id) {
    session::ReceiptFields fields;
    fields.attempt_id = attempt_id;
    if (!attempt_id.empty()) fields.state = journal::AttemptState::clicks_completed;
    fields.session_id = status.session_id;
    fields.mission_id = status.mission_id;
    return session::submission_receipt(session::ReceiptOutcome::confirmed, "ok", fields);
  };
  const mission::RecommendationIdentity identity{"sig-1", Recommendation{}};
  // One receipt matches the session as it stands, the other names an attempt it never made.
  mission::BrowserPathAccess::keep(app->runner(), receipt(""), status, identity);
  mission::BrowserPathAccess::keep(app->runner(), receipt("0f8fad5b-d9cb-469f-a165-70867728950e"), status, identity);
  ASSERT_EQ(app->runner().browser_receipts_kept(), 2u);
  Access::apply_chromium_status(*app, status, "");
  EXPECT_EQ(app->runner().browser_receipts_kept(), 1u);
  Access::stop_reduvuze_ved(*app);
  EXPECT_EQ(app->runner().browser_receipts_kept(), 0u);
  ASSERT_TRUE(wait_state("STOPPED", 60000)) << status_line();
}

TEST_F(BrowserWindow, AStopWhoseDisarmFailsKeepsTheBrowserOpenAndALaterStopRunsAgain) {
  type_address(casino.lobby_url());
  block().toggle_btn->invoke();
  ASSERT_TRUE(wait_state("BROWSER_OPEN", 90000)) << status_line();
  // The arm pointer cannot be removed: a folder stands where the file belongs.
  const fs::path pointer = fs::path(block().session()->config().storage_dir) / "real_bets_armed.flag";
  fs::create_directories(pointer / "keep");
  block().toggle_btn->invoke();  // Parar Chromium
  EXPECT_EQ(status_line(), "Desarme não confirmado; operação bloqueada.");
  EXPECT_EQ(block().status_lbl->cget("text_color").text(), gui::theme::C["danger"]);
  EXPECT_FALSE(Access::chromium_busy(*app));
  EXPECT_EQ(block().session()->snapshot_status().state, session::SessionState::browser_open);
  fs::remove_all(pointer);
  block().toggle_btn->invoke();
  ASSERT_TRUE(wait_state("STOPPED", 60000)) << status_line();
}

TEST_F(BrowserWindow, TheMissionStartsApprovalSwitchesRealBetsOnOnceWithoutAQuestion) {
  type_address(casino.table_url("playtech"));
  block().observation_chk->deselect();
  block().toggle_btn->invoke();
  ASSERT_TRUE(wait_state("BROWSER_OPEN", 90000)) << status_line();
  // The table's page has run its script (its socket is open) before it is detected.
  ASSERT_TRUE(casino.wait_for_table("playtech", std::chrono::seconds(60))) << status_line();
  block().detect_btn->invoke();
  EXPECT_EQ(status_line(), "Detectando e validando mesa...");
  ASSERT_TRUE(wait_state("TABLE_READY", 90000)) << status_line();
  EXPECT_EQ(status_line(), "Mesa pronta - playtech - capacidades validadas - 6 estrategias disponiveis.");
  EXPECT_EQ(block().arm_real_btn->cget("state").text(), "normal");
  // The mission as the mission start leaves it: started on the session, approved once.
  const auto session = block().session();
  session::MissionRequest request;
  request.bankroll = std::int64_t{100};
  const session::SessionStatus started = session->start_mission(request);
  Access::mission_confirmation_approved(*app) = std::make_pair(started.session_id, started.mission_id);
  Access::toggle_real_bets(*app);
  EXPECT_TRUE(questions.empty());
  EXPECT_FALSE(Access::mission_confirmation_approved(*app));
  ASSERT_TRUE(run_until([&] { return !Access::chromium_busy(*app); }, 30000));
  ASSERT_TRUE(session->snapshot_status().real_enabled) << status_line();
  EXPECT_EQ(block().arm_real_btn->cget("text").text(), "Apostas reais ON");
  EXPECT_TRUE(block().bet_cap_lbl->cget("text").text().starts_with("Teto por aposta — "));
  EXPECT_FALSE(Access::chromium_bet_address_idle(*app));  // real bets on: the address stays
  Access::toggle_real_bets(*app);                         // off at once, nothing asked
  EXPECT_TRUE(questions.empty());
  ASSERT_TRUE(run_until([&] { return !Access::chromium_busy(*app); }, 30000));
  EXPECT_FALSE(session->snapshot_status().real_enabled);
  Access::toggle_real_bets(*app);  // the approval is used up: asked, answered no
  EXPECT_EQ(questions, std::vector<std::string>{"Apostas reais"});
  EXPECT_FALSE(Access::chromium_busy(*app));
  session->stop_mission();
}

TEST_F(BrowserWindow, AClickNotTakenIsSettledThroughTheReconcileButtonAndBookedOnce) {
  type_address(casino.table_url("playtech"));
  block().observation_chk->deselect();
  block().toggle_btn->invoke();
  ASSERT_TRUE(wait_state("BROWSER_OPEN", 90000)) << status_line();
  // The table's page has run its script (its socket is open) before it is detected.
  ASSERT_TRUE(casino.wait_for_table("playtech", std::chrono::seconds(60))) << status_line();
  block().detect_btn->invoke();
  ASSERT_TRUE(wait_state("TABLE_READY", 90000)) << status_line();
  // Divu alone bets 5.00 on black after two reds; the table drops every click on black.
  app->shared()->strategy_manager->configure({{"divu_consecutive", 2}});
  app->shared()->strategy_manager->set_active_strategies(StrategySet::of(std::vector<std::string>{"divu"}));
  casino.set_fault("lost_clicks", nlohmann::json::array({"color.black"}));
  answer = "yes";
  app->mission_control().start_auto();  // its one confirmation answered yes
  ASSERT_TRUE(app->shared()->is_running.load()) << status_line();
  Access::toggle_real_bets(*app);  // the start's approval: no second question
  ASSERT_TRUE(run_until([&] { return shown() && shown()->real_enabled && !Access::chromium_busy(*app); }, 30000))
      << status_line();
  const std::shared_ptr<session::SingleTableSession> session = block().session();
  for (int number : {1, 3}) {  // two reds
    casino.open_bets("playtech");
    casino.close_bets("playtech");
    casino.spin("playtech");
    casino.result("playtech", number);
  }
  casino.open_bets("playtech");
  // The chip is taken, the spot is not: the attempt's effect cannot be established.
  ASSERT_TRUE(run_until([&] { return block().reconcile_real_btn->winfo_manager() == "pack"; }, 90000)) << status_line();
  EXPECT_EQ(block().reconcile_real_btn->cget("text").text(), "Conciliar tentativa");
  const std::string attempt = session->snapshot_status().attempt_id;
  EXPECT_TRUE(app->shared()->is_running.load()) << "the mission waits, real bets off";
  EXPECT_FALSE(session->snapshot_status().real_enabled);
  ASSERT_FALSE(attempt.empty());
  bool lost = false;
  for (const auto& entry : casino.bet_book()) lost |= entry.reason == "clique_perdido";
  EXPECT_TRUE(lost);
  const auto ledger = std::dynamic_pointer_cast<DailyRiskLedger>(app->shared()->data_manager->daily_ledger());
  ASSERT_TRUE(ledger);
  const auto ledger_file = [&] {
    std::ifstream in(ledger->path());
    return nlohmann::json::parse(in);
  };
  EXPECT_EQ(ledger_file()["pending"].size(), 1u) << "the stake stays reserved";

  // The button: first the attempt's effect, then its settlement with the proven number.
  std::vector<std::string> typed{"EFEITO", "7"};
  Access::answer_input_dialogs(*app, [&](const std::string& title, const std::string&) {
    questions.push_back(title);
    std::string next = typed.front();
    typed.erase(typed.begin());
    return std::optional<std::string>(next);
  });
  ASSERT_TRUE(run_until([&] { return !Access::chromium_busy(*app); }, 30000));
  block().reconcile_real_btn->invoke();
  ASSERT_TRUE(run_until([&] { return !Access::chromium_busy(*app); }, 30000));
  ASSERT_EQ(session->journal()->attempt_state(attempt).state, "reconciled_effect") << status_line();
  EXPECT_EQ(block().reconcile_real_btn->winfo_manager(), "pack") << "the settlement is still owed";
  block().reconcile_real_btn->invoke();
  ASSERT_TRUE(run_until([&] { return !Access::chromium_busy(*app); }, 30000));
  EXPECT_TRUE(typed.empty());
  EXPECT_EQ(questions.back(), "Liquidar tentativa");

  // The journal holds the operator's settlement, the ledger books it once: the whole
  // reserved stake lost (an effect whose result is not proven pays no prize).
  test::RawDb db(test::db_file(session->config().storage_dir));
  EXPECT_EQ(db.column("SELECT result_id FROM attempt_settlements WHERE attempt_id='" + attempt + "'"),
            std::vector<std::string>{"operator:" + attempt});
  const nlohmann::json file = ledger_file();
  EXPECT_EQ(file["settled"].size(), 1u);
  EXPECT_TRUE(file["pending"].empty());
  EXPECT_DOUBLE_EQ(DailyRiskLedger(ledger->path()).day_net(Date::today_local()), -5.0);
  EXPECT_EQ(session->snapshot_status().attempt_state, journal::AttemptState::settled);
  EXPECT_FALSE(app->shared()->is_running.load()) << "the mission is over";
  EXPECT_NE(block().reconcile_real_btn->winfo_manager(), "pack");
}

}  // namespace
}  // namespace kvaro::testing
