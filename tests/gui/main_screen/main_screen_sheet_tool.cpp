// A sheet of the main screen for people to look at: the screen with a profile, saved
// sessions and a run of numbers, and the same screen with the configuration sheet
// open, side by side in tests/artifacts/main_screen_sheet.png. A tool, not a test:
// nothing is asserted about pixels. Run it under a display:
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/tests/gui/main_screen/main_screen_sheet
#include <cstdlib>

#include "screen_fixture.hpp"

namespace kvaro::testing {
namespace {

bool grab_window(ScreenApp& app, const fs::path& out) {
  app.interp().call({"update"});
  const std::string cmd = "import -window " + std::to_string(app.root().wrapper_id()) + " " + out.string() +
                          " 2>/dev/null || import -window root " + out.string() + " 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

TEST_F(ScreenTest, MainScreenSheet) {
  make_profile("operador", 1500.0, [](DataManager& dm) {
    const double results[] = {42.5, -30.0, 125.0};
    for (double r : results) {
      dm.start_session();
      dm.record_bet("divu", r > 0, r, 10.0);
      dm.end_session("manual", dm.get_bankroll() + r);
    }
  });
  ASSERT_TRUE(start_to_main());
  run_until([this] { return app->root().state() == "normal"; });
  app->root().geometry("1280x800+0+0");
  settle(300);
  const int numbers[] = {32, 15, 19, 4, 21, 2, 25, 17, 34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1, 0, 26};
  for (int n : numbers) {
    KvaroAppTestAccess::last_numbers(*app).push_back(n);
    engine().process_number(n);
  }
  KvaroAppTestAccess::update_display(*app);
  settle(300);
  const fs::path out_dir = fs::path(KVARO_SOURCE_DIR) / "tests" / "artifacts";
  fs::create_directories(out_dir);
  const fs::path tmp = fs::temp_directory_path() / ("kvaro-sheet-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  ASSERT_TRUE(grab_window(*app, tmp / "a.png"));
  app->main_screen().toggle_config_sheet(true);
  settle(300);
  ASSERT_TRUE(grab_window(*app, tmp / "b.png"));
  const std::string join = "convert " + (tmp / "a.png").string() + " " + (tmp / "b.png").string() +
                           " -resize 50% +append " + (out_dir / "main_screen_sheet.png").string();
  EXPECT_EQ(std::system(join.c_str()), 0);
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace kvaro::testing
