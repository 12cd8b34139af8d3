// The one-click flow's faults in the real main window under Xvfb, inside the offline
// runner: the real session, Debian's chromium and the fixture casino's Playtech table,
// a real mission started with COMEÇAR, the dealer driven by the test. A click the table
// does not take leaves an uncertain attempt that the bet check settles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../../reduvuze_ved/journal/journal_fixtures.hpp"
#include "../app/app_fixture.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "core/runtime/paths.hpp"
#include "gui/browser_session/browser_state.hpp"
#include "gui/one_click/flow.hpp"
#include "gui/tk/widget.hpp"
#include "mission/screen_runtime.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "support/browser_test_setup.hpp"
#include "support/fixture_casino.hpp"
#include "support/staged_browser.hpp"

extern char** environ;

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using Access = KvaroAppTestAccess;
using namespace std::chrono_literals;

// The environment of the first run of a restart, a child process of the test.
constexpr const char* CHILD_DATA = "KVARO_ONE_CLICK_CHILD_DATA";
constexpr const char* CHILD_APP = "KVARO_ONE_CLICK_CHILD_APP";

struct Box {
  std::string title, text;
};

class OneClickFaults : public AppTest {
 protected:
  static void SetUpTestSuite() {
    if (const char* app_dir = std::getenv(CHILD_APP)) {
      // The first run of a restart: the program folder of the test that started it.
      set_launch_facts({.packaged = false, .resource_dir = staged_dir(), .app_dir = app_dir});
      gui::theme::set_assets_dir(staged_dir() / "assets");
      return;
    }
    AppTest::SetUpTestSuite();
    add_staged_driver(paths().app_dir);
  }
  void SetUp() override {
    AppTest::SetUp();
    if (const char* folder = std::getenv(CHILD_DATA)) {
      fs::remove_all(data);
      data = folder;
      return;
    }
    casino = std::make_unique<test::FixtureCasino>();
    casino->serve_offline();
    ::setenv("REDUVUZE_VED_START_URL", casino->table_url("playtech").c_str(), 1);
    make_profile("ana", 1000.0);
  }
  void TearDown() override {
    if (app && app->window_exists()) Access::on_closing(*app);
    if (std::getenv(CHILD_DATA))
      data = fs::temp_directory_path() / "kvaro-one-click-child-none";  // the parent's
    else
      ::unsetenv("REDUVUZE_VED_START_URL");
    AppTest::TearDown();
  }
  // The window over the test's folders, its questions and input dialogs answered here.
  void open_window() {
    gui::KvaroAppOptions options;
    options.runtime = mission::screen_runtime_factories();
    start(std::move(options));
    ASSERT_TRUE(run_until([this] { return app->main_built(); }, 15000));
    Access::answer_message_boxes(
        *app, [this](const std::string&, const std::string& title, const std::string& text, const std::string& type) {
          boxes.push_back({title, text});
          if (type != "yesno") return std::string("ok");
          if (answers.empty()) return std::string("no");
          std::string a = answers.front();
          answers.pop_front();
          return a;
        });
    Access::answer_input_dialogs(*app, [this](const std::string& title, const std::string& prompt) {
      boxes.push_back({title, prompt});
      if (on_number) on_number();
      if (typed.empty()) return std::optional<std::string>();
      std::optional<std::string> a = typed.front();
      typed.pop_front();
      return a;
    });
  }
  gui::browser_session::BrowserState& block() { return Access::chromium(*app); }
  std::shared_ptr<session::SingleTableSession> session() { return app->runner().browser_session(); }
  std::optional<session::SessionStatus> snapshot() {
    const auto s = session();
    if (!s) return std::nullopt;
    return s->snapshot_status();
  }
  std::string note_line() { return app->one_click().panel().msg_lbl->cget("text").text(); }
  StrategyManager& engine() { return *app->shared()->strategy_manager; }
  std::size_t taken() const {
    std::size_t n = 0;
    for (const auto& e : casino->bet_book()) n += e.taken;
    return n;
  }
  // One round of the dealer: the result of `number`, then the next round's bets open.
  void round(int number) {
    casino->close_bets("playtech");
    casino->spin("playtech");
    casino->result("playtech", number);
    casino->open_bets("playtech");
  }
  // The first result the collector sees, which makes the table detected by itself.
  void first_result() {
    ASSERT_TRUE(casino->wait_for_table("playtech", 120s));
    casino->result("playtech", 2);
    casino->open_bets("playtech");
  }

