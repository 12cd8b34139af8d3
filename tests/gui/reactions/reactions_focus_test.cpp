// The moment trigger's taskbar flash on its own X server with a window manager: the
// urgency hint is set only when the window is not in front, once per mission.
#include <memory>

#include "core/platform/platform.hpp"
#include "gui/tk/window.hpp"
#include "reactions_fixture.hpp"
// Xlib last: its macros (None, Status) would break the headers above.
#include <X11/Xutil.h>
#include "../../support/private_display.hpp"

namespace kvaro::testing {
namespace {

class MomentFocusTest : public ReactionsTest {
 protected:
  static void SetUpTestSuite() {
    display = std::make_unique<test::PrivateDisplay>("1280x800x24");
    ASSERT_TRUE(display->ok());
    ASSERT_TRUE(display->start_wm());
    ScreenTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() { display.reset(); }

  bool urgent(unsigned long window) {
    Display* d = XOpenDisplay(display->display().c_str());
    if (!d) return false;
    bool on = false;
    if (XWMHints* h = XGetWMHints(d, window)) {
      on = (h->flags & XUrgencyHint) != 0;
      XFree(h);
    }
    XCloseDisplay(d);
    return on;
  }
  bool active_is(unsigned long window) {
    return run_until([&] { return platform().foreground_window_id() == window; }, 5000);
  }

  static inline std::unique_ptr<test::PrivateDisplay> display;
};

TEST_F(MomentFocusTest, FlashesOnlyWhenAnotherWindowIsInFront) {
  open_window();
  tk::Window& root = ra->root();
  const unsigned long ours = root.wrapper_id();
  ASSERT_NE(ours, 0U);
  root.focus_force();
  ASSERT_TRUE(active_is(ours));
  EXPECT_FALSE(gui::reactions::window_unfocused(root));
  ra->runner().set_mission_token(1);
  reactions().moment_mission_end("STOP_WIN", 20.0);
  settle(100);
  EXPECT_FALSE(urgent(ours));
  EXPECT_EQ(reactions().moment_active(), "goal");

  auto other = tk::make<tk::Window>(root, {});
  other->geometry("300x200+600+300");
  settle(200);
  other->focus_force();
  ASSERT_TRUE(active_is(other->wrapper_id()));
  EXPECT_TRUE(gui::reactions::window_unfocused(root));
  ra->_moment_clear();
  reactions().moment_mission_end("STOP_LOSS", -20.0);  // same mission: nothing
  settle(100);
  EXPECT_FALSE(urgent(ours));
  EXPECT_FALSE(reactions().moment_active());
  ra->runner().set_mission_token(2);
  reactions().moment_mission_end("STOP_LOSS", -20.0);
  settle(100);
  EXPECT_TRUE(urgent(ours));
  EXPECT_EQ(reactions().moment_active(), "stop");
  other->destroy();
}

TEST_F(MomentFocusTest, MinimisedWindowCountsAsUnfocused) {
  open_window();
  ra->root().iconify();
  ASSERT_TRUE(run_until([this] { return ra->root().state() == "iconic"; }));
  EXPECT_TRUE(gui::reactions::window_unfocused(ra->root()));
  ra->root().deiconify();
}

}  // namespace
}  // namespace kvaro::testing
