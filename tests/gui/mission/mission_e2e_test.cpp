// The whole screen mission with the real program: a private X server with a window
// manager, the fixture table, a program folder with a calibration and templates made
// from the table and a seeded profile, the mission started and aborted through the
// window's own buttons (clicked through XTest), a run of bets to a stop-loss checked
// against the backtester's replay, and a kill -9 in the middle of a bet whose orphan
// reservation the next start recovers.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../fixtures/table/table_fixture.hpp"
#include "../../support/book_reconciliation.hpp"
#include "../../support/fixture_screen_setup.hpp"
#include "core/history/backtester.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "util/pytext.hpp"
#include "util/timefmt.hpp"

// X11's macros last: they break the headers above.
#include "../../support/kvaro_program.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t count_area(const std::vector<TableClick>& clicks, const std::string& area) {
  std::size_t n = 0;
  for (const auto& c : clicks) n += c.area == area ? 1 : 0;
  return n;
}

// Waits until the click log holds `count` clicks on `area`, and a little more for the
// rest of that bet's clicks.
std::vector<TableClick> wait_clicks(const std::string& path, const std::string& area, std::size_t count,
                                    std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  std::vector<TableClick> clicks;
  while (Clock::now() < end) {
    clicks = FixtureTable::read_clicks(path);
    if (count_area(clicks, area) >= count) break;
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(500ms);
  return FixtureTable::read_clicks(path);
}

// The program's output, line by line.
std::vector<std::string> output_lines(const fs::path& output) {
  std::ifstream f(output);
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);) lines.push_back(line);
  return lines;
}

// The last of the first `end` lines holding `text`.
std::optional<std::size_t> last_line_with(const std::vector<std::string>& lines, const std::string& text,
                                          std::size_t end) {
  for (std::size_t i = std::min(end, lines.size()); i-- > 0;)
    if (lines[i].find(text) != std::string::npos) return i;
  return std::nullopt;
}

// The time of day a log line of the program was written ("2026-01-01 12:34:56,789 - ..."),
// in seconds.
double logged_seconds(const std::string& line) {
  int h = 0, m = 0, sec = 0, ms = 0;
  if (std::sscanf(line.c_str(), "%*d-%*d-%*d %d:%d:%d,%d", &h, &m, &sec, &ms) != 4) return -1.0;
  return h * 3600.0 + m * 60.0 + sec + ms / 1000.0;
}

class MissionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kvaro-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root);
    app_dir = root / "programa";
    stage_program_folder(app_dir);
    clicks = (root / "cliques.txt").string();
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root);
  }
  // The program's output and log, for a failure's diagnosis.
  std::string program_output() {
    std::ifstream f(app_dir / "program-output.txt");
    std::stringstream s;
    s << f.rdbuf();
    std::string t = s.str();
    return t.size() > 6000 ? t.substr(t.size() - 6000) : t;
  }
  // The start's notice that a killed bet nothing proves was booked as a loss in every
  // book, answered as the user does.
  void dismiss_unproven_loss(Program& kvaro) {
    const nlohmann::json box = kvaro.wait_dialog("message", "Arquivos de dados com problema", std::chrono::seconds(60));
    ASSERT_TRUE(box.is_object()) << program_output();
    EXPECT_NE(box.value("text", "").find("ficou sem resultado comprovado"), std::string::npos) << box.dump();
    EXPECT_NE(box.value("text", "").find("foi lançada como perda na sessão, no perfil e no registro diário"),
              std::string::npos)
        << box.dump();
    ASSERT_TRUE(Program::click_place(box["buttons"]["ok"])) << box.dump();
  }

  fs::path root, app_dir;
  std::string clicks;
};

