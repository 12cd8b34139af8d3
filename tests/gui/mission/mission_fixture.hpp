#pragma once
// A real main window under Xvfb over a temporary data folder, with a screen reader and a
// play loop over a calibration of our own, its message boxes answered and recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../support/window_fixture_base.hpp"
#include "../app_test_access.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "mission/screen_runtime.hpp"

namespace kvaro::testing {

namespace fs = std::filesystem;

struct Box {
  std::string icon, title, text;
};

class MissionApp : public gui::KvaroApp {
 public:
  explicit MissionApp(gui::KvaroAppOptions options = {}) : gui::KvaroApp(std::move(options)) {
    KvaroAppTestAccess::answer_message_boxes(
        *this, [this](const std::string& icon, const std::string& title, const std::string& text, const std::string&) {
          boxes.push_back({icon, title, text});
          return answer;
        });
    KvaroAppTestAccess::on_auto_stopped(*this, [this] { ++stopped; });
    KvaroAppTestAccess::replace_moment_clear(*this, [this] {
      if (on_moment_clear) on_moment_clear();
    });
  }

  std::vector<Box> boxes;
  std::string answer = "yes";
  int stopped = 0;
  std::function<void()> on_moment_clear;  // may throw to fail the start's guarded block
};

// Chips and dozens are calibrated (so the screen counts as calibrated); the even-money
// targets, streets and columns are not.
inline CalibrationConfig partial_calibration() {
  CalibrationConfig c;
  c.roi_result = {.x = 10, .y = 10, .width = 40, .height = 40, .name = "resultado"};
  c.chips.set("5", {.x = 100, .y = 700, .name = "5"});
  c.dozens.set("1", {.x = 100, .y = 600, .name = "1"});
  c.dozens.set("2", {.x = 200, .y = 600, .name = "2"});
  c.dozens.set("3", {.x = 300, .y = 600, .name = "3"});
  c.require_active_window = false;
  return c;
}

class MissionTest : public WindowFixtureBase<MissionApp> {
 protected:
  MissionTest() : WindowFixtureBase("kvaro-mission", /*reduced_motion=*/true) {}
  static void SetUpTestSuite() { use_staged_program("kvaro-mission"); }
  void SetUp() override {
    WindowFixtureBase::SetUp();
    fs::create_directories(data / "config");
  }
  void TearDown() override {
    if (app && app->shared()->is_running.load()) {
      app->mission_control().request_stop(mission::MissionStop::Window::manual, true);
      run_until([this] { return !app->shared()->is_armed.load(); }, 5000);
    }
    WindowFixtureBase::TearDown();
  }

  void make_profile(double bankroll) { WindowFixtureBase::make_profile("ana", bankroll); }

  // With `calibration`, the window gets a screen reader with it and a play loop.
  void open(std::optional<CalibrationConfig> calibration, double bankroll = 1000.0) {
    make_profile(bankroll);
    gui::KvaroAppOptions options;
    options.data_dir = data;
    if (calibration) {
      const fs::path dir = data / "config";
      options.runtime.screen_capture = [dir, c = *calibration]() -> std::shared_ptr<gui::ScreenReader> {
        ScreenCaptureSetup setup;
        setup.config_dir = dir;
        setup.calibration_file = dir / "calibration.json";
        setup.templates_dir = dir / "templates";
        auto capture = std::make_shared<ScreenCapture>(setup);
        capture->set_config(c);
        return std::make_shared<mission::ScreenCaptureHandle>(capture);
      };
      options.runtime.auto_player = mission::screen_runtime_factories().auto_player;
    }
    app = std::make_unique<MissionApp>(std::move(options));
    ASSERT_TRUE(run_until([this] { return app->main_built(); }, 10000));
    // The browser block's observation box starts ticked; these missions run on the screen.
    KvaroAppTestAccess::chromium(*app).observation_chk->deselect();
  }

  StrategyManager& engine() { return *app->shared()->strategy_manager; }
  DataManager& profiles() { return *app->shared()->data_manager; }
  std::string label_text(const std::shared_ptr<tk::Label>& l) {
    const tk::Value v = l->cget("text");
    return v.is_text() ? v.text() : v.repr();
  }
};

}  // namespace kvaro::testing
