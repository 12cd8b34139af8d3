// The one-click flow end to end with the real program: the real `kvaro` under Xvfb and
// openbox in the offline runner, Debian's chromium opening by itself on the fixture
// casino's lobby, the user's clicks and keys through XTest, and the dealer driven by
// the test with a seeded number sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "core/history/backtester.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "gui/main_screen/user_settings_adapter.hpp"
#include "reduvuze_ved/config/bet_address.hpp"
#include "util/pytext.hpp"
// The casino's HTTP header before X11's, whose macros break it.
#include "support/browser_test_setup.hpp"
#include "support/child_descriptors.hpp"
#include "support/fixture_casino.hpp"
// clang-format off
#include "../../reduvuze_ved/journal/journal_fixtures.hpp"
#include "../../support/fixture_screen_setup.hpp"
#include "../../support/kvaro_program.hpp"
// clang-format on

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* LOBBY_PATH = "/pagina/salao-brasileira";
constexpr const char* PROVIDER = "playtech";
constexpr const char* LOBBY_TITLE = "Lobby do cassino";

// The casino's lobby as the user sees it: its one live table, "Roleta Brasileira", as
// a link that fills the page, so a click anywhere in the browser's page opens it.
std::string lobby_page(const std::string& table_url) {
  return R"(<!doctype html><html lang="pt-BR"><head><meta charset="utf-8"><title>Lobby do cassino</title></head>)"
         R"(<body style="margin:0"><a id="mesa" href=")" +
         table_url +
         R"(" style="position:fixed;inset:0;display:flex;align-items:center;justify-content:center;)"
         R"(font:48px sans-serif;background:#0a3">Roleta Brasileira</a></body></html>)";
}

// The mission's engine settings as the backtester takes them: the application's own,
// with the limits the user types, in the continuous mode of every real browser mission.
BacktestConfig mission_config(double stop_loss_pct, double goal) {
  BacktestConfig cfg;
  cfg.continuous_live = true;
  cfg.stop_loss_pct = stop_loss_pct;
  cfg.stop_win_amount = goal;
  return cfg;
}

// The dealer's numbers: the first seed whose sequence, replayed with `cfg`, places at
// least `bets` bets, loses one and ends in a stop within `most` spins; cut at that stop.
std::vector<int> seeded_numbers(const BacktestConfig& cfg, std::int64_t bets, std::size_t most) {
  for (unsigned seed = 1; seed < 5000; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 36);
    std::vector<int> numbers(most);
    for (int& n : numbers) n = pick(rng);
    const BacktestResult r = run_backtest(numbers, cfg);
    if (r.ended_early && r.bets >= bets && r.losses > 0) {
      numbers.resize(static_cast<std::size_t>(r.spins));
      return numbers;
    }
  }
  return {};
}

// A program folder with the staged browser parts and a profile whose one-click limits
// were never saved and whose browser address is the lobby's.
struct OneClickProgram {
  fs::path root, app_dir;
  explicit OneClickProgram(const std::string& lobby) {
    root = fs::temp_directory_path() / ("kvaro-one-click-" + std::to_string(::getpid()));
    fs::remove_all(root);
    app_dir = root / "programa";
    stage_browser_program_folder(app_dir);
    seed_fixture_profile(app_dir, "ana", 1000.0);
    UserSettingsFile settings(fixture_program_paths(app_dir).data_dir);
    gui::UserSettingsAdapter store(settings);
    save_bet_start_url(store, "ana", lobby);
  }
  fs::path output() const { return app_dir / "program-output.txt"; }
};

class OneClickProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    casino.serve_offline();
    casino.serve_page(LOBBY_PATH, lobby_page(casino.table_url(PROVIDER)));
    ASSERT_TRUE(x.ok()) << x.failure();
    ASSERT_TRUE(x.start_wm());
    folder = std::make_unique<OneClickProgram>(casino.main_origin_url(LOBBY_PATH));
  }
  void TearDown() override {
    kvaro.reset();
    // The program's browser, when the program's end left it behind.
    test::kill_browsers_of(folder->root);
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(folder->root, ec);
  }
  std::string why() {
    return kvaro->ask("panel") + "\n" + kvaro->ask("session") + "\nview " + kvaro->ask("view") + " start " +
           kvaro->ask("where compact_start_btn") + " / " + kvaro->ask("where one_click_start_btn") + "\n" +
           kvaro->ask("chromium") + "\n" + file_tail(folder->output());
  }

  // The user's way to a detected table: the program opens chromium on the lobby by
  // itself, the user clicks the lobby's table, and the table is detected.
  void open_table(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    kvaro = std::make_unique<Program>(folder->app_dir, folder->root / "controle", env);
    ASSERT_TRUE(kvaro->started());
    ASSERT_TRUE(kvaro->wait_state("main=1", 60s)) << file_tail(folder->output());
    // The user clicks once the lobby shows (the browser's title is the page's), and
    // again when a click came too early; never on the table's page.
    bool opened = false;
    for (auto end = std::chrono::steady_clock::now() + 120s; !opened && std::chrono::steady_clock::now() < end;) {
      const std::optional<ClientWindow> browser = find_client_window("chromium");
      if (!browser || browser->title.rfind(LOBBY_TITLE, 0) != 0) {
        std::this_thread::sleep_for(200ms);
        continue;
      }
      activate_client_window(browser->id);
      // The link fills the page below the browser's own bars; the click once the
      // browser's window shows there.
      const int cx = browser->x + browser->width / 2, cy = browser->y + browser->height * 2 / 3;
      if (!Program::poll_until([&] { return Program::shows_at(browser->id, cx, cy); }, 10s)) continue;
      ASSERT_TRUE(Program::click_at(cx, cy));
      opened = casino.wait_for_table(PROVIDER, 10s);
    }
    ASSERT_TRUE(opened) << why();
  }

  // A first round lets the extension see the table's frames, and a number.
  void first_round() {
    casino.open_bets(PROVIDER);
    casino.close_bets(PROVIDER);
    casino.spin(PROVIDER);
    casino.result(PROVIDER, 7);
  }

  // COMEÇAR as the user answers it: the limits typed and saved (the first time), the
  // balance read from the table's footer, "Apostas reais" answered yes.
  void start(const std::string& stop_loss_pct, const std::string& goal) {
    // COMEÇAR is pressed once the panel enables it; a press while the browser block
    // still ends the last mission's commands is ignored by design, as it is for the
    // user: press again until the run token moves.
    const std::uint64_t token = kvaro->ask_json("panel").value("token", std::uint64_t{0});
    bool pressed = false;
    for (int press = 0; press < 5 && !pressed; ++press) {
      ASSERT_TRUE(kvaro->wait_panel("start", "normal", 30s)) << why();
      ASSERT_EQ(kvaro->ask("raise"), "ok");
      ASSERT_TRUE(click_shown("start"));
      for (auto end = std::chrono::steady_clock::now() + 3s; !pressed && std::chrono::steady_clock::now() < end;) {
        pressed = kvaro->ask_json("panel").value("token", std::uint64_t{0}) > token;
        if (!pressed) std::this_thread::sleep_for(100ms);
      }
    }
    ASSERT_TRUE(pressed) << why();
    if (!stop_loss_pct.empty()) {
      ASSERT_TRUE(kvaro->wait_dialog("window", "Limites da sessão", 20s).is_object()) << why();
      const std::vector<std::pair<std::string, std::string>> typed = {{"limits_sl_entry", stop_loss_pct},
                                                                      {"limits_sw_entry", goal},
                                                                      {"limits_cap_entry", ""},
                                                                      {"limits_minutes_entry", "0"}};
      for (const auto& [entry, text] : typed) {
        ASSERT_TRUE(Program::fill_entry(place(entry), text)) << entry;
        ASSERT_EQ(kvaro->ask("text " + entry), text) << entry;
      }
      ASSERT_TRUE(kvaro->click("limits_save_btn"));
    }
    const json confirm = kvaro->wait_dialog("message", "Apostas reais", 60s);
    ASSERT_TRUE(confirm.is_object()) << why();
    confirmation = confirm["text"].get<std::string>();
    ASSERT_TRUE(Program::click_place(confirm["buttons"]["yes"]));
    ASSERT_TRUE(kvaro->wait_panel_msg("Apostando (real). PARAR encerra.", 60s)) << why();
  }
  // COMEÇAR or PARAR where the user sees it: in the compact view while it is shown
  // (a real mission switches to it), else in the panel.
  bool click_shown(const std::string& button) {
    return kvaro->click((kvaro->ask("view") == "compact" ? "compact_" : "one_click_") + button + "_btn");
  }
  json place(const std::string& widget) {
    std::istringstream in(kvaro->ask("where " + widget));
    int x = 0, y = 0, w = 0, h = 0, mapped = 0;
    if (!(in >> x >> y >> w >> h >> mapped)) return nullptr;
    return json::array({x, y, w, h, mapped});
  }

  // The dealer's rounds: bets open, the bets the mission places (each waited for until
  // its attempt is confirmed, when the replay says one goes out), then the number. The
  // ledger's reservation of each bet in flight is its stake.
  void play(const std::vector<int>& numbers, const BacktestConfig& cfg) {
    const fs::path journal = test::db_file(folder->app_dir / "data" / "reduvuze_ved");
    std::int64_t placed = 0;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      const std::int64_t expected = k == 0 ? 0 : run_backtest(std::span(numbers).first(k), cfg).bets;
      casino.open_bets(PROVIDER);
      if (expected > placed) {
        placed = expected;
        long long confirmed = 0;
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
          test::RawDb db(journal);
          confirmed = db.scalar("SELECT COUNT(*) FROM audit_events WHERE event_type='attempt_confirmed'");
          if (confirmed >= placed) break;
          std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(confirmed, placed) << "round " << k << "\n" << why();
        test::RawDb db(journal);
        const std::vector<std::string> stake =
            db.column("SELECT total_amount FROM attempts ORDER BY admitted_at DESC, rowid DESC LIMIT 1");
        const json ledger = read_json(folder->app_dir / "data" / "daily_risk_ana.json");
        reservations.push_back(ledger["pending"]);
        stakes.push_back(stake.empty() ? std::string() : stake[0]);
      }
      casino.close_bets(PROVIDER);
      casino.spin(PROVIDER);
      casino.result(PROVIDER, numbers[k]);
      // A mission that ended early leaves the numbers it read: the checks compare them.
      if (!kvaro->wait_numbers(k + 1, 20s)) return;
    }
  }
  // Low numbers until the mission places a bet (a streak of lows is a signal), left in
  // flight with bets open: confirmed, its round not yet spun.
  void play_until_a_bet(const fs::path& app_dir, std::size_t shown) {
    const fs::path journal = test::db_file(app_dir / "data" / "reduvuze_ved");
    auto confirmed = [&] {
      test::RawDb db(journal);
      return db.scalar("SELECT COUNT(*) FROM audit_events WHERE event_type = 'attempt_confirmed'");
    };
    auto admitted = [&] {
      test::RawDb db(journal);
      return db.scalar("SELECT COUNT(*) FROM attempts");
    };
    const long long before = confirmed();
    const long long begun = admitted();
    auto confirmed_within = [&](std::chrono::seconds wait) {
      for (auto end = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < end;) {
        if (confirmed() > before) return true;
        std::this_thread::sleep_for(100ms);
      }
      return false;
    };
    for (int round = 0; round < 12; ++round) {
      casino.open_bets(PROVIDER);
      // No event tells that no bet comes this round: a bet starts within a moment.
      if (confirmed_within(round == 0 ? 1s : 3s)) return;
      // A bet that began is waited for, however slow: its round stays open until the
      // table confirmed it.
      if (admitted() > begun) {
        if (confirmed_within(30s)) return;
        FAIL() << "a bet began and was never confirmed\n" << why();
      }
      casino.close_bets(PROVIDER);
      casino.spin(PROVIDER);
      casino.result(PROVIDER, 1 + round % 17);
      ASSERT_TRUE(kvaro->wait_numbers(shown + static_cast<std::size_t>(round) + 1, 20s)) << why();
    }
    FAIL() << "no bet in flight\n" << why();
  }
  static json read_json(const fs::path& file) {
    std::ifstream f(file);
    return json::parse(f, nullptr, false);
  }
  // The casino's bet book against the journal, the journal against the replay, and the
  // daily ledger against both.
  void check_books(const BacktestResult& replay) {
    test::RawDb db(test::db_file(folder->app_dir / "data" / "reduvuze_ved"));
    const std::vector<std::string> attempts = db.column("SELECT attempt_id FROM attempts ORDER BY admitted_at, rowid");
    ASSERT_EQ(attempts.size(), static_cast<std::size_t>(replay.bets));
    ASSERT_EQ(stakes.size(), attempts.size());
    // Every click the table took was journaled first: the book, in order, is the
    // journal's clicks, each taken after its "click_started".
    struct Click {
      std::string attempt, kind, locator;
      double at = 0;  // seconds on the casino's clock
    };
    std::vector<Click> journaled;
    for (const std::string& row :
         db.column("SELECT attempt_id || '|' || click_kind || '|' || locator_key || '|' || event_at FROM audit_events "
                   "WHERE event_type = 'click_started' ORDER BY event_seq")) {
      std::vector<std::string> f;
      std::stringstream in(row);
      for (std::string part; std::getline(in, part, '|');) f.push_back(part);
      ASSERT_EQ(f.size(), 4u) << row;
      journaled.push_back({f[0], f[1], f[2], casino_seconds(f[3])});
    }
    std::vector<test::BetBookEntry> book;
    for (const auto& e : casino.bet_book())
      if (e.taken) book.push_back(e);
    ASSERT_EQ(book.size(), journaled.size());
    for (std::size_t i = 0; i < book.size(); ++i) {
      EXPECT_EQ(book[i].locator, journaled[i].locator) << i;
      EXPECT_EQ(book[i].kind, journaled[i].kind == "chip" ? "chip" : "spot") << i;
      EXPECT_GE(book[i].at + 0.005, journaled[i].at) << i << " " << book[i].locator;
    }
    for (const auto& e : casino.bet_book()) EXPECT_TRUE(e.taken) << e.locator << " " << e.reason;
    double balance = 1000.0;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      const std::string& id = attempts[i];
      const std::string where = " WHERE attempt_id = '" + id + "'";
      // The plan's chips on its targets: each target gets its amount, the clicks its count.
      const double per_target = std::stod(db.column("SELECT amount_per_target FROM attempts" + where)[0]);
      const double total = std::stod(db.column("SELECT total_amount FROM attempts" + where)[0]);
      const json contract = json::parse(db.column("SELECT target_contract FROM attempts" + where)[0]);
      const std::size_t targets = contract["target"].is_array() ? contract["target"].size() : 1;
      std::map<std::string, double> on_target;
      double chip = 0;
      std::size_t clicks = 0;
      for (const Click& c : journaled) {
        if (c.attempt != id) continue;
        ++clicks;
        if (c.kind == "chip")
          chip = std::stod(c.locator.substr(c.locator.rfind("chip") + 4)) / 100.0;
        else
          on_target[c.locator] += chip;
      }
      EXPECT_EQ(static_cast<long long>(clicks), db.scalar("SELECT click_count FROM attempts" + where)) << id;
      EXPECT_EQ(on_target.size(), targets) << id;
      for (const auto& [target, amount] : on_target) EXPECT_DOUBLE_EQ(amount, per_target) << id << " " << target;
      EXPECT_DOUBLE_EQ(per_target * static_cast<double>(targets), total) << id;
      // Confirmed at the table's balance less the stake, settled with the replay's payout.
      const std::vector<std::string> confirmed =
          db.column("SELECT balance FROM audit_events" + where + " AND event_type = 'attempt_confirmed'");
      ASSERT_EQ(confirmed.size(), 1u) << id;
      EXPECT_DOUBLE_EQ(std::stod(confirmed[0]), balance - total) << id;
      const std::vector<std::string> payout = db.column("SELECT payout_amount FROM attempt_settlements" + where);
      ASSERT_EQ(payout.size(), 1u) << id;
      EXPECT_DOUBLE_EQ(std::stod(payout[0]), total + replay.per_bet_pnl[i]) << id;
      balance += replay.per_bet_pnl[i];
      // The ledger held the bet's stake while it was in flight, and only it.
      ASSERT_EQ(reservations[i].size(), 1u) << reservations[i].dump();
      EXPECT_DOUBLE_EQ(reservations[i].begin().value()["stake"].get<double>(), total);
      EXPECT_DOUBLE_EQ(std::stod(stakes[i]), total);
    }
    const json ledger = read_json(folder->app_dir / "data" / "daily_risk_ana.json");
    EXPECT_TRUE(ledger["pending"].empty()) << ledger.dump();
    EXPECT_EQ(ledger["settled"].size(), attempts.size());
    for (const json& pending : reservations)
      EXPECT_TRUE(ledger["settled"].contains(pending.begin().key())) << pending.dump();
    ASSERT_EQ(ledger["days"].size(), 1u);
    EXPECT_DOUBLE_EQ(ledger["days"].begin().value()["net"].get<double>(), replay.profit);
  }
  // A journal time ("2026-12-19T11:43:11.406292Z") on the casino's clock.
  double casino_seconds(const std::string& iso) const {
    std::tm tm{};
    double seconds = 0;
    std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%lfZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                &seconds);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const double wall = static_cast<double>(::timegm(&tm)) + seconds;
    return wall - wall_at_casino_zero;
  }

  std::vector<json> reservations;   // the ledger's pending reservations with each bet in flight
  std::vector<std::string> stakes;  // each bet's total stake, as journaled
  std::string confirmation;         // the text of the last "Apostas reais"
  test::FixtureCasino casino;
  // Wall-clock seconds when the casino's clock read 0.
  double wall_at_casino_zero =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - casino.now_seconds();
  test::PrivateDisplay x{"1600x1000x24"};
  std::unique_ptr<OneClickProgram> folder;
  std::unique_ptr<Program> kvaro;
};