TEST_F(MissionEndToEnd, AScreenMissionBetsToItsStopLossAndAKilledMissionsReservationIsRecovered) {
  test::PrivateDisplay x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  ASSERT_TRUE(x.start_wm());
  FixtureTable table({"-geometry", "+640+360", "-clicks", clicks});
  ASSERT_TRUE(table.ready());
  FixtureScreenOptions options;
  options.bankroll = 100.0;
  const FixtureScreen screen = prepare_fixture_screen(table, app_dir, options);
  // Divu alone, on a run of three, R$ 5 a bet and R$ 10 to recover a loss, with the
  // 10 % stop-loss of R$ 100: a won bet, a lost one, then its lost recovery (R$ 10,
  // admitted exactly at the stop-loss budget) end the mission at -R$ 10.
  play_divu_alone(screen.data_dir);
  const fs::path ledger_path = DataManager(screen.data_dir).ledger_file("ana");
  // Three reds (one and two digits): a bet on black, won by 2; three reds again: a bet on
  // black lost to 16, its recovery lost to 23. The calibration's change thresholds are the
  // defaults: pockets of one colour in a row differ only in their digits.
  const std::vector<int> shown{1, 12, 5, 2, 3, 7, 9, 16, 23};
  // After which shown number a bet follows, and how many chips it puts on black.
  const std::map<std::size_t, std::size_t> bet_chips{{2, 1}, {6, 1}, {7, 2}};

  const fs::path output = app_dir / "program-output.txt";
  // What the first mission played, as its window shows it.
  std::vector<int> played;
  std::string first_day, second_day;

  // ---- 1. A mission to its stop-loss, started with the window's own buttons.
  {
    ASSERT_EQ(table.command("show 0"), "ok show");
    Program kvaro(app_dir, root / "controle-1", SCREEN_USER);
    ASSERT_TRUE(kvaro.started());
    ASSERT_TRUE(kvaro.open_sheet()) << program_output();
    ASSERT_TRUE(kvaro.set_checked("chromium_observation_chk", false));  // a screen mission, not an observation
    const std::size_t before = kvaro.numbers().size();
    ASSERT_TRUE(kvaro.click("start_btn")) << kvaro.ask("where start_btn");
    ASSERT_TRUE(kvaro.wait_state("running=1", 30s)) << kvaro.ask("log") << program_output();
    first_day = Date::today_local().isoformat();  // every booking goes to the day a mission started
    const auto started = Clock::now();
    ASSERT_TRUE(kvaro.startup_looked(output, 1)) << program_output();

    std::size_t chips_seen = 0;
    // A number the dealer shows during the post-bet cooldown is read once it is over.
    bool after_bet = false;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      ASSERT_EQ(table.command("show " + std::to_string(shown[i])), "ok show");
      ASSERT_TRUE(kvaro.wait_number(shown[i], before, after_bet ? 45s : 20s)) << "número " << shown[i] << " não lido\n"
                                                                              << kvaro.ask("log");
      after_bet = false;
      if (const auto bet = bet_chips.find(i); bet != bet_chips.end()) {
        // A bet follows (R$ 5 chips on black), then the post-bet cooldown.
        after_bet = true;
        chips_seen += bet->second;
        const auto c = wait_clicks(clicks, "black", chips_seen, 20s);
        ASSERT_EQ(count_area(c, "black"), chips_seen) << kvaro.ask("log");
        if (i == 2) {
          // With the first bet on the table: the one-click guide speaks of the browser
          // alone, and the day's loss shown is the ledger's (its stake counted as lost).
          EXPECT_NE(kvaro.ask("text one_click_msg"), "Missão ativa com apostas reais OFF. Clique PARAR.");
          const LedgerMaps maps = read_ledger(ledger_path);
          ASSERT_EQ(maps.pending.size(), 1u);
          const std::string shown_loss = "Perda do dia " + brl(maps.pending.begin()->second.stake);
          EXPECT_TRUE(kvaro.wait_text("day_loss_lbl", shown_loss, 10s)) << kvaro.ask("text day_loss_lbl");
        }
      }
    }
    ASSERT_TRUE(kvaro.wait_state("armed=0", 30s)) << kvaro.ask("log");
    const std::string log = kvaro.ask("log");
    EXPECT_NE(log.find("🛑 Missão encerrada: STOP_LOSS"), std::string::npos) << log;
    EXPECT_NE(log.find("🚀 Missão iniciada!"), std::string::npos);
    EXPECT_NE(kvaro.ask("state").find("status=● EM ESPERA"), std::string::npos);
    EXPECT_LT(Clock::now() - started, 150s);
    // After the mission, the ledger's day: the stop-loss's R$ 10, once the window has
    // drawn the mission's end.
    EXPECT_TRUE(kvaro.wait_text("day_loss_lbl", "Perda do dia " + brl(10.0), 10s)) << kvaro.ask("text day_loss_lbl");

    // Every shown number once, in order; the number already on the table at the start
    // is never played.
    played = kvaro.numbers_since(before);
    ASSERT_EQ(played, shown);
    // Each bet: the table cleared, the R$ 5 chip taken, then its chips on black; nothing else.
    const auto c = FixtureTable::read_clicks(clicks);
    std::vector<std::string> areas;
    for (const auto& k : c) areas.push_back(k.area);
    EXPECT_EQ(areas, (std::vector<std::string>{"clear", "chip:5", "black", "clear", "chip:5", "black", "clear",
                                               "chip:5", "black", "black"}));
    for (std::size_t i = 1; i < c.size(); ++i) {
      EXPECT_LE(c[i - 1].ms, c[i].ms);
      EXPECT_EQ(c[i].order, c[i - 1].order + 1);
    }
  }
  // The records match a replay of the same numbers.
  BacktestConfig config;
  config.bankroll = 100.0;
  config.active = {"divu"};
  config.divu_consecutive = 3;
  config.divu_base_unit = 5.0;
  // The replay notices the stop-loss when it takes the number after the last bet's
  // result, where the live loop notices it at once: one more number, never played.
  std::vector<int> replayed = played;
  replayed.push_back(0);
  const BacktestResult replay = run_backtest(replayed, config);
  ASSERT_EQ(replay.stop_reason, "STOP_LOSS");
  ASSERT_EQ(replay.bets, 3);
  ASSERT_EQ(replay.wins, 1);
  {
    DataManager dm(screen.data_dir);
    ASSERT_TRUE(dm.activate_profile("ana", false).first);
    EXPECT_DOUBLE_EQ(dm.get_current_user()->bankroll, replay.final_bankroll);
    const auto sessions = dm.sessions_cache();
    ASSERT_EQ(sessions.size(), 1u);
    const SessionRecord& s = sessions[0];
    EXPECT_EQ(s.stop_reason, "STOP_LOSS");
    EXPECT_EQ(s.bets_placed, replay.bets);
    EXPECT_EQ(s.wins, replay.wins);
    EXPECT_EQ(s.losses, replay.losses);
    EXPECT_DOUBLE_EQ(s.wagered, replay.wagered);
    EXPECT_DOUBLE_EQ(s.profit, replay.profit);
    EXPECT_DOUBLE_EQ(s.ending_bankroll, replay.final_bankroll);
    EXPECT_EQ(s.numbers_history, std::vector<std::int64_t>(played.begin(), played.end()));
    dm.clear_active_profile();
  }
  {
    // The ledger reserved each clicked stake and settled every one.
    const LedgerMaps maps = read_ledger(ledger_path);
    EXPECT_EQ(maps.pending.size(), 0u);
    EXPECT_EQ(maps.settled.size(), static_cast<std::size_t>(replay.bets));
    ASSERT_NE(maps.days.find(first_day), nullptr);
    EXPECT_DOUBLE_EQ(*maps.days.find(first_day), replay.profit);
  }

  // ---- 2. A mission killed right after a bet's clicks: every file stays readable.
  const std::vector<int> second{3, 21, 9};
  {
    ASSERT_EQ(table.command("show 0"), "ok show");
    Program kvaro(app_dir, root / "controle-2", SCREEN_USER);
    ASSERT_TRUE(kvaro.started());
    ASSERT_TRUE(kvaro.open_sheet()) << program_output();
    ASSERT_TRUE(kvaro.set_checked("chromium_observation_chk", false));  // a screen mission, not an observation
    const std::size_t before = kvaro.numbers().size();
    ASSERT_TRUE(kvaro.click("start_btn"));
    ASSERT_TRUE(kvaro.wait_state("running=1", 30s)) << kvaro.ask("log");
    second_day = Date::today_local().isoformat();
    ASSERT_TRUE(kvaro.startup_looked(output, 2)) << program_output();
    for (std::size_t i = 0; i < second.size(); ++i) {
      ASSERT_EQ(table.command("show " + std::to_string(second[i])), "ok show");
      ASSERT_TRUE(kvaro.wait_number(second[i], before, 20s)) << kvaro.ask("log");
    }
    ASSERT_EQ(count_area(wait_clicks(clicks, "black", 5, 20s), "black"), 5u) << kvaro.ask("log");
    EXPECT_EQ(kvaro.numbers_since(before), second);
    std::this_thread::sleep_for(300ms);  // the confirmation after the clicks
    kvaro.kill9();
  }
  {
    const LedgerMaps maps = read_ledger(ledger_path);
    ASSERT_EQ(maps.pending.size(), 1u);
    EXPECT_DOUBLE_EQ(maps.pending.begin()->second.stake, 5.0);
    DataManager dm(screen.data_dir);
    EXPECT_FALSE(dm.users_load_error());
    ASSERT_TRUE(dm.activate_profile("ana", false).first);
    // The sessions file still reads. The killed mission's open record is not in it: the
    // profile store writes a session record when the session ends (reported).
    EXPECT_GE(dm.sessions_cache().size(), 1u);
    RecordProperty("killed_mission_sessions_on_disk", static_cast<int>(dm.sessions_cache().size()));
    dm.clear_active_profile();
  }

  // ---- 3. The next start recovers the orphan reservation; ABORTAR ends the mission.
  {
    Program kvaro(app_dir, root / "controle-3", SCREEN_USER);
    ASSERT_TRUE(kvaro.started());
    // The orphan's stake, which nothing proves, is told booked as a loss.
    ASSERT_NO_FATAL_FAILURE(dismiss_unproven_loss(kvaro));
    ASSERT_TRUE(kvaro.open_sheet()) << program_output();
    ASSERT_TRUE(kvaro.set_checked("chromium_observation_chk", false));  // a screen mission, not an observation
    ASSERT_TRUE(kvaro.click("start_btn"));
    ASSERT_TRUE(kvaro.wait_state("running=1", 30s)) << kvaro.ask("log");
    {
      const LedgerMaps maps = read_ledger(ledger_path);
      EXPECT_EQ(maps.pending.size(), 0u);
      EXPECT_EQ(maps.converted.size(), 1u);  // booked as the day's loss
      // The orphan's stake is a loss of the day its mission started.
      ASSERT_NE(maps.days.find(first_day), nullptr);
      ASSERT_NE(maps.days.find(second_day), nullptr);
      if (second_day == first_day) {
        EXPECT_DOUBLE_EQ(*maps.days.find(first_day), replay.profit - 5.0);
      } else {
        EXPECT_DOUBLE_EQ(*maps.days.find(first_day), replay.profit);
        EXPECT_DOUBLE_EQ(*maps.days.find(second_day), -5.0);
      }
    }
    ASSERT_TRUE(kvaro.startup_looked(output, 3)) << program_output();
    // The window is minimised while the mission runs: the user brings it back first.
    ASSERT_EQ(kvaro.ask("raise"), "ok");
    ASSERT_EQ(kvaro.ask("sheet"), "ok");
    const auto asked = Clock::now();
    ASSERT_TRUE(kvaro.click("stop_btn")) << kvaro.ask("where stop_btn");
    // No bet in flight: the stop is immediate, but a screen read under way finishes
    // first (the restored window covers the table, so that read may be a slow one).
    ASSERT_TRUE(kvaro.wait_state("armed=0", 30s)) << kvaro.ask("log");
    const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    RecordProperty("abort_to_mission_end_ms", static_cast<int>(stop_ms));
    std::cout << "ABORTAR -> fim da missão: " << stop_ms << " ms\n";
    EXPECT_LT(stop_ms, 15000);
    EXPECT_NE(kvaro.ask("log").find("🛑 Missão encerrada: manual"), std::string::npos);
  }
}

