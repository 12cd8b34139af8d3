// A screen mission on a screen that was never calibrated, with the real program: the
// table's fingerprint was authored at one place and scale, the table now shows at
// another; INICIAR (clicked through XTest) minimises the window, calibrates from one
// grab, writes the calibration file and starts the mission, whose first bet lands on
// the right areas of the table and whose money matches the backtester's replay and
// the daily ledger. And the same start with OpenCV's feature module hidden from the
// loader: the automatic calibration is unavailable and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../support/autocal_fixture_setup.hpp"
#include "core/history/backtester.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/platform/platform.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/strategy_tuning.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"
#include "util/timefmt.hpp"

// Xlib last: its macros break the headers above.
#include "../../../support/kvaro_program.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> areas_clicked(const std::string& log) {
  std::vector<std::string> out;
  for (const TableClick& c : FixtureTable::read_clicks(log)) out.push_back(c.area);
  return out;
}

// Whether the program's main window (its title names "Kvaro v<version>") is minimised.
bool program_window_minimized() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool minimized = false;
  for (const DesktopWindow& w : platform().list_windows()) {
    char* name = nullptr;
    if (XFetchName(d, static_cast<::Window>(w.id), &name) && name) {
      minimized = minimized || (std::string(name).find("Kvaro v") != std::string::npos && w.minimized);

      XFree(name);
    }
  }
  XCloseDisplay(d);
  return minimized;
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A program folder in `root` (emptied first) with one table fingerprint: the classic
// table authored at scale 1.0, at (260, 180).
fs::path staged_with_fingerprint(const fs::path& root) {
  fs::remove_all(root);
  const fs::path app_dir = root / "programa";
  stage_program_folder(app_dir);
  author_theme_fingerprint("classic", root / "autoria", app_dir / "config" / "fingerprints");
  return app_dir;
}

// The preparation of a user who never calibrated this screen: the templates stay, the
// positions go, and `kept`'s settings (which the automatic calibration must keep) are
// saved with the table's window as the casino window.
FixtureScreen uncalibrated_screen(FixtureTable& table, const fs::path& app_dir, const FixtureScreenOptions& options,
                                  CalibrationConfig kept) {
  const FixtureScreen screen = prepare_fixture_screen(table, app_dir, options);
  kept.require_active_window = false;
  kept.target_window_title = options.window_title;
  kept.is_calibrated = false;
  ScreenCapture reader(fixture_reader_setup(app_dir));
  reader.set_config(kept);
  if (!reader.save_config()) throw std::runtime_error("calibração em branco não gravada");
  fs::remove(screen.calibration_file.string() + ".bak");
  return screen;
}

