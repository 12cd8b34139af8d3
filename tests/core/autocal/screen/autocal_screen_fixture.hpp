#pragma once
// What the auto-calibration's screen tests share: a 1920x1080 X screen with a window
// manager, the program's main window and a busy window on it, and the fingerprint of
// each fixture theme authored from one grab at scale 1.0 (folder "todas"; "sem-<theme>"
// holds all but that theme's); the nine places of a table, and its distance from
// what the calibration file says.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../support/autocal_fixture_setup.hpp"
#include "core/autocal/auto_calibrator.hpp"
#include "core/platform/platform.hpp"
#include "core/runtime/logging.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"

// Xlib last: its macros break the headers above.
#include "../../../support/kvaro_program.hpp"

namespace kvaro::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

// The drawn size of each theme's table at scale 1.
const std::map<std::string, std::pair<int, int>> kThemeSize{
    {"classic", {620, 420}}, {"royal", {700, 390}}, {"flat", {640, 400}}};

// Where a table of w x h goes for one of the nine places: corners, edge middles and
// centre of the 1920x1080 screen ("-0" hugs the right or bottom edge).
// (The frame's title bar and border take about 30 px; the window manager moves a
// window that would leave the screen.)
inline std::string place(int column, int row, int w, int h) {
  auto axis = [](int i, int size, int screen) {
    const int frame = 30;
    const int at = i == 0 ? 0 : i == 2 ? screen - size - frame : (screen - size - frame) / 2;
    return "+" + std::to_string(std::max(0, at));
  };
  return axis(column, w, 1920) + axis(row, h, 1080);
}

// Waits until the table stays put (the window manager may move it once shown), then
// reads its layout again.
inline bool settle(FixtureTable& table) {
  std::optional<TableRect> last;
  int same = 0;
  for (int i = 0; i < 60 && same < 3; ++i) {
    const auto now = table.bounds();
    same = now && last && now->x == last->x && now->y == last->y ? same + 1 : 0;
    last = now;
    std::this_thread::sleep_for(50ms);
  }
  return same >= 3 && table.refresh_layout();
}

// The largest distance, in pixels and over every written point and region corner,
// between the calibration file and the table's printout; -1 for a missing key.
inline int largest_error(const ordered_json& file, const FixtureTable& table) {
  int worst = 0;
  auto near = [&](const ordered_json& got, int x, int y) {
    if (!got.is_object() || !got.contains("x") || !got.contains("y")) return worst = -1, void();
    if (worst < 0) return;
    worst = std::max({worst, std::abs(got["x"].get<int>() - x), std::abs(got["y"].get<int>() - y)});
  };
  auto region = [&](const char* key, const TableRect& r) {
    const ordered_json& g = file.value(key, ordered_json());
    near(g, r.x, r.y);
    if (worst >= 0 && g.contains("width") && g.contains("height"))
      near(ordered_json{{"x", g["x"].get<int>() + g["width"].get<int>()},
                        {"y", g["y"].get<int>() + g["height"].get<int>()}},
           r.x + r.w, r.y + r.h);
    else
      worst = -1;
  };
  region("roi_result", table.result());
  region("roi_result_previous", table.previous());
  const std::map<std::string, std::string> maps{
      {"chips", "chip:"}, {"double_streets", "street:"}, {"dozens", "dozen:"}, {"columns", "column:"}};
  const std::map<std::string, std::string> spots{
      {"red_position", "red"},   {"black_position", "black"}, {"low_position", "low"},    {"high_position", "high"},
      {"even_position", "even"}, {"odd_position", "odd"},     {"confirm_bet", "confirm"}, {"clear_bet", "clear"}};
  for (const auto& [area, p] : table.points()) {
    bool found = false;
    for (const auto& [key, prefix] : maps) {
      if (area.rfind(prefix, 0) != 0) continue;
      near(file.value(key, ordered_json::object()).value(area.substr(prefix.size()), ordered_json()), p.x, p.y);
      found = true;
    }
    for (const auto& [key, name] : spots) {
      if (area != name) continue;
      near(file.value(key, ordered_json()), p.x, p.y);
      found = true;
    }
    if (!found) worst = -1;
  }
  return worst;
}

// A busy window of text, standing for what else a user has open.
class BusyWindow {
 public:
  explicit BusyWindow(const fs::path& dir) {
    const fs::path script = dir / "janela.tcl";
    std::ofstream(script)
        << "wm title . {Notas}\nwm geometry . 900x640+420+220\n"
           "text .t -font {{DejaVu Sans Mono} -13} -background white\npack .t -fill both -expand 1\n"
           "for {set i 0} {$i < 60} {incr i} {.t insert end \"linha $i: resultado [expr {$i * 7 % 37}]"
           " aposta R\\$ [expr {$i * 5}],00 saldo [expr {1000 - $i * 3}]\\n\"}\n";
    process_ = std::make_unique<test::ChildProcess>(std::vector<std::string>{"wish", script.string()});
  }

 private:
  std::unique_ptr<test::ChildProcess> process_;
};

class AutocalScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kvaro-autocal-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    // The locator's lines explain a miss.
    for (const char* name : {"Kvaro.BoardLocator", "Kvaro.AutoCalibrator"}) {
      get_logger(name)->set_level(Level::Info);
      get_logger(name)->add_handler(std::make_shared<StreamLogHandler>(stderr));
    }
    display = std::make_unique<test::PrivateDisplay>("1920x1080x24");
    if (!display->ok()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(display->start_wm());
    for (const std::string& theme : fixture_themes()) author_theme_fingerprint(theme, root / "autoria", root / "todas");
    // One folder per theme holding every fingerprint but that theme's.
    for (const std::string& theme : fixture_themes()) {
      fs::create_directories(root / ("sem-" + theme));
      for (const auto& entry : fs::directory_iterator(root / "todas"))
        if (entry.path().stem() != theme)
          fs::copy_file(entry.path(), root / ("sem-" + theme) / entry.path().filename());
    }
    // The program's main window, then a busy window in front of it.
    const fs::path app_dir = root / "programa";
    stage_program_folder(app_dir);
    // With a profile the program opens on its main window.
    seed_fixture_profile(app_dir, "ana", 1000.0);
    program = std::make_unique<Program>(app_dir, root / "controle");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(program->wait_state("main=1", 30s));
    busy = std::make_unique<BusyWindow>(root);
    std::this_thread::sleep_for(1s);  // the busy window drawn before any table shows
  }
  void TearDown() override {
    program.reset();
    busy.reset();
    display.reset();
    if (!HasFailure()) fs::remove_all(root);
  }

  fs::path root;
  std::unique_ptr<test::PrivateDisplay> display;
  std::unique_ptr<Program> program;
  std::unique_ptr<BusyWindow> busy;
};

}  // namespace kvaro::testing