  // The browser opened by itself on the table, the table detected by itself, and a
  // real mission started with COMEÇAR: Divu alone, betting black after two reds. The
  // dealer is this process's (`deal`) or the parent's.
  void start_real_mission(bool deal) {
    ASSERT_TRUE(
        run_until([&] { return snapshot() && snapshot()->state == session::SessionState::browser_open; }, 90000))
        << block().status_lbl->cget("text").text();
    block().observation_chk->deselect();
    mark_limits_saved(app->user_settings(), app->_chromium_bet_username());
    engine().set_active_strategies({"divu"});
    engine().configure({{"divu_consecutive", 2}});
    if (deal) first_result();
    ASSERT_TRUE(run_until([&] { return snapshot() && snapshot()->state == session::SessionState::table_ready; }, 60000))
        << note_line() << " / " << block().status_lbl->cget("text").text();
    ASSERT_TRUE(run_until([&] { return note_line() == "Mesa detectada ✓ — clique COMEÇAR."; }, 10000)) << note_line();
    answers.push_back("yes");
    app->one_click().panel().start_btn->invoke();
    ASSERT_TRUE(run_until([&] { return note_line() == "Apostando (real). PARAR encerra."; }, 60000)) << note_line();
    ASSERT_TRUE(app->shared()->is_running.load());
  }
  fs::path ledger() const { return data / "daily_risk_ana.json"; }
  // The bet check as the user answers it: EFEITO and yes record that the bet had an
  // effect, which leaves its round's number owed; the number is asked at once (the
  // note telling the settlement owed), the proven `number` typed and the settlement
  // confirmed.
  void settle_with_effect(const std::string& number) {
    boxes.clear();
    answers.assign({"yes", "yes"});
    typed.push_back(number);
    bool asked = false;
    on_number = [&] {
      asked = true;
      EXPECT_EQ(snapshot()->attempt_state, journal::AttemptState::reconciled_effect);
      EXPECT_FALSE(snapshot()->real_enabled);
      EXPECT_EQ(note_line(), "Aguardando liquidação da aposta anterior — use Conferir aposta.");
      pending_when_asked = read_ledger(ledger()).pending.size();
    };
    app->one_click().panel().effect_btn->invoke();
    ASSERT_TRUE(run_until(
        [&] { return snapshot()->attempt_state == journal::AttemptState::settled && !Access::chromium_busy(*app); },
        40000))
        << snapshot()->attempt_state;
    on_number = nullptr;
    EXPECT_TRUE(asked);
    ASSERT_EQ(boxes.size(), 3u) << boxes.back().text;
    EXPECT_EQ(boxes[0].title, "Conferir aposta");
    EXPECT_EQ(boxes[0].text, "Confirmar: a aposta APARECEU na mesa (teve efeito)?");
    EXPECT_EQ(boxes[1].title, "Liquidar tentativa");
    EXPECT_EQ(boxes[1].text, "Informe o número de 0 a 36 do resultado comprovado desta aposta:");
    EXPECT_EQ(boxes[2].title, "Liquidar tentativa");
  }

  std::unique_ptr<test::FixtureCasino> casino;  // the test's; none in the first run of a restart
  std::vector<Box> boxes;
  std::deque<std::string> answers;
  std::deque<std::optional<std::string>> typed;
  std::function<void()> on_number;     // run when an input dialog opens
  std::size_t pending_when_asked = 0;  // the ledger's reservations when the number was asked
};