TEST_F(OneClickProgramTest, ARealMissionFromComecarBetsOnTheTableUntilItsLimit) {
  ASSERT_NO_FATAL_FAILURE(open_table());
  first_round();
  ASSERT_TRUE(kvaro->wait_panel_msg("Mesa detectada ✓ — clique COMEÇAR.", 60s)) << why();
  // The driver and the browser that the program started hold none of its descriptors
  // (its collector's listening socket among them).
  EXPECT_EQ(test::inherited_descriptors(kvaro->pid(), folder->app_dir), std::vector<std::string>{});
  ASSERT_NO_FATAL_FAILURE(start("10", "15"));
  // The bankroll is the balance read from the table's footer.
  EXPECT_EQ(confirmation.substr(0, confirmation.find('\n')), "Banca: R$ 1.000,00 (lida da mesa).");
  const BacktestConfig cfg = mission_config(10, 15);
  const std::vector<int> numbers = seeded_numbers(cfg, 3, 60);
  ASSERT_FALSE(numbers.empty());
  const BacktestResult replay = run_backtest(numbers, cfg);
  ASSERT_NO_FATAL_FAILURE(play(numbers, cfg));
  ASSERT_TRUE(kvaro->wait_state("running=0", 30s)) << why();
  EXPECT_EQ(kvaro->numbers(), numbers);

  // The session record and the bankroll are the backtester's replay of the same numbers.
  const fs::path data = folder->app_dir / "data";
  const json sessions = read_json(data / "sessions_ana.json");
  ASSERT_TRUE(sessions.is_array() && sessions.size() == 1) << sessions.dump();
  const json& record = sessions.back();
  const json expected = replay.to_dict();
  EXPECT_EQ(record["spins"], expected["spins"]);
  EXPECT_EQ(record["bets_placed"], expected["bets"]);
  EXPECT_EQ(record["wins"], expected["wins"]);
  EXPECT_EQ(record["losses"], expected["losses"]);
  EXPECT_DOUBLE_EQ(record["profit"].get<double>(), replay.profit);
  EXPECT_DOUBLE_EQ(record["wagered"].get<double>(), replay.wagered);
  EXPECT_DOUBLE_EQ(record["peak_profit"].get<double>(), replay.peak_profit);
  EXPECT_DOUBLE_EQ(record["max_drawdown"].get<double>(), replay.max_drawdown);
  EXPECT_DOUBLE_EQ(record["ending_bankroll"].get<double>(), replay.final_bankroll);
  EXPECT_EQ(record["stop_reason"], expected["stop_reason"]);
  EXPECT_EQ(record["numbers_history"].get<std::vector<int>>(), numbers);
  EXPECT_DOUBLE_EQ(read_json(data / "users.json")["ana"]["bankroll"].get<double>(), replay.final_bankroll);
  ASSERT_NO_FATAL_FAILURE(check_books(replay));

  // A second mission, stopped by PARAR with its first bet in flight: the stop waits for
  // that round's result, which settles the bet, and no new bet goes out.
  ASSERT_NO_FATAL_FAILURE(start("", ""));
  EXPECT_EQ(confirmation.substr(0, confirmation.find('\n')),
            "Banca: " + brl(replay.final_bankroll) + " (lida da mesa).");
  ASSERT_NO_FATAL_FAILURE(play_until_a_bet(folder->app_dir, numbers.size()));
  ASSERT_EQ(kvaro->ask("raise"), "ok");
  ASSERT_TRUE(click_shown("stop"));
  ASSERT_TRUE(kvaro->wait_panel_msg("Parando… aguardando resultado da rodada", 20s)) << why();
  std::this_thread::sleep_for(1s);  // the stop does not end a round that is still open
  EXPECT_EQ(kvaro->ask("text one_click_msg"), "Parando… aguardando resultado da rodada");
  const std::size_t book = casino.bet_book().size();
  casino.close_bets(PROVIDER);
  casino.spin(PROVIDER);
  casino.result(PROVIDER, 36);
  ASSERT_TRUE(kvaro->wait_panel_msg("Parado. Nenhuma aposta nova será feita.", 30s)) << why();
  EXPECT_TRUE(kvaro->wait_state("running=0", 10s));
  casino.open_bets(PROVIDER);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(casino.bet_book().size(), book);
  test::RawDb db(test::db_file(folder->app_dir / "data" / "reduvuze_ved"));
  const std::string last =
      db.column("SELECT attempt_id FROM attempts ORDER BY admitted_at DESC, rowid DESC LIMIT 1")[0];
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempt_settlements WHERE attempt_id = '" + last + "'"), 1);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM attempt_settlements"), db.scalar("SELECT COUNT(*) FROM attempts"));
  EXPECT_TRUE(read_json(folder->app_dir / "data" / "daily_risk_ana.json")["pending"].empty());

  // COMEÇAR and PARAR with no bet in flight, which ends the mission at once and lets
  // its collector go, then COMEÇAR again in the same run: the collector listens again,
  // real bets go on, and the new mission reads the table's next number.
  ASSERT_NO_FATAL_FAILURE(start("", ""));
  ASSERT_EQ(kvaro->ask("raise"), "ok");
  ASSERT_TRUE(click_shown("stop"));
  ASSERT_TRUE(kvaro->wait_panel_msg("Parado. Nenhuma aposta nova será feita.", 30s)) << why();
  ASSERT_TRUE(kvaro->wait_state("running=0", 10s));
  ASSERT_NO_FATAL_FAILURE(start("", ""));
  const std::size_t read = kvaro->numbers().size();
  casino.close_bets(PROVIDER);
  casino.spin(PROVIDER);
  casino.result(PROVIDER, 36);
  EXPECT_TRUE(kvaro->wait_numbers(read + 1, 20s)) << why();
  EXPECT_EQ(file_tail(folder->output(), 1u << 20).find("não consegui ouvir"), std::string::npos);
}