TEST(AutocalMission, INICIAROnAnUncalibratedScreenCalibratesAndTheMissionBetsWhereTheTableIs) {
  test::PrivateDisplay x("1920x1080x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  ASSERT_TRUE(x.start_wm());
  const fs::path root = fs::temp_directory_path() / ("kvaro-autocal-e2e-" + std::to_string(::getpid()));
  const fs::path app_dir = staged_with_fingerprint(root);
  const std::string clicks = (root / "cliques.txt").string();

  // The table the mission plays: larger, elsewhere.
  FixtureTable table({"-scale", "1.25", "-geometry", "+900+420", "-clicks", clicks});
  ASSERT_TRUE(table.ready());
  FixtureScreenOptions options;
  options.bankroll = 100.0;
  CalibrationConfig kept;
  kept.roi_change_threshold = 0.01;  // pockets of one colour differ only in digits
  kept.roi_prev_change_threshold = 0.01;
  kept.auto_collect_templates = false;
  const FixtureScreen screen = uncalibrated_screen(table, app_dir, options, kept);
  {
    // Divu alone on a run of three, R$ 5 a bet.
    UserSettingsFile settings(screen.data_dir);
    auto values = strategy_tuning::defaults();
    values["divu_consecutive"] = 3;
    values["divu_base_unit"] = 5.0;
    strategy_tuning::save_fields(settings, "ana", values);
    strategy_tuning::save_active(settings, "ana", {"divu"});
  }
  const fs::path ledger_path = DataManager(screen.data_dir).ledger_file("ana");
  const fs::path output = app_dir / "program-output.txt";

  std::vector<int> played;
  std::string day;
  {
    ASSERT_EQ(table.command("show 0"), "ok show");
    Program kvaro(app_dir, root / "controle", SCREEN_USER);
    ASSERT_TRUE(kvaro.started());
    ASSERT_TRUE(kvaro.open_sheet());
    ASSERT_TRUE(kvaro.set_checked("chromium_observation_chk", false));  // a screen mission, not an observation
    const std::size_t before = kvaro.numbers().size();
    const auto pressed = Clock::now();
    ASSERT_TRUE(kvaro.click("start_btn"));
    // The window goes away for the grab.
    EXPECT_TRUE(wait_for([] { return program_window_minimized(); }, 10s));
    ASSERT_TRUE(kvaro.wait_state("running=1", 20s)) << kvaro.ask("log");
    day = Date::today_local().isoformat();
    const std::string log = kvaro.ask("log");
    EXPECT_NE(log.find("🔍 Detectando mesa automaticamente..."), std::string::npos) << log;
    EXPECT_NE(log.find("✅ Mesa detectada: Mesa classic — calibrada automaticamente"), std::string::npos) << log;
    std::cout << "INICIAR -> missão: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed).count() << " ms\n";

    // The file now holds the table where it is, and the user's settings.
    const auto written = CalibrationConfig::from_dict(py_json_loads(read_file(screen.calibration_file)));
    EXPECT_TRUE(written.is_calibrated);
    EXPECT_NEAR(written.black_position.x, table.points().at("black").x, 2);
    EXPECT_NEAR(written.black_position.y, table.points().at("black").y, 2);
    EXPECT_NEAR(written.roi_result.x, table.result().x, 2);
    EXPECT_EQ(written.target_window_title, options.window_title);
    EXPECT_DOUBLE_EQ(written.roi_change_threshold, 0.01);
    EXPECT_FALSE(written.require_active_window);

    // Three reds, a bet on black, and black wins.
    ASSERT_TRUE(kvaro.startup_looked(output, 1));
    const std::vector<int> shown{1, 12, 5, 2};
    for (std::size_t i = 0; i < shown.size(); ++i) {
      ASSERT_EQ(table.command("show " + std::to_string(shown[i])), "ok show");
      // The number after the bet is read once the post-bet cooldown is over.
      ASSERT_TRUE(kvaro.wait_number(shown[i], before, i == 3 ? 45s : 20s)) << "número " << shown[i] << " não lido\n"
                                                                           << kvaro.ask("log");
      if (i == 2) ASSERT_TRUE(wait_for([&] { return areas_clicked(clicks).size() >= 3; }, 20s)) << kvaro.ask("log");
    }
    // The first bet: the table cleared, the R$ 5 chip taken, one chip on black.
    EXPECT_EQ(areas_clicked(clicks), (std::vector<std::string>{"clear", "chip:5", "black"}));
    // What the mission played, as its window shows it: the shown numbers, once each.
    played = kvaro.numbers_since(before);
    ASSERT_EQ(played, shown);

    // ABORTAR ends the mission.
    ASSERT_EQ(kvaro.ask("raise"), "ok");
    ASSERT_EQ(kvaro.ask("sheet"), "ok");
    ASSERT_TRUE(kvaro.click("stop_btn"));
    ASSERT_TRUE(kvaro.wait_state("armed=0", 30s)) << kvaro.ask("log");
  }

  BacktestConfig config;
  config.bankroll = 100.0;
  config.active = {"divu"};
  config.divu_consecutive = 3;
  config.divu_base_unit = 5.0;
  const BacktestResult replay = run_backtest(played, config);
  ASSERT_EQ(replay.bets, 1);
  ASSERT_EQ(replay.wins, 1);
  {
    DataManager dm(screen.data_dir);
    ASSERT_TRUE(dm.activate_profile("ana", false).first);
    EXPECT_DOUBLE_EQ(dm.get_current_user()->bankroll, replay.final_bankroll);
    const auto sessions = dm.sessions_cache();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].bets_placed, replay.bets);
    EXPECT_DOUBLE_EQ(sessions[0].profit, replay.profit);
    dm.clear_active_profile();
  }
  {
    const LedgerMaps maps = read_ledger(ledger_path);
    EXPECT_EQ(maps.pending.size(), 0u);
    EXPECT_EQ(maps.settled.size(), 1u);
    ASSERT_NE(maps.days.find(day), nullptr);
    EXPECT_DOUBLE_EQ(*maps.days.find(day), replay.profit);
  }
  if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

