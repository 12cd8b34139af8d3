#pragma once
// The common part of the window test fixtures (tests/gui/app, main_screen, mission): the
// staged program whose assets every window of the test process loads (set once), a
// fresh data folder for each test, the window's log lines collected, a profile made the
// way the program makes one, and the Tk loop run until a condition holds.
//
//   class MyTest : public WindowFixtureBase<MyApp> {
//    protected:
//     MyTest() : WindowFixtureBase("kvaro-mine", /*reduced_motion=*/true) {}
//     static void SetUpTestSuite() { use_staged_program("kvaro-mine"); }
//   };
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/profiles/data_manager.hpp"
#include "core/runtime/paths.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"
#include "process_folder.hpp"

namespace kvaro::testing {

// The program staged by the build (kvaro_stage): the window's assets and fonts.
inline std::filesystem::path staged_program_dir() { return std::filesystem::path(KVARO_BINARY_DIR) / "kvaro"; }

// Once per test process: the launch facts name the staged program as the resource
// folder and a fresh "<prefix>-<pid>" in the temporary folder as the program folder,
// and the process's temporary folder moves into one that ends with it (what a browser
// of the window killed on its way out leaves goes too).
inline void use_staged_program(const std::string& prefix) {
  static std::once_flag once;
  std::call_once(once, [&] {
    const std::filesystem::path app = fresh_process_folder(prefix);
    test::keep_temp_in_process_folder();
    set_launch_facts({.packaged = false, .resource_dir = staged_program_dir(), .app_dir = app});
    gui::theme::set_assets_dir(staged_program_dir() / "assets");
  });
}

struct WindowLogLine {
  gui::LogLevel level;
  std::string logger, message;
};

// `App`: the window class the fixture makes (a gui::KvaroApp).
template <class App>
class WindowFixtureBase : public ::testing::Test {
 protected:
  // `prefix` names the data folders ("<prefix>-data-<pid>-<n>"); `reduced_motion` is
  // the window's motion setting during each test.
  WindowFixtureBase(std::string prefix, bool reduced_motion)
      : prefix_(std::move(prefix)), reduced_motion_(reduced_motion) {}

  void SetUp() override {
    gui::set_reduced_motion(reduced_motion_);
    gui::set_log_sink([this](gui::LogLevel level, const std::string& logger, const std::string& message) {
      std::lock_guard lock(logs_mutex);
      logs.push_back({level, logger, message});
    });
    data = std::filesystem::temp_directory_path() /
           (prefix_ + "-data-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
  }
  void TearDown() override {
    app.reset();
    gui::set_log_sink(nullptr);
    // A failed test shows the window's warnings: why a browser or a program did not start.
    if (HasFailure()) {
      std::lock_guard lock(logs_mutex);
      for (const auto& l : logs)
        if (l.level >= gui::LogLevel::warning) std::fprintf(stderr, "%s: %s\n", l.logger.c_str(), l.message.c_str());
    }
    gui::set_reduced_motion(false);
    // A test may have taken the folder's write permission away.
    std::error_code ignored;
    std::filesystem::permissions(data, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(data);
  }

  // A profile in users.json, made the way the program makes one; `more` runs with the
  // profile active.
  void make_profile(const std::string& name, double bankroll = 1000.0,
                    const std::function<void(DataManager&)>& more = {}) {
    DataManager dm(data);
    ASSERT_TRUE(dm.activate_profile(name, true).first);
    dm.update_bankroll(bankroll);
    if (more) more(dm);
    dm.clear_active_profile();
  }

  // Runs the window's event loop until `pred` holds, `ms` pass or the window is gone.
  bool run_until(const std::function<bool()>& pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) {
      if (!app->window_exists()) break;
      app->interp().run_for(5);
    }
    return pred();
  }

  std::string log_text() {
    return app && app->main_screen().log_box() ? app->main_screen().log_box()->get() : std::string();
  }
  // Whether a collected log line's message contains `text`; how many do.
  bool logged(const std::string& text) { return count_logged(text) > 0; }
  int count_logged(const std::string& text) {
    std::lock_guard lock(logs_mutex);
    int n = 0;
    for (const auto& l : logs) n += l.message.find(text) != std::string::npos;
    return n;
  }

  using Line = WindowLogLine;
  std::mutex logs_mutex;
  std::vector<WindowLogLine> logs;
  std::filesystem::path data;
  std::unique_ptr<App> app;

 private:
  std::string prefix_;
  bool reduced_motion_;
  static inline int counter_ = 0;
};

}  // namespace kvaro::testing