// A screen bet's faults with the real program, one program folder walking the cells in
// turn: the program killed (by the fixture table, as it logs the click) after the bet's
// reservation and before its chips (at the clear click), between its chip and its target,
// at its target click (its number never read), and once its result is in the books;
// then ABORTAR and PARAR with a bet on the table. A screen bet has no journal: after
// each cell the daily ledger, the session records and the profile agree, the table's
// clicks are the bets the books hold, and a bet nothing proves is a loss in every book,
// told.
TEST_F(MissionEndToEnd, AScreenBetsFaultsLeaveTheLedgerTheRecordsAndTheProfileEqual) {
  test::PrivateDisplay x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  ASSERT_TRUE(x.start_wm());
  FixtureTable table({"-geometry", "+640+360", "-clicks", clicks});
  ASSERT_TRUE(table.ready());
  FixtureScreenOptions options;
  options.bankroll = 1000.0;
  const FixtureScreen screen = prepare_fixture_screen(table, app_dir, options);
  play_divu_alone(screen.data_dir);
  const fs::path data = screen.data_dir;
  const fs::path output = app_dir / "program-output.txt";
  std::unique_ptr<Program> kvaro;
  int starts = 0;
  // The books so far: settled bets, their net, and those of them booked without proof.
  std::int64_t bets = 0;
  double net = 0.0;
  std::size_t unproven = 0;
  const auto why = [&] { return (kvaro ? kvaro->ask("log") : std::string()) + "\n" + program_output(); };
  // The program started (again) and a mission begun with INICIAR; `lost`: the start books
  // a killed bet nothing proves, and tells it.
  const auto start_mission = [&](bool new_program, bool lost = false) {
    ASSERT_EQ(table.command("show 0"), "ok show");
    if (new_program) {
      kvaro = std::make_unique<Program>(app_dir, root / ("controle-" + std::to_string(starts + 1)), SCREEN_USER);
      ASSERT_TRUE(kvaro->started());
      if (lost) ASSERT_NO_FATAL_FAILURE(dismiss_unproven_loss(*kvaro));
      ASSERT_TRUE(kvaro->open_sheet()) << program_output();
      ASSERT_TRUE(kvaro->set_checked("chromium_observation_chk", false));  // a screen mission, not an observation
    }
    ASSERT_TRUE(kvaro->click("start_btn")) << kvaro->ask("where start_btn");
    ASSERT_TRUE(kvaro->wait_state("running=1", 30s)) << why();
    ASSERT_TRUE(kvaro->startup_looked(output, ++starts)) << why();
  };
  // Three reds, each read before the next: a R$ 5 bet on black follows the last one.
  const auto three_reds = [&](const std::function<void()>& before_last) {
    const std::size_t seen = kvaro->numbers().size();
    const int reds[] = {1, 12, 5};
    for (std::size_t i = 0; i < 3; ++i) {
      if (i == 2 && before_last) before_last();
      ASSERT_EQ(table.command("show " + std::to_string(reds[i])), "ok show");
      if (i < 2) ASSERT_TRUE(kvaro->wait_number(reds[i], seen, 20s)) << why();
    }
  };
  const auto wait_killed = [&] {
    ASSERT_TRUE(kvaro->wait_exit(20s).has_value()) << "a mesa não encerrou o programa\n" << program_output();
    kvaro.reset();
  };
  const auto areas_since = [&](std::size_t from) {
    std::vector<std::string> out;
    const auto c = FixtureTable::read_clicks(clicks);
    for (std::size_t i = from; i < c.size(); ++i) out.push_back(c[i].area);
    return out;
  };
  // The table ends the program when it takes the click `until` ends with. The program's
  // next clicks may already be on their way then (a busy machine delays the table, not
  // the program), so the clicks that follow are the bet's own rest; a target among them
  // means the table took the bet all the same.
  std::size_t late_targets = 0;
  const auto expect_killed_after = [&](const std::vector<std::string>& got, const std::vector<std::string>& until) {
    ASSERT_GE(got.size(), until.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(until.size())), until);
    const std::vector<std::string> rest{"clear", "chip:5", "black"};
    for (std::size_t i = until.size(); i < got.size(); ++i) {
      EXPECT_TRUE(i < rest.size() && got[i] == rest[i]) << got[i];
      if (got[i] == "black") ++late_targets;
    }
  };
  const auto stake_reserved = [&] {
    const LedgerMaps maps = read_ledger(data / "daily_risk_ana.json");
    return maps.pending.size() == 1 ? maps.pending.begin()->second.stake : -1.0;
  };
  // The restart's recovery of a killed bet nothing proves: lost in every book, told.
  const auto expect_unproven_loss = [&](double stake, const std::string& cell) {
    bets += 1;
    net -= stake;
    unproven += 1;
    const Books b = read_books(data, "ana");
    expect_books_settled(b, bets, net, cell, nullptr, unproven);
    EXPECT_EQ(std::count(b.stop_reasons.begin(), b.stop_reasons.end(), "process_restarted"),
              static_cast<std::ptrdiff_t>(unproven))
        << cell;
    EXPECT_NE(file_tail(output, 1 << 24).find("Aposta liquidada após reinício lançada na sessão"), std::string::npos)
        << cell;
  };

  // ---- 1. Killed after the reservation, before any chip: at the clear click.
  std::size_t from = FixtureTable::read_clicks(clicks).size();
  ASSERT_NO_FATAL_FAILURE(start_mission(true));
  ASSERT_NO_FATAL_FAILURE(three_reds([&] { table.command("killon clear " + std::to_string(kvaro->pid())); }));
  ASSERT_NO_FATAL_FAILURE(wait_killed());
  expect_killed_after(areas_since(from), {"clear"});
  double stake = stake_reserved();
  ASSERT_EQ(stake, 5.0);

  // ---- 2. The next start books it; killed between the chip and its target.
  ASSERT_NO_FATAL_FAILURE(start_mission(true, true));
  expect_unproven_loss(stake, "reservada, antes das fichas");
  from = FixtureTable::read_clicks(clicks).size();
  ASSERT_NO_FATAL_FAILURE(three_reds([&] { table.command("killon chip:5 " + std::to_string(kvaro->pid())); }));
  ASSERT_NO_FATAL_FAILURE(wait_killed());
  expect_killed_after(areas_since(from), {"clear", "chip:5"});
  stake = stake_reserved();
  ASSERT_GT(stake, 0.0);

  // ---- 3. Killed at its target click: the table took the bet, its number is never read.
  ASSERT_NO_FATAL_FAILURE(start_mission(true, true));
  expect_unproven_loss(stake, "entre a ficha e o alvo");
  from = FixtureTable::read_clicks(clicks).size();
  ASSERT_NO_FATAL_FAILURE(three_reds([&] { table.command("killon black " + std::to_string(kvaro->pid())); }));
  ASSERT_NO_FATAL_FAILURE(wait_killed());
  {
    const std::vector<std::string> a = areas_since(from);
    ASSERT_GE(a.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 3),
              (std::vector<std::string>{"clear", "chip:5", "black"}));
  }
  stake = stake_reserved();
  ASSERT_GT(stake, 0.0);

  // ---- 4. Killed once its result (a black: won) is in the books.
  ASSERT_NO_FATAL_FAILURE(start_mission(true, true));
  expect_unproven_loss(stake, "após os cliques, antes do número");
  from = FixtureTable::read_clicks(clicks).size();
  ASSERT_NO_FATAL_FAILURE(three_reds({}));
  {
    const auto c = wait_clicks(clicks, "black", count_area(FixtureTable::read_clicks(clicks), "black") + 1, 20s);
    stake = 5.0 * static_cast<double>(count_area(
                      std::vector<TableClick>(c.begin() + static_cast<std::ptrdiff_t>(from), c.end()), "black"));
    ASSERT_GT(stake, 0.0) << why();
    ASSERT_EQ(stake_reserved(), stake);
  }
  // The dealer's next number, read once the post-bet cooldown is over.
  ASSERT_EQ(table.command("show 2"), "ok show");
  bool booked = false;
  for (const auto end = Clock::now() + 50s; !booked && Clock::now() < end;) {
    const nlohmann::json sessions = read_json_file(data / "sessions_ana.json");
    for (const auto& r : sessions.is_array() ? sessions : nlohmann::json::array())
      booked = booked || (r.value("stop_reason", "") == "in_progress" && r.value("bets_placed", 0) >= 1);
    if (!booked) std::this_thread::sleep_for(2ms);
  }
  kvaro->kill9();
  kvaro.reset();
  ASSERT_TRUE(booked) << program_output();
  bets += 1;
  net += stake;

  // ---- 5. ABORTAR with a bet on the table: lost in every book, told.
  ASSERT_NO_FATAL_FAILURE(start_mission(true));
  {
    const Books b = read_books(data, "ana");
    expect_books_settled(b, bets, net, "após o resultado nos livros", nullptr, unproven);
  }
  from = FixtureTable::read_clicks(clicks).size();
  ASSERT_NO_FATAL_FAILURE(three_reds({}));
  {
    const auto c = wait_clicks(clicks, "black", count_area(FixtureTable::read_clicks(clicks), "black") + 1, 20s);
    stake = 5.0 * static_cast<double>(count_area(
                      std::vector<TableClick>(c.begin() + static_cast<std::ptrdiff_t>(from), c.end()), "black"));
    ASSERT_GT(stake, 0.0) << why();
  }
  ASSERT_EQ(kvaro->ask("raise"), "ok");
  ASSERT_EQ(kvaro->ask("sheet"), "ok");
  ASSERT_TRUE(kvaro->click("stop_btn")) << kvaro->ask("where stop_btn");
  ASSERT_TRUE(kvaro->wait_state("armed=0", 30s)) << why();
  EXPECT_NE(kvaro->ask("log").find("na mesa ao encerrar a missão: o resultado não foi lido"), std::string::npos)
      << why();
  bets += 1;
  net -= stake;
  {
    Books b;
    for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
      b = read_books(data, "ana");
      if (b.profile_bets == bets) break;
    }
    expect_books_settled(b, bets, net, "ABORTAR com aposta na mesa", nullptr, unproven);
    EXPECT_EQ(b.stop_reasons.back(), "manual");
  }

  // ---- 6. PARAR with a bet on the table: the mission waits for its number (a black).
  // Started at once after ABORTAR: it reads the table at once, not once the last bet's
  // post-bet cooldown is over.
  ASSERT_NO_FATAL_FAILURE(start_mission(false));
  from = FixtureTable::read_clicks(clicks).size();
  ASSERT_NO_FATAL_FAILURE(three_reds({}));
  {
    const std::vector<std::string> lines = output_lines(output);
    const auto looked = last_line_with(lines, "Startup: número 0 já na tela", lines.size());
    ASSERT_TRUE(looked) << why();
    const auto cooled = last_line_with(lines, "Cooldown pós-aposta ativado", *looked);
    std::optional<std::size_t> first;
    for (std::size_t i = *looked; i < lines.size() && !first; ++i)
      if (lines[i].find("Novo resultado detectado: 1 ") != std::string::npos) first = i;
    ASSERT_TRUE(cooled && first) << why();
    const double cooldown_end = logged_seconds(lines[*cooled]) + 20.0;
    const double read_after_look = logged_seconds(lines[*first]) - logged_seconds(lines[*looked]);
    RecordProperty("first_read_after_look_ms", static_cast<int>(read_after_look * 1000));
    // A look after the old cooldown's end could not tell it apart.
    if (logged_seconds(lines[*looked]) + 1.0 < cooldown_end)
      EXPECT_LT(logged_seconds(lines[*first]), cooldown_end) << why();
  }
  {
    const auto c = wait_clicks(clicks, "black", count_area(FixtureTable::read_clicks(clicks), "black") + 1, 20s);
    stake = 5.0 * static_cast<double>(count_area(
                      std::vector<TableClick>(c.begin() + static_cast<std::ptrdiff_t>(from), c.end()), "black"));
    ASSERT_GT(stake, 0.0) << why();
  }
  ASSERT_EQ(kvaro->ask("raise"), "ok");
  // The settings sheet (INICIAR, ABORTAR) covers the window: closed first (the click on
  // PARAR lands once it is gone).
  ASSERT_TRUE(kvaro->click("close_sheet_btn")) << kvaro->ask("where close_sheet_btn");
  ASSERT_EQ(kvaro->ask_json("panel").value("stop", ""), "normal") << why();
  // PARAR where the window shows it: in the compact view while that view is shown.
  const std::string parar = (kvaro->ask("view") == "compact" ? "compact_" : "one_click_") + std::string("stop_btn");
  ASSERT_TRUE(kvaro->click(parar)) << kvaro->ask("where " + parar);
  bool waiting = false;
  for (const auto end = Clock::now() + 10s; !waiting && Clock::now() < end; std::this_thread::sleep_for(100ms))
    waiting = kvaro->ask_json("panel").value("msg", "") == "Parando… aguardando resultado da rodada";
  ASSERT_TRUE(waiting) << kvaro->ask("view") << " " << kvaro->ask("where " + parar) << "\n" << why();
  // Out of the table's way again, as the mission's start leaves it (iconified).
  const std::optional<ClientWindow> main_window = find_client_window("tk");
  ASSERT_TRUE(main_window.has_value());
  send_client_message(main_window->id, "WM_CHANGE_STATE", 3, true);
  // The dealer's next number, read once the post-bet cooldown is over.
  ASSERT_EQ(table.command("show 2"), "ok show");
  ASSERT_TRUE(kvaro->wait_state("armed=0", 50s)) << why();
  bets += 1;
  net += stake;
  {
    Books b;
    for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
      b = read_books(data, "ana");
      if (b.profile_bets == bets) break;
    }
    expect_books_settled(b, bets, net, "PARAR com aposta na mesa", nullptr, unproven);
    EXPECT_EQ(b.stop_reasons.back(), "manual");
  }
  // The table took a bet (a target click) in every cell but the first two, and in those
  // where a target was already on its way when it ended the program.
  std::size_t taken = 0;
  {
    const auto c = FixtureTable::read_clicks(clicks);
    for (std::size_t i = 0; i < c.size(); ++i)
      if (c[i].area == "black" && (i == 0 || c[i - 1].area != "black")) ++taken;
  }
  EXPECT_EQ(taken, static_cast<std::size_t>(bets) - 2 + late_targets);
}

