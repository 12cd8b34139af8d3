#pragma once
// A real main window under Xvfb over a temporary data folder, with a screen reader and a
// play loop over a calibration of our own, its message boxes answered and recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/paths.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/mission/screen_runtime.hpp"
#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::testing {

namespace fs = std::filesystem;

struct Box {
  std::string icon, title, text;
};

class MissionApp : public gui::KvaroApp {
 public:
  using gui::KvaroApp::_on_auto_stopped;
  using gui::KvaroApp::_request_stop;
  using gui::KvaroApp::_start_auto;
  using gui::KvaroApp::KvaroApp;

  std::vector<Box> boxes;
  std::string answer = "yes";
  int stopped = 0;
  std::function<void()> on_moment_clear;  // may throw to fail the start's guarded block

  std::string _message_box(const std::string& icon, const std::string& title, const std::string& text,
                           const std::string&) override {
    boxes.push_back({icon, title, text});
    return answer;
  }
  void _on_auto_stopped() override {
    ++stopped;
    gui::KvaroApp::_on_auto_stopped();
  }
  void _moment_clear() override {
    if (on_moment_clear) on_moment_clear();
  }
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

class MissionTest : public ::testing::Test {
 protected:
  static fs::path staged_dir() { return fs::path(KVARO_BINARY_DIR) / "kvaro"; }
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] {
      const fs::path app = fs::temp_directory_path() / ("kvaro-mission-" + std::to_string(::getpid()));
      fs::create_directories(app);
      set_launch_facts({.packaged = false, .resource_dir = staged_dir(), .app_dir = app});
      gui::theme::set_assets_dir(staged_dir() / "assets");
    });
  }
  void SetUp() override {
    gui::set_reduced_motion(true);
    gui::set_log_sink([this](gui::LogLevel, const std::string& logger, const std::string& message) {
      std::lock_guard lock(logs_mutex);
      logs.push_back(logger + ": " + message);
    });
    data = fs::temp_directory_path() /
           ("kvaro-mission-data-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(data);
    fs::create_directories(data / "config");
  }
  void TearDown() override {
    if (app && app->shared()->is_running.load()) {
      app->_request_stop("manual", true);
      run_until([this] { return !app->shared()->is_armed.load(); }, 5000);
    }
    app.reset();
    gui::set_log_sink(nullptr);
    fs::remove_all(data);
  }

  void make_profile(double bankroll) {
    DataManager dm(data);
    ASSERT_TRUE(dm.activate_profile("ana", true).first);
    dm.update_bankroll(bankroll);
    dm.clear_active_profile();
  }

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
        return std::make_shared<gui::ScreenCaptureHandle>(capture);
      };
      options.runtime.auto_player = gui::screen_runtime_factories().auto_player;
    }
    app = std::make_unique<MissionApp>(std::move(options));
    ASSERT_TRUE(run_until([this] { return app->main_built(); }, 10000));
  }

  bool run_until(const std::function<bool()>& pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) {
      if (!app->window_exists()) break;
      app->interp().run_for(5);
    }
    return pred();
  }
  std::string log_text() { return app->log_textbox ? app->log_textbox->get() : std::string(); }
  bool logged(const std::string& text) {
    std::lock_guard lock(logs_mutex);
    for (const auto& l : logs) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  StrategyManager& engine() { return *app->shared()->strategy_manager; }
  DataManager& profiles() { return *app->shared()->data_manager; }
  std::string label_text(const std::shared_ptr<tk::Label>& l) {
    const tk::Value v = l->cget("text");
    return v.is_text() ? v.text() : v.repr();
  }

  std::mutex logs_mutex;
  std::vector<std::string> logs;
  fs::path data;
  std::unique_ptr<MissionApp> app;
  static inline int counter = 0;
};

}  // namespace kvaro::testing
