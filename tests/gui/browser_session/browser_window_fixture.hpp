#pragma once
// The browser block's tests in the real window under Xvfb, inside the offline runner:
// the program folder with the staged driver, the fixture casino on its public names, a
// profile at the main screen with the program's screen reader and play loop, and the
// window's message boxes answered and recorded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../app/app_fixture.hpp"
#include "core/runtime/paths.hpp"
#include "gui/browser_session/browser_state.hpp"
#include "mission/screen_runtime.hpp"
#include "reduvuze_ved/session/session_status.hpp"
#include "support/fixture_casino.hpp"
#include "support/staged_browser.hpp"

namespace kvaro::testing {

class BrowserWindow : public AppTest {
 protected:
  using Access = KvaroAppTestAccess;

  static void SetUpTestSuite() {
    AppTest::SetUpTestSuite();
    // The program folder of these tests holds the staged driver and its browser pin.
    add_staged_driver(paths().app_dir);
  }
  void SetUp() override {
    AppTest::SetUp();
    casino.serve_offline();
    ::unsetenv("REDUVUZE_VED_START_URL");
    make_profile("ana");
    ASSERT_TRUE(run_until_main());
    Access::answer_message_boxes(
        *app, [this](const std::string&, const std::string& title, const std::string&, const std::string&) {
          questions.push_back(title);
          return answer;
        });
  }
  void TearDown() override {
    if (app && app->window_exists()) Access::on_closing(*app);
    AppTest::TearDown();
  }
  bool run_until_main() {
    // The program's screen reader and play loop, so the browser's collector has a loop.
    gui::KvaroAppOptions options;
    options.runtime = mission::screen_runtime_factories();
    start(std::move(options));
    return run_until([this] { return app->main_built(); }, 15000);
  }
  gui::browser_session::BrowserState& block() { return Access::chromium(*app); }
  std::string status_line() { return block().status_lbl->cget("text").text(); }
  std::optional<session::SessionStatus> shown() { return block().status; }
  bool wait_state(const std::string& state, int ms) {
    return run_until(
        [&] { return shown() && session::to_text(shown()->state) == state && !Access::chromium_busy(*app); }, ms);
  }
  void type_address(const std::string& url) { block().bet_url_entry->set(url); }

  test::FixtureCasino casino;
  std::vector<std::string> questions;
  std::string answer = "no";
};

}  // namespace kvaro::testing
