// The preparation of a program folder for a screen mission against the fixture table:
// the saved calibration is the table's layout, and the screen reader, with the template
// folder made from the table's own pockets and nothing else, reads every shown number.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "../../support/fixture_screen_setup.hpp"
#include "../../support/private_display.hpp"
#include "core/playloop/auto_player.hpp"

namespace kvaro::testing {
namespace {

TEST(FixtureScreen, TheProgramFolderReadsEveryPocketTheTableShows) {
  test::PrivateDisplay x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(x.start_wm());
  FixtureTable table({"-geometry", "+40+30", "-title", "Mesa Fixa"});
  ASSERT_TRUE(table.ready());
  const auto app_dir = std::filesystem::temp_directory_path() / ("kvaro-fixture-screen-" + std::to_string(::getpid()));
  std::filesystem::remove_all(app_dir);
  FixtureScreenOptions options;
  options.window_title = "Mesa Fixa";
  options.bankroll = 250.0;
  const FixtureScreen screen = prepare_fixture_screen(table, app_dir, options);

  // The calibration the program will load is the table's layout.
  ScreenCapture reader(fixture_reader_setup(app_dir));
  reader.load_config();
  ASSERT_EQ(*reader.config(), screen.calibration);
  EXPECT_TRUE(reader.is_calibrated());
  const CalibrationConfig& c = screen.calibration;
  EXPECT_EQ(c.roi_result.x, table.result().x);
  EXPECT_EQ(c.roi_result_previous.width, table.previous().w);
  EXPECT_EQ(c.chips.find("5")->x, table.points().at("chip:5").x);
  EXPECT_EQ(c.dozens.find("13-24")->y, table.points().at("dozen:13-24").y);
  EXPECT_EQ(c.black_position.x, table.points().at("black").x);
  EXPECT_EQ(c.target_window_title, "Mesa Fixa");
  // Every strategy finds the chips and spots it needs.
  AutoPlayerOptions player_options;
  player_options.perf_log_dir = app_dir / "logs";
  AutoPlayer player(reader, player_options);
  EXPECT_EQ(player.validate_calibration_for_strategies({"divu", "rirudi", "reraza", "ardelo", "rerive", "original"}),
            std::vector<std::string>{});

  // One template per pocket, in the store's own files.
  EXPECT_EQ(reader.template_matcher().get_total_templates(), 37);
  EXPECT_TRUE(reader.template_matcher().get_missing_numbers().empty());
  EXPECT_TRUE(std::filesystem::exists(screen.templates_dir / "num_17_0.png"));

  // Every pocket, in an order unlike the one the templates were taken in, reads back.
  std::vector<int> order(37);
  for (int n = 0; n <= 36; ++n) order[n] = n;
  std::shuffle(order.begin(), order.end(), std::mt19937(26));
  for (int n : order) {
    ASSERT_EQ(table.command("show " + std::to_string(n)), "ok show");
    std::optional<int> read;
    for (int attempt = 0; attempt < 25 && read != n; ++attempt) read = reader.read_current_number().first;
    EXPECT_EQ(read, n);
  }

  // The profile waits with its bankroll.
  DataManager dm(screen.data_dir);
  ASSERT_TRUE(dm.activate_profile("ana", false).first);
  EXPECT_DOUBLE_EQ(dm.get_current_user()->bankroll, 250.0);
  dm.clear_active_profile();
  std::filesystem::remove_all(app_dir);
}

}  // namespace
}  // namespace kvaro::testing
