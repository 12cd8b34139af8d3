// The guarded clicks of the screen reader: real XTest clicks under a private Xvfb into
// the fixture table (the named points, the pacing, the casino window lost between two
// clicks or away before the first), and the refusals that make no click at all.
#include <gtest/gtest.h>

#include <X11/Xlib.h>  // after gtest: Xlib's macros break its headers

#include <thread>

#include "../playloop/x11_click_rig.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
using namespace playtest;
using namespace clickrig;

[[maybe_unused]] ::testing::Environment* const kDeskEnvironment =
    ::testing::AddGlobalTestEnvironment(new DeskEnvironment);

TEST(ScreenClicks, NamedClicksLandOnTheirCalibratedPoints) {
  ClickRig rig;
  if (!rig.start()) GTEST_SKIP() << "no private X server with a window manager";
  ScreenCapture& sc = *rig.screen->capture;
  struct Case {
    std::function<bool()> click;
    const char* area;  // nullptr: no click
  };
  const std::vector<Case> cases = {
      {[&] { return sc.click_chip("20"); }, "chip:20"},
      {[&] { return sc.click_street("16-21"); }, "street:16-21"},
      {[&] { return sc.click_dozen("25-36"); }, "dozen:25-36"},
      {[&] { return sc.click_confirm(); }, "confirm"},
      {[&] { return sc.click_clear(); }, "clear"},
      {[&] { return sc.click_chip("10"); }, nullptr},  // no such chip
      {[&] { return sc.click_street("1-3"); }, nullptr},
      {[&] { return sc.click_dozen("0"); }, nullptr},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(c.click(), c.area != nullptr) << (c.area ? c.area : "absent key");
    if (c.area) expected.push_back(c.area);
  }
  EXPECT_EQ(areas(rig.clicks(expected.size())), expected);

  // Three clicks on one point, each followed by its interval.
  rig.clear_log();
  const std::size_t before = rig.desktop->sent.size();
  EXPECT_TRUE(sc.safe_click_at(sc.config()->red_position, 3, 0.15));
  EXPECT_EQ(areas(rig.clicks(3)), (std::vector<std::string>{"red", "red", "red"}));
  ASSERT_EQ(rig.desktop->sent.size(), before + 3);
  for (std::size_t i = before + 1; i < before + 3; ++i)
    EXPECT_GE(rig.desktop->sent[i] - rig.desktop->sent[i - 1], 0.15);

  // No click at all: zero clicks, and a point that is not calibrated.
  rig.clear_log();
  EXPECT_TRUE(sc.safe_click_at(sc.config()->red_position, 0));
  sc.update_config([](CalibrationConfig& c) { c.chips.set("5", {0, 300, "ficha_5"}); });
  try {
    sc.safe_click_at(*sc.config()->chips.find("5"));
    ADD_FAILURE() << "a point at x = 0 was clicked";
  } catch (const BetPlacementError& e) {
    EXPECT_STREQ(e.what(), "Posição inválida: ficha_5");
  }
  EXPECT_FALSE(sc.click_chip("5"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(rig.clicks(0).empty());
}

TEST(ScreenClicks, CasinoWindowOutOfFront) {
  ClickRig rig;
  if (!rig.start()) GTEST_SKIP() << "no private X server with a window manager";
  ScreenCapture& sc = *rig.screen->capture;
  ScopedLogCapture log;
  const ClickPosition odd = sc.config()->odd_position;

  // Lost after the first of three clicks: exactly one click, then the safety mode.
  rig.clear_log();
  rig.desktop->change_title_after = 1;
  try {
    sc.safe_click_at(odd, 3);
    ADD_FAILURE() << "no error";
  } catch (const WindowNotActiveError& e) {
    EXPECT_STREQ(e.what(), "Janela perdeu foco durante operação");
  }
  EXPECT_TRUE(sc.safety_mode_active());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(areas(rig.clicks(1)), (std::vector<std::string>{"odd"}));

  // Out of front before the first click: the safety-mode reason, no click; the wrapper
  // answers false without raising.
  rig.clear_log();
  try {
    sc.safe_click_at(odd);
    ADD_FAILURE() << "no error";
  } catch (const WindowNotActiveError& e) {
    EXPECT_STREQ(e.what(), "Janela do cassino não está em foco");
  }
  EXPECT_FALSE(sc.click_at(odd));
  EXPECT_FALSE(sc.click_clear());

  // No target title, or the check switched off: the click goes out wherever the focus is.
  sc.update_config([](CalibrationConfig& c) { c.target_window_title.clear(); });
  EXPECT_TRUE(sc.click_at(odd));
  sc.update_config([](CalibrationConfig& c) {
    c.target_window_title = kTableTitle;
    c.require_active_window = false;
  });
  EXPECT_TRUE(sc.click_at(odd));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(areas(rig.clicks(2)), (std::vector<std::string>{"odd", "odd"}));
  EXPECT_FALSE(log.cap->has("ERROR", "Erro ao clicar em"));  // refusals are not logged
}

TEST(ScreenClicks, FailSafeCornerFailsTheClick) {
  ClickRig rig;
  if (!rig.start()) GTEST_SKIP() << "no private X server with a window manager";
  ScreenCapture& sc = *rig.screen->capture;
  ScopedLogCapture log;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 0, 0);
  XSync(d, False);
  rig.clear_log();
  try {
    sc.safe_click_at(sc.config()->confirm_bet);
    ADD_FAILURE() << "no error";
  } catch (const BetPlacementError& e) {
    EXPECT_STREQ(e.what(), "Falha no clique: Fail-safe acionado: ponteiro do mouse no canto da tela (0, 0)");
  }
  EXPECT_TRUE(log.cap->has("ERROR", "Erro ao clicar em confirmar: Fail-safe acionado"));
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 400, 400);
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_TRUE(sc.click_confirm());
  EXPECT_EQ(areas(rig.clicks(1)), (std::vector<std::string>{"confirm"}));
}

// Without a display: the refusals that come before any click.
TEST(ScreenClicks, MouseErrorsAndMissingAutomation) {
  RecordingPlatform desk;
  desk.title = "Cassino";
  ScopedLogCapture log;
  {
    ScreenRig rig(desk);
    ScreenCapture& sc = *rig.capture;
    desk.fail_on_click = 2;
    try {
      sc.safe_click_at(sc.config()->black_position, 3, 0.0);
      ADD_FAILURE() << "no error";
    } catch (const BetPlacementError& e) {
      EXPECT_STREQ(e.what(), "Falha no clique: clique recusado");
    }
    EXPECT_EQ(desk.taken().size(), 1u);  // the click made stays made
    EXPECT_TRUE(log.cap->has("ERROR", "Erro ao clicar em preto: clique recusado"));
  }
  screentest::frame_for_tests();
  ScreenCaptureSetup s;
  const auto dir = screentest::temp_dir("nomouse");
  s.config_dir = dir / "config";
  s.templates_dir = dir / "templates";
  s.model_path = dir / "none.onnx";
  s.ocr_available = false;
  s.platform = &desk;
  s.mouse_available = false;
  ScreenCapture sc(s);
  sc.set_config(full_calibration());
  try {
    sc.safe_click_at(sc.config()->red_position);
    ADD_FAILURE() << "no error";
  } catch (const BetPlacementError& e) {
    EXPECT_STREQ(e.what(), "pyautogui não está instalado");
  }
  EXPECT_EQ(desk.taken().size(), 1u);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace kvaro
