#pragma once
// A real main window under Xvfb over a temporary data folder, with the window's drawing
// hooks, the mission's ends and the release banners counted.
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../support/window_fixture_base.hpp"
#include "../app_test_access.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::testing {

namespace fs = std::filesystem;

inline fs::path staged_dir() { return staged_program_dir(); }

// The window with its drawing hooks, mission ends and release banners counted.
class ProbeApp : public gui::KvaroApp {
 public:
  explicit ProbeApp(gui::KvaroAppOptions options = {}) : gui::KvaroApp(std::move(options)) {
    KvaroAppTestAccess::on_auto_stopped(*this, [this] { ++stopped; });
    KvaroAppTestAccess::on_update_banner(*this, [this](const nlohmann::ordered_json&) { ++banners; });
    KvaroAppTestAccess::replace_update_display(*this, [this] {
      ++displays;
      numbers_at_display.push_back(last_numbers().size());
    });
    KvaroAppTestAccess::replace_reactions(
        *this, [this] { ++reacted_numbers; }, [this] { ++reacted_confirms; },
        [this](const mission::Settled& e) {
          ++settled;
          if (std::isnan(e.profit)) throw std::runtime_error("settled sem lucro");
        });
  }
  int displays = 0, reacted_numbers = 0, reacted_confirms = 0, settled = 0, stopped = 0, banners = 0;
  std::vector<std::size_t> numbers_at_display;
};

class AppTest : public WindowFixtureBase<ProbeApp> {
 protected:
  AppTest() : WindowFixtureBase("kvaro-window", /*reduced_motion=*/false) {}
  static void SetUpTestSuite() { use_staged_program("kvaro-window"); }

  void start(gui::KvaroAppOptions options = {}) {
    options.data_dir = data;
    app = std::make_unique<ProbeApp>(std::move(options));
  }
  void run_for(int ms) { app->interp().run_for(ms); }
  bool start_to_main(gui::KvaroAppOptions options = {}) {
    start(std::move(options));
    return run_until([this] { return app->main_built(); });
  }
  // From now on every message box of the window is answered "ok" and kept, as
  // "icon|title|text".
  const std::vector<std::string>& record_dialogs() {
    KvaroAppTestAccess::answer_message_boxes(
        *app, [this](const std::string& icon, const std::string& title, const std::string& text, const std::string&) {
          dialogs_.push_back(icon + "|" + title + "|" + text);
          return std::string("ok");
        });
    return dialogs_;
  }

 private:
  std::vector<std::string> dialogs_;
};

}  // namespace kvaro::testing
