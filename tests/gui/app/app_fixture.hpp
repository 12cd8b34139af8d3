#pragma once
// A real main window under Xvfb over a temporary data folder, with the hooks that later
// parts of the window fill in counted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/profiles/data_manager.hpp"
#include "core/runtime/paths.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::testing {

namespace fs = std::filesystem;

inline fs::path staged_dir() { return fs::path(KVARO_BINARY_DIR) / "kvaro"; }

// The window with its later-filled hooks counted.
class ProbeApp : public gui::KvaroApp {
 public:
  using gui::KvaroApp::KvaroApp;
  int displays = 0, reacted_numbers = 0, reacted_confirms = 0, settled = 0, stopped = 0, banners = 0;
  std::vector<std::size_t> numbers_at_display;
  void _update_display() override {
    ++displays;
    numbers_at_display.push_back(last_numbers.size());
  }
  void _react_number() override { ++reacted_numbers; }
  void _react_bet_confirmed() override { ++reacted_confirms; }
  void _react_settled(const std::vector<std::any>& args) override {
    ++settled;
    if (args.size() < 4) throw std::runtime_error("settled sem lucro");
  }
  void _on_auto_stopped() override {
    ++stopped;
    gui::KvaroApp::_on_auto_stopped();
  }
  void _show_update_banner(const nlohmann::ordered_json&) override { ++banners; }
};

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] {
      const fs::path app = fs::temp_directory_path() / ("kvaro-window-" + std::to_string(::getpid()));
      fs::create_directories(app);
      set_launch_facts({.packaged = false, .resource_dir = staged_dir(), .app_dir = app});
      gui::theme::set_assets_dir(staged_dir() / "assets");
    });
  }
  void SetUp() override {
    gui::set_reduced_motion(false);
    gui::set_log_sink([this](gui::LogLevel level, const std::string& logger, const std::string& message) {
      std::lock_guard lock(logs_mutex);
      logs.push_back({level, logger, message});
    });
    data = fs::temp_directory_path() /
           ("kvaro-window-data-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(data);
    fs::create_directories(data);
  }
  void TearDown() override {
    app.reset();
    gui::set_log_sink(nullptr);
    gui::set_reduced_motion(false);
    fs::remove_all(data);
  }

  // A profile in users.json, made the way the program makes one.
  void make_profile(const std::string& name, double bankroll = 1000.0) {
    DataManager dm(data);
    ASSERT_TRUE(dm.activate_profile(name, true).first);
    dm.update_bankroll(bankroll);
    dm.clear_active_profile();
  }

  void start(gui::KvaroAppOptions options = {}) {
    options.data_dir = data;
    app = std::make_unique<ProbeApp>(std::move(options));
  }
  bool run_until(const std::function<bool()>& pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) {
      if (!app->window_exists()) break;
      app->interp().run_for(5);
    }
    return pred();
  }
  void run_for(int ms) { app->interp().run_for(ms); }
  bool start_to_main(gui::KvaroAppOptions options = {}) {
    start(std::move(options));
    return run_until([this] { return app->main_built(); });
  }
  bool logged(const std::string& text) {
    std::lock_guard lock(logs_mutex);
    for (const auto& l : logs) {
      if (l.message.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string log_text() { return app && app->log_textbox ? app->log_textbox->get() : std::string(); }

  struct Line {
    gui::LogLevel level;
    std::string logger, message;
  };
  std::mutex logs_mutex;
  std::vector<Line> logs;
  fs::path data;
  std::unique_ptr<ProbeApp> app;
  static inline int counter = 0;
};

}  // namespace kvaro::testing
