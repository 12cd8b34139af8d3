#pragma once
// The real main window under Xvfb over a temporary data folder, with its message boxes
// recorded and answered from a script instead of waiting for a click.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "core/runtime/paths.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"
#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/value.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "util/files.hpp"

namespace kvaro::testing {

namespace fs = std::filesystem;

struct ShownBox {
  std::string icon, title, text;
};

class ScreenApp : public gui::KvaroApp {
 public:
  using gui::KvaroApp::KvaroApp;
  std::vector<ShownBox> boxes;
  std::deque<std::string> answers;  // answers to questions, "yes" when empty
  std::function<void()> insights_factory;
  std::string _message_box(const std::string& icon, const std::string& title, const std::string& text,
                           const std::string& type) override {
    boxes.push_back({icon, title, text});
    if (type != "yesno") return "ok";
    if (answers.empty()) return "yes";
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
  void _make_insights_window() override {
    if (insights_factory)
      insights_factory();
    else
      gui::KvaroApp::_make_insights_window();
  }
  using gui::KvaroApp::_update_display;
};

inline fs::path staged_program_dir() { return fs::path(KVARO_BINARY_DIR) / "kvaro"; }

class ScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::once_flag once;
    std::call_once(once, [] {
      const fs::path app = fs::temp_directory_path() / ("kvaro-screen-" + std::to_string(::getpid()));
      fs::create_directories(app);
      set_launch_facts({.packaged = false, .resource_dir = staged_program_dir(), .app_dir = app});
      gui::theme::set_assets_dir(staged_program_dir() / "assets");
    });
  }
  void SetUp() override {
    gui::set_reduced_motion(true);
    gui::set_log_sink([this](gui::LogLevel level, const std::string& logger, const std::string& message) {
      std::lock_guard lock(logs_mutex);
      logs.push_back({level, logger, message});
    });
    data = fs::temp_directory_path() /
           ("kvaro-screen-data-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(data);
    fs::create_directories(data);
  }
  void TearDown() override {
    app.reset();
    gui::set_log_sink(nullptr);
    gui::set_reduced_motion(false);
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(data);
  }

  // A profile in users.json, made the way the program makes one.
  void make_profile(const std::string& name, double bankroll = 1000.0,
                    const std::function<void(DataManager&)>& more = {}) {
    DataManager dm(data);
    ASSERT_TRUE(dm.activate_profile(name, true).first);
    dm.update_bankroll(bankroll);
    if (more) more(dm);
    dm.clear_active_profile();
  }
  UserSettingsFile settings_file() const { return UserSettingsFile(data); }

  bool start_to_main() {
    gui::KvaroAppOptions options;
    options.data_dir = data;
    options.pre_main_check_limit = std::chrono::milliseconds(0);
    app = std::make_unique<ScreenApp>(std::move(options));
    return run_until([this] { return app->main_built(); }, 8000);
  }
  bool run_until(const std::function<bool()>& pred, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && std::chrono::steady_clock::now() < end) {
      if (!app->window_exists()) break;
      app->interp().run_for(5);
    }
    return pred();
  }
  void settle(int ms = 50) { app->interp().run_for(ms); }
  StrategyManager& engine() { return *app->shared()->strategy_manager; }
  nlohmann::ordered_json status() { return engine().get_status(); }
  static std::string text_of(const std::shared_ptr<tk::Label>& l) { return l->cget("text").text(); }
  static std::string color_of(const std::shared_ptr<tk::Label>& l) { return l->cget("text_color").text(); }
  static std::string fill_of(const std::shared_ptr<tk::Frame>& f) { return f->cget("fg_color").text(); }
  std::string log_text() { return app->log_textbox ? app->log_textbox->get() : std::string(); }
  bool logged(const std::string& text) {
    std::lock_guard lock(logs_mutex);
    for (const auto& l : logs) {
      if (l.message.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int count_logged(const std::string& text) {
    std::lock_guard lock(logs_mutex);
    int n = 0;
    for (const auto& l : logs) n += l.message.find(text) != std::string::npos;
    return n;
  }
  static void set_entry(const std::shared_ptr<tk::Entry>& e, const std::string& text) { e->set(text); }
  // The active strategies the engine reports, in priority order.
  std::vector<std::string> engine_active() {
    std::vector<std::string> out;
    const nlohmann::ordered_json s = status();
    for (const auto& k : s["active_strategies"]) out.push_back(k.get<std::string>());
    return out;
  }
  std::vector<std::string> ticked() {
    std::vector<std::string> out;
    for (const auto& [k, v] : app->strat_vars) {
      if (v->get().truth()) out.push_back(k);
    }
    return out;
  }

  struct Line {
    gui::LogLevel level;
    std::string logger, message;
  };
  std::mutex logs_mutex;
  std::vector<Line> logs;
  fs::path data;
  std::unique_ptr<ScreenApp> app;
  static inline int counter = 0;
};

}  // namespace kvaro::testing