TEST_F(OneClickFaults, AClickNotTakenIsSettledByTheBetCheck) {
  open_window();
  start_real_mission(true);
  casino->set_fault("veil_after_chip", true);
  round(1);
  ASSERT_TRUE(run_until([&] { return !app->last_numbers().empty(); }, 20000));
  round(3);  // two reds: Divu bets R$ 5 on black, and the table takes only the chip
  ASSERT_TRUE(run_until([&] { return snapshot()->attempt_state == journal::AttemptState::uncertain; }, 30000))
      << snapshot()->attempt_state << " / " << note_line();
  const std::string attempt = snapshot()->attempt_id;
  ASSERT_TRUE(casino->wait_for_taken(1, 5s));
  EXPECT_EQ(taken(), 1u);  // the chip
  ASSERT_TRUE(run_until([&] { return !app->shared()->is_running.load(); }, 20000));
  // Beside the check: the program stopped the target click of a table that changed.
  const std::string told =
      "Conferir aposta: o Kvaro interrompeu a aposta, pois a mesa mudou durante os cliques (uma ficha ou um alvo "
      "sumiu ou foi desativado). Olhe a mesa: se alguma ficha desta aposta ficou, responda EFEITO; se nada ficou, "
      "SEM EFEITO.";
  ASSERT_TRUE(run_until([&] { return note_line() == told; }, 10000)) << note_line();
  auto& panel = app->one_click().panel();
  EXPECT_EQ(panel.check_frame->winfo_manager(), "pack");
  EXPECT_EQ(panel.effect_btn->cget("text").text(), "EFEITO");
  // The stake stays reserved in the day's ledger while nobody knows its fate.
  ASSERT_EQ(read_ledger(ledger()).pending.size(), 1u);
  EXPECT_DOUBLE_EQ(read_ledger(ledger()).pending.begin()->second.stake, 5.0);

  // EFEITO: the attempt is resolved as having had an effect, and the proven number asked
  // at once settles it, conservatively; the ledger books it once.
  ASSERT_NO_FATAL_FAILURE(settle_with_effect("17"));
  EXPECT_EQ(pending_when_asked, 1u) << "the stake stays reserved until the number settles it";
  const LedgerMaps maps = read_ledger(ledger());
  EXPECT_TRUE(maps.pending.empty());
  EXPECT_EQ(maps.settled.size(), 1u);
  ASSERT_EQ(maps.days.size(), 1u);
  EXPECT_DOUBLE_EQ(maps.days.begin()->second, -5.0);
  EXPECT_EQ(panel.check_frame->winfo_manager(), "");
  // The journal holds the settlement: no prize, the whole stake lost.
  const std::optional<session::SettlementAccounting> booked = session()->settlement_accounting(attempt);
  ASSERT_TRUE(booked);
  EXPECT_EQ(booked->strategy, "divu");
  EXPECT_EQ(booked->net.to_double(), -5.0);
}

// The first run of a restart, started by the test below in a process of its own: a
// real mission on the parent's casino, up to the SIGKILL. It marks its steps in the
// data folder: "mission" once real bets are on, "played-<n>" after the n-th number.
TEST_F(OneClickFaults, DISABLED_FirstRunOfARestart) {
  ASSERT_NE(std::getenv(CHILD_DATA), nullptr);
  open_window();
  start_real_mission(false);
  std::ofstream(data / "mission").put('1');
  std::size_t played = 0;
  run_until(
      [&] {
        for (; played < app->last_numbers().size(); ++played)
          std::ofstream(data / ("played-" + std::to_string(played + 1))).put('1');
        return false;
      },
      180000);
  FAIL() << "never killed";
}

bool wait_file(const fs::path& file, pid_t child, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file) && std::chrono::steady_clock::now() < end) {
    if (::waitpid(child, nullptr, WNOHANG) == child) return false;
    std::this_thread::sleep_for(20ms);
  }
  return fs::exists(file);
}

