#pragma once
// The real main window under Xvfb over a temporary data folder, with its message boxes
// recorded and answered from a script instead of waiting for a click.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../support/window_fixture_base.hpp"
#include "../app_test_access.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "gui/app/kvaro_app.hpp"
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
  explicit ScreenApp(gui::KvaroAppOptions options = {}) : gui::KvaroApp(std::move(options)) {
    KvaroAppTestAccess::answer_message_boxes(*this,
                                             [this](const std::string& icon, const std::string& title,
                                                    const std::string& text, const std::string& type) -> std::string {
                                               boxes.push_back({icon, title, text});
                                               if (type != "yesno") return "ok";
                                               if (answers.empty()) return "yes";
                                               std::string a = answers.front();
                                               answers.pop_front();
                                               return a;
                                             });
    KvaroAppTestAccess::make_insights_windows_with(*this, [this] {
      if (!insights_factory) return false;
      insights_factory();
      return true;
    });
  }
  std::vector<ShownBox> boxes;
  std::deque<std::string> answers;  // answers to questions, "yes" when empty
  std::function<void()> insights_factory;
};

class ScreenTest : public WindowFixtureBase<ScreenApp> {
 protected:
  ScreenTest() : WindowFixtureBase("kvaro-screen", /*reduced_motion=*/true) {}
  static void SetUpTestSuite() { use_staged_program("kvaro-screen"); }

  UserSettingsFile settings_file() const { return UserSettingsFile(data); }

  bool start_to_main() {
    gui::KvaroAppOptions options;
    options.data_dir = data;
    options.pre_main_check_limit = std::chrono::milliseconds(0);
    app = std::make_unique<ScreenApp>(std::move(options));
    return run_until([this] { return app->main_built(); }, 8000);
  }
  void settle(int ms = 50) { app->interp().run_for(ms); }
  // The main screen's parts, read through the window tests' friend.
  gui::MainScreen::Layout& screen_layout() { return KvaroAppTestAccess::screen_layout(*app); }
  gui::MainScreen::Header& screen_header() { return KvaroAppTestAccess::screen_header(*app); }
  gui::MainScreen::LeftRail& left_rail() { return KvaroAppTestAccess::left_rail(*app); }
  gui::MainScreen::RiskEntries& risk_entries() { return KvaroAppTestAccess::risk_entries(*app); }
  gui::MainScreen::ConfigSheet& config_sheet() { return KvaroAppTestAccess::config_sheet(*app); }
  gui::MainScreen::RightPanel& right_panel() { return KvaroAppTestAccess::right_panel(*app); }
  gui::MainScreen::CentrePanel& centre_panel() { return KvaroAppTestAccess::centre_panel(*app); }
  StrategyManager& engine() { return *app->shared()->strategy_manager; }
  nlohmann::ordered_json status() { return engine().get_status(); }
  static std::string text_of(const std::shared_ptr<tk::Label>& l) { return l->cget("text").text(); }
  static std::string color_of(const std::shared_ptr<tk::Label>& l) { return l->cget("text_color").text(); }
  static std::string fill_of(const std::shared_ptr<tk::Frame>& f) { return f->cget("fg_color").text(); }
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
    for (const auto& [k, v] : KvaroAppTestAccess::left_rail(*app).strat_vars) {
      if (v->get().truth()) out.push_back(k);
    }
    return out;
  }
};

}  // namespace kvaro::testing