// The table and its fingerprint are there, but OpenCV's feature module is hidden from
// the loader (an empty file of its name first on the program's library path, which the
// loader takes and refuses): the locator answers unavailable, INICIAR says so and asks
// for a manual calibration, the window is never minimised, no calibration is written
// and no mission starts.
TEST(AutocalMission, INICIARWithTheFeatureModuleHiddenSaysAutoCalibrationIsUnavailable) {
  test::PrivateDisplay x("1920x1080x24");
  ASSERT_TRUE(x.ok()) << x.failure();
  ASSERT_TRUE(x.start_wm());
  const fs::path root = fs::temp_directory_path() / ("kvaro-autocal-hidden-" + std::to_string(::getpid()));
  const fs::path app_dir = staged_with_fingerprint(root);
  const fs::path shadow = root / "bibliotecas";
  fs::create_directories(shadow);
  std::ofstream(shadow / KVARO_FEATURES2D_SONAME).flush();

  FixtureTable table({"-geometry", "+260+180"});
  ASSERT_TRUE(table.ready());
  FixtureScreenOptions options;
  options.bankroll = 100.0;
  const FixtureScreen screen = uncalibrated_screen(table, app_dir, options, {});
  const std::string calibration_before = read_file(screen.calibration_file);

  auto env = SCREEN_USER;
  env.emplace_back("LD_LIBRARY_PATH", shadow.string());
  {
    Program kvaro(app_dir, root / "controle", env);
    ASSERT_TRUE(kvaro.started());
    ASSERT_TRUE(kvaro.open_sheet());
    ASSERT_TRUE(kvaro.set_checked("chromium_observation_chk", false));  // a screen mission, not an observation
    ASSERT_TRUE(kvaro.click("start_btn"));
    const nlohmann::json box = kvaro.wait_dialog("message", "Aviso", 20s);
    ASSERT_TRUE(box.is_object()) << kvaro.ask("log");
    EXPECT_EQ(box.value("text", ""),
              "Não consegui detectar a mesa automaticamente.\nVerifique se o cassino está visível na tela ou "
              "calibre manualmente.");
    const std::string log = kvaro.ask("log");
    EXPECT_NE(log.find("⚠️ Auto-calibração indisponível (instale libopencv-dev)."), std::string::npos) << log;
    EXPECT_EQ(log.find("🔍 Detectando mesa automaticamente..."), std::string::npos) << log;
    EXPECT_FALSE(program_window_minimized());
    ASSERT_TRUE(Program::click_place(box["buttons"]["ok"]));
    EXPECT_NE(kvaro.ask("state").find("running=0"), std::string::npos);
    EXPECT_TRUE(kvaro.close_window(20s));
  }
  // The loader really refused the module: the locator's own line names it.
  const std::string program_log = read_file(app_dir / "logs" / "kvaro.log");
  EXPECT_NE(program_log.find("localizador desabilitado: "), std::string::npos) << program_log;
  EXPECT_NE(program_log.find(KVARO_FEATURES2D_SONAME), std::string::npos) << program_log;
  EXPECT_EQ(read_file(screen.calibration_file), calibration_before) << "no calibration written";
  EXPECT_FALSE(fs::exists(screen.calibration_file.string() + ".bak"));
  if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace kvaro::testing