// The program started again on the same data folder, after a close and after a kill:
// each run's browser runs that run's copy of the extension, whatever the browser's
// profile kept of an earlier run, so the table's frames reach the run's collector (with
// its new secret) and the table is detected.
TEST_F(OneClickProgramTest, EveryStartOfTheProgramHearsTheTableThroughItsOwnExtension) {
  for (const std::string end : {"closed", "killed", "last"}) {
    SCOPED_TRACE("this run then ends: " + end);
    ASSERT_NO_FATAL_FAILURE(open_table());
    first_round();
    ASSERT_TRUE(kvaro->wait_panel_msg("Mesa detectada ✓ — clique COMEÇAR.", 60s)) << why();
    if (end == "closed") {
      ASSERT_TRUE(kvaro->close_window(60s)) << why();
    } else if (end == "killed") {
      kvaro->kill9();
      // What the kill leaves behind: the browser is gone too, its profile as it was.
      test::kill_browsers_of(folder->root);
    }
    kvaro.reset();
  }
}

// A browser whose extension sends the session's collector nothing (here: none loaded)
// while the table is open: the panel says what the collector waits for, and COMEÇAR
// starts nothing.
TEST_F(OneClickProgramTest, ATableWhoseFramesNeverArriveStartsNoBet) {
  ASSERT_NO_FATAL_FAILURE(open_table({{"REDUVUZE_VED_LOAD_EXTENSION", "0"}}));
  first_round();
  const std::string waiting = "Aguardando a extensao Kvaro (carregue-a no Chrome e abra o cassino).";
  ASSERT_TRUE(kvaro->wait_panel_msg(waiting, 60s)) << why();
  ASSERT_EQ(kvaro->ask("raise"), "ok");
  ASSERT_TRUE(click_shown("start"));
  std::this_thread::sleep_for(3s);  // what a start would have opened by now: the limits or the question
  EXPECT_EQ(kvaro->ask_json("dialog").value("kind", ""), "none") << kvaro->ask("dialog");
  EXPECT_EQ(kvaro->ask("text one_click_msg"), waiting);
  EXPECT_TRUE(kvaro->wait_state("running=0", 1s));
  EXPECT_TRUE(casino.bet_book().empty());
}

}  // namespace
}  // namespace kvaro::testing
