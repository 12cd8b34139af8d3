#pragma once
// The main window under Xvfb for the compact view's tests, with its view switch and
// refresh callable and an animation engine whose clock the test moves.
#include <gtest/gtest.h>

#include "../main_screen/screen_fixture.hpp"
#include "gui/brand.hpp"
#include "gui/compact/compact_view.hpp"
#include "util/pytext.hpp"

namespace kvaro::testing {

using gui::CompactWidgets;

// The main window of the compact view's tests.
class CompactApp : public ScreenApp {
 public:
  using ScreenApp::ScreenApp;
};

class CompactTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    make_profile("ana", 1000.0);
    gui::KvaroAppOptions options;
    options.data_dir = data;
    options.pre_main_check_limit = std::chrono::milliseconds(0);
    app = std::make_unique<CompactApp>(std::move(options));
    ASSERT_TRUE(run_until([this] { return app->main_built(); }, 8000));
  }
  CompactApp& ca() { return static_cast<CompactApp&>(*app); }
  void TearDown() override {
    if (app) KvaroAppTestAccess::motion(*app).reset();  // the test's engine goes before its scheduler
    ScreenTest::TearDown();
    scheduler.reset();
  }
  CompactWidgets& w() { return KvaroAppTestAccess::compact_widgets(*app); }
  // A view switch under an engine whose clock the test moves.
  void use_test_clock() {
    gui::set_reduced_motion(false);
    scheduler = std::make_unique<gui::TkScheduler>(app->interp());
    KvaroAppTestAccess::motion(*app) = std::make_unique<gui::Motion>(
        *scheduler, [this] { return now; }, [] { return false; });
  }
  void advance(double seconds) {
    now += seconds;
    settle(40);
  }
  double alpha() { return app->root().attribute("-alpha").number(); }
  std::string led_fill(int i) { return w().leds->itemcget("led" + std::to_string(i), "fill").text(); }
  std::unique_ptr<gui::TkScheduler> scheduler;
  double now = 100.0;
};

}  // namespace kvaro::testing
