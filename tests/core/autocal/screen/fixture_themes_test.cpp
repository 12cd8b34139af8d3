// The fixture table's themes and scales, on a real X server: the table is drawn where
// its printout says, at every scale, so that the printout can stand as the truth that
// located tables are measured against.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../../fixtures/table/table_fixture.hpp"
#include "../../../support/private_display.hpp"
#include "core/platform/platform.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ThemeSize {
  std::string theme;
  int width, height;  // the canvas at scale 1
};
const std::vector<ThemeSize> kThemes{{"classic", 620, 420}, {"royal", 700, 390}, {"flat", 640, 400}};

TEST(FixtureTableThemes, EveryPrintedPointIsTheAreaDrawnThereAtEveryScale) {
  test::PrivateDisplay x("1920x1080x24");
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(x.start_wm());
  const fs::path dir = fs::temp_directory_path() / ("kvaro-fixture-themes-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const ThemeSize& t : kThemes) {
    for (const char* scale : {"0.8", "1.0", "1.25", "1.5"}) {
      SCOPED_TRACE(t.theme + " x" + scale);
      const fs::path log = dir / (t.theme + "-" + scale + ".log");
      FixtureTable table({"-theme", t.theme, "-scale", scale, "-clicks", log.string(), "-geometry", "+200+90"});
      ASSERT_TRUE(table.ready());
      const double f = std::stod(scale);
      const auto bounds = table.bounds();
      ASSERT_TRUE(bounds.has_value());
      EXPECT_EQ(bounds->w, static_cast<int>(std::lround(t.width * f)));
      EXPECT_EQ(bounds->h, static_cast<int>(std::lround(t.height * f)));
      // The pocket and its fonts grow with the table.
      EXPECT_NEAR(table.result().w, 48 * f, 1.0);
      EXPECT_GE(table.result().x, bounds->x);
      EXPECT_LE(table.previous().x + table.previous().w, bounds->x + bounds->w);

      // One click at a time, each waited for in the log: a burst lets the canvas pick
      // the item under an earlier pointer position.
      std::vector<std::string> clicked;
      std::vector<TableClick> clicks;
      for (const auto& [area, p] : table.points()) {
        platform().click_at(p.x, p.y);
        clicked.push_back(area);
        const auto end = std::chrono::steady_clock::now() + 5s;
        while ((clicks = FixtureTable::read_clicks(log.string())).size() < clicked.size() &&
               std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(5ms);
      }
      ASSERT_EQ(clicks.size(), clicked.size());
      for (size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_EQ(clicks[i].area, clicked[i]);
        EXPECT_EQ(clicks[i].x, table.points().at(clicked[i]).x);
      }
    }
  }
  fs::remove_all(dir);
}

TEST(FixtureTableThemes, RefusesAnUnknownThemeOrScale) {
  test::PrivateDisplay x("640x480x24");
  if (!x.ok()) GTEST_SKIP() << "Xvfb could not be started";
  const std::string script = std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/table/table.tcl";
  for (const auto& [option, value] :
       std::vector<std::pair<std::string, std::string>>{{"-theme", "neon"}, {"-scale", "0"}, {"-scale", "grande"}}) {
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"wish", script, option, value};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawnp(&pid, "wish", &quiet, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << option << " " << value;
  }
}

}  // namespace
}  // namespace kvaro::testing
