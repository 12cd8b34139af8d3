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
  // The compact view shown and laid out: its LED strip has the width it is drawn in
  // (the geometry manager gives it on a later pass, later still on a busy machine).
  void show_compact() {
    KvaroAppTestAccess::set_view_mode(ca(), "compact");
    ASSERT_TRUE(run_until([this] { return w().leds && w().leds->winfo_width() >= gui::LED_COUNT * gui::LED_GAP; }));
    settle(100);
  }
  // Resizes the main window and waits until the window manager has applied it.
  void resize(int width, int height) {
    app->root().geometry(std::to_string(width) + "x" + std::to_string(height));
    ASSERT_TRUE(run_until([&] { return app->root().winfo_width() == width && app->root().winfo_height() == height; }));
    settle(200);
  }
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