TEST_F(OneClickFaults, AProgramKilledAtItsFirstTargetClickRestartsWithTheAttemptPending) {
  // The first run in a child process, killed when the casino's book logs the target click.
  ::setenv(CHILD_DATA, data.c_str(), 1);
  ::setenv(CHILD_APP, paths().app_dir.c_str(), 1);
  posix_spawn_file_actions_t out;
  ::posix_spawn_file_actions_init(&out);
  const std::string output = (data / "first-run.txt").string();
  ::posix_spawn_file_actions_addopen(&out, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_adddup2(&out, 1, 2);
  pid_t child = -1;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=OneClickFaults.DISABLED_FirstRunOfARestart"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), &out, nullptr, argv.data(), environ), 0);
  ::posix_spawn_file_actions_destroy(&out);
  ::unsetenv(CHILD_DATA);
  ::unsetenv(CHILD_APP);
  first_result();
  ASSERT_TRUE(wait_file(data / "mission", child, 150s)) << file_tail(output);
  round(1);
  ASSERT_TRUE(wait_file(data / "played-1", child, 30s)) << file_tail(output);
  round(3);
  const bool clicked = casino->wait_for_book(2, 30s);  // the chip, then the target
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  test::kill_browsers_of(paths().app_dir);
  ASSERT_TRUE(clicked) << file_tail(output);
  ASSERT_EQ(casino->bet_book()[1].kind, "spot");

  // Every file the first run wrote reads back.
  // Every file the first run wrote reads back (the open session record lives in memory
  // until its mission ends: a killed run leaves none).
  EXPECT_TRUE(fs::exists(data / "users.json"));
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(data)) {
    if (e.path().extension() != ".json") continue;
    std::ifstream in(e.path());
    nlohmann::json parsed;
    EXPECT_NO_THROW(parsed = nlohmann::json::parse(in)) << e.path();
  }
  // The journal holds the one attempt, whose target click started before the table logged it.
  std::string attempt;
  {
    test::RawDb db(test::db_file(paths().data_dir / "reduvuze_ved"));
    EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const std::vector<std::string> attempts = db.column("SELECT attempt_id FROM attempts");
    ASSERT_EQ(attempts.size(), 1u);
    attempt = attempts[0];
    EXPECT_EQ(db.column("SELECT locator_key FROM audit_events WHERE event_type = 'click_started' ORDER BY event_seq"),
              (std::vector<std::string>{casino->bet_book()[0].locator, casino->bet_book()[1].locator}));
  }
  const LedgerMaps before = read_ledger(ledger());
  ASSERT_EQ(before.pending.size(), 1u);
  const std::string reservation = before.pending.begin()->first;
  EXPECT_DOUBLE_EQ(before.pending.begin()->second.stake, 5.0);

  // The next start: the attempt is pending and the browser stays closed until it is
  // settled; COMEÇAR waits for the bet check.
  open_window();
  ASSERT_TRUE(
      run_until([&] { return snapshot() && snapshot()->attempt_state == journal::AttemptState::uncertain; }, 30000))
      << (snapshot() ? journal::state_text(snapshot()->attempt_state) : "no session");
  EXPECT_EQ(snapshot()->attempt_id, attempt);
  EXPECT_FALSE(snapshot()->real_enabled);
  ASSERT_TRUE(run_until([&] { return note_line() == "Conferir aposta: a última aposta apareceu na mesa?"; }, 10000))
      << note_line();
  auto& panel = app->one_click().panel();
  EXPECT_EQ(panel.check_frame->winfo_manager(), "pack");
  // The start told the dead run's reservation booked as a loss, in its notices' box.
  ASSERT_TRUE(run_until([&] { return !boxes.empty(); }, 10000));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Arquivos de dados com problema");
  EXPECT_NE(boxes[0].text.find("ficou sem resultado comprovado"), std::string::npos) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find(reservation), std::string::npos) << boxes[0].text;
  boxes.clear();
  const std::uint64_t token = Access::one_click_token(*app);
  panel.start_btn->invoke();
  EXPECT_EQ(Access::one_click_token(*app), token);
  EXPECT_FALSE(Access::one_click_stage(*app));
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(note_line(), "Conferir aposta: a última aposta apareceu na mesa?");
  // The profile's ledger, opened again, booked the dead run's reservation as a loss.
  const LedgerMaps converted = read_ledger(ledger());
  EXPECT_TRUE(converted.pending.empty());
  EXPECT_TRUE(converted.converted.contains(reservation));
  ASSERT_EQ(converted.days.size(), 1u);
  EXPECT_DOUBLE_EQ(converted.days.begin()->second, -5.0);

  // The bet check settles it with the proven number; the ledger, which already booked the
  // whole stake as lost, books nothing more.
  ASSERT_NO_FATAL_FAILURE(settle_with_effect("26"));
  const LedgerMaps settled = read_ledger(ledger());
  EXPECT_TRUE(settled.pending.empty());
  EXPECT_EQ(settled.converted, converted.converted);
  ASSERT_EQ(settled.days.size(), 1u);
  EXPECT_DOUBLE_EQ(settled.days.begin()->second, -5.0);
  ASSERT_TRUE(run_until([&] { return panel.check_frame->winfo_manager().empty(); }, 10000));

  // Nothing pending: COMEÇAR opens the browser again.
  panel.start_btn->invoke();
  ASSERT_TRUE(run_until([&] { return snapshot() && snapshot()->state == session::SessionState::browser_open; }, 90000))
      << note_line() << " / " << block().status_lbl->cget("text").text();
}

}  // namespace
}  // namespace kvaro::testing