// The window closed by the window manager while a screen mission runs: the program ends
// with status 0 and no X error, and the mission's session record is saved.
TEST_F(MissionEndToEnd, ClosingTheWindowDuringAMissionEndsCleanlyWithItsRecordSaved) {
  test::PrivateDisplay x("1280x800x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  ASSERT_TRUE(x.start_wm());
  FixtureTable table({"-geometry", "+640+360", "-clicks", clicks});
  ASSERT_TRUE(table.ready());
  const FixtureScreen screen = prepare_fixture_screen(table, app_dir, FixtureScreenOptions{});
  ASSERT_EQ(table.command("show 0"), "ok show");
  Program kvaro(app_dir, root / "controle-fechar", SCREEN_USER);
  ASSERT_TRUE(kvaro.started());
  ASSERT_TRUE(kvaro.open_sheet()) << program_output();
  ASSERT_TRUE(kvaro.set_checked("chromium_observation_chk", false));  // a screen mission, not an observation
  ASSERT_TRUE(kvaro.click("start_btn"));
  ASSERT_TRUE(kvaro.wait_state("running=1", 30s)) << kvaro.ask("log");
  const std::size_t before = kvaro.numbers().size();
  ASSERT_EQ(table.command("show 7"), "ok show");
  ASSERT_TRUE(kvaro.wait_numbers(before + 1, 20s)) << kvaro.ask("log");
  // The close button's request, through the window manager (as `wmctrl -c` asks it).
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  unsigned long win = 0;
  {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False, XA_WINDOW,
                       &type, &format, &count, &after, &data);
    for (unsigned long i = 0; data && i < count && !win; ++i) {
      const unsigned long id = reinterpret_cast<unsigned long*>(data)[i];
      char* name = nullptr;
      if (XFetchName(d, id, &name) && name) {
        if (std::string(name).find("Kvaro v") != std::string::npos) win = id;
        XFree(name);
      }
    }
    if (data) XFree(data);
  }
  ASSERT_NE(win, 0u);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = win;
  e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[1] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XCloseDisplay(d);
  int status = -1;
  bool ended = false;
  for (const auto end = Clock::now() + 20s; Clock::now() < end && !ended;) {
    ended = ::waitpid(kvaro.pid(), &status, WNOHANG) == kvaro.pid();
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ended) << program_output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program_output();
  EXPECT_EQ(program_output().find("X Error"), std::string::npos) << program_output();
  DataManager dm(screen.data_dir);
  ASSERT_TRUE(dm.activate_profile("ana", false).first);  // the profile's lock was released
  ASSERT_EQ(dm.sessions_cache().size(), 1u);
  EXPECT_FALSE(dm.sessions_cache()[0].stop_reason.empty());
  EXPECT_EQ(read_ledger(DataManager(screen.data_dir).ledger_file("ana")).pending.size(), 0u);
  dm.clear_active_profile();
}
}  // namespace
}  // namespace kvaro::testing
