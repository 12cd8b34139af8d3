// What the window takes from the desktop, on a private X server: the animation switch
// an XSETTINGS manager publishes (the test is that manager, owning _XSETTINGS_S0 as
// xsettingsd or GNOME's settings daemon would) and the counted urgency-hint flash.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/window.hpp"
#include "support/private_display.hpp"

namespace kvaro::testing {
namespace {

// One XSETTINGS property: the given integer settings, then a string and a colour
// that the reader has to step over.
std::vector<unsigned char> settings_blob(const std::vector<std::pair<std::string, int>>& ints, bool big_endian) {
  std::vector<unsigned char> out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * (big_endian ? 3 - i : i))));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(big_endian ? v >> 8 : v & 0xff));
    out.push_back(static_cast<unsigned char>(big_endian ? v & 0xff : v >> 8));
  };
  auto padded_text = [&](const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    while (out.size() % 4 != 0) out.push_back(0);
  };
  auto header = [&](unsigned char type, const std::string& name) {
    out.push_back(type);
    out.push_back(0);
    u16(static_cast<std::uint16_t>(name.size()));
    padded_text(name);
    u32(7);  // last-change serial
  };
  out = {static_cast<unsigned char>(big_endian ? 1 : 0), 0, 0, 0};
  u32(3);  // serial
  u32(static_cast<std::uint32_t>(ints.size() + 2));
  header(1, "Net/ThemeName");
  u32(5);
  padded_text("Adwai");
  header(2, "Gtk/Color");
  for (int i = 0; i < 4; ++i) u16(0x1234);
  for (const auto& [name, value] : ints) {
    header(0, name);
    u32(static_cast<std::uint32_t>(value));
  }
  return out;
}

TEST(DesktopSettings, TheSettingsReaderStepsOverEveryKindInEitherByteOrder) {
  for (const bool big : {false, true}) {
    const auto blob = settings_blob({{"Net/CursorBlink", 1}, {"Gtk/EnableAnimations", 0}}, big);
    EXPECT_EQ(tk::xsettings_int(blob, "Gtk/EnableAnimations"), 0) << big;
    EXPECT_EQ(tk::xsettings_int(blob, "Net/CursorBlink"), 1) << big;
    EXPECT_EQ(tk::xsettings_int(blob, "Net/ThemeName"), std::nullopt) << big;  // a string
    EXPECT_EQ(tk::xsettings_int(blob, "Gtk/Missing"), std::nullopt) << big;
    // Cut anywhere inside the last setting: no answer, no read past the end.
    for (std::size_t cut = blob.size() - 12; cut < blob.size(); ++cut)
      EXPECT_EQ(
          tk::xsettings_int({blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(cut)}, "Gtk/EnableAnimations"),
          std::nullopt)
          << cut;
  }
  EXPECT_EQ(tk::xsettings_int({}, "Gtk/EnableAnimations"), std::nullopt);
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One server for the process: Tk keeps its first display connection.
    static test::PrivateDisplay shared("800x600x24");
    if (!shared.ok()) GTEST_SKIP() << "Xvfb could not be started";
    // The interpreter and its main window live as long as the process.
    static tk::Interp* shared_interp = new tk::Interp();
    static std::shared_ptr<tk::Window> shared_root = tk::Window::root(*shared_interp);
    interp = shared_interp;
    root = shared_root;
    gui::set_reduced_motion(false);
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
  }
  void TearDown() override {
    if (x) XCloseDisplay(x);
  }

  // Publishes `blob` as the screen's settings, owning the selection from a window of
  // the test's own connection.
  Window publish(const std::vector<unsigned char>& blob) {
    const Window owner = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    const Atom settings = XInternAtom(x, "_XSETTINGS_SETTINGS", False);
    XChangeProperty(x, owner, settings, settings, 8, PropModeReplace, blob.data(), static_cast<int>(blob.size()));
    XSetSelectionOwner(x, XInternAtom(x, "_XSETTINGS_S0", False), owner, CurrentTime);
    XSync(x, False);
    return owner;
  }

  bool urgent(tk::Window& w) {
    XWMHints* hints = XGetWMHints(x, w.wrapper_id());
    const bool on = hints != nullptr && (hints->flags & XUrgencyHint) != 0;
    if (hints) XFree(hints);
    return on;
  }

  tk::Interp* interp = nullptr;
  std::shared_ptr<tk::Window> root;
  Display* x = nullptr;
};

TEST_F(DesktopTest, TheDesktopsAnimationSwitchDecidesReducedMotion) {
  // A bare server has no settings manager: full motion.
  EXPECT_EQ(tk::desktop_int_setting(*interp, "Gtk/EnableAnimations"), std::nullopt);
  EXPECT_FALSE(gui::system_reduced_motion());

  const Window off = publish(settings_blob({{"Gtk/EnableAnimations", 0}}, false));
  EXPECT_TRUE(gui::system_reduced_motion());
  EXPECT_TRUE(gui::reduced_motion());
  // Switched back on while the window runs: asked anew, the next animation moves.
  const Window on = publish(settings_blob({{"Gtk/EnableAnimations", 1}}, false));
  EXPECT_FALSE(gui::system_reduced_motion());
  // Only the freedesktop name, as some managers publish it.
  const Window net = publish(settings_blob({{"Net/EnableAnimations", 0}}, true));
  EXPECT_TRUE(gui::system_reduced_motion());
  // The manager goes away: full motion again; the program's own option still counts.
  for (const Window w : {off, on, net}) XDestroyWindow(x, w);
  XSync(x, False);
  EXPECT_FALSE(gui::system_reduced_motion());
  gui::set_reduced_motion(true);
  EXPECT_TRUE(gui::reduced_motion());
  gui::set_reduced_motion(false);
}

TEST_F(DesktopTest, TheTaskbarFlashSetsTheHintCountTimesThenHoldsItUntilTheFocus) {
  root->geometry("200x100+10+10");
  root->deiconify();
  interp->update();
  ASSERT_NE(root->wrapper_id(), 0u);
  ASSERT_TRUE(gui::flash_taskbar(root.get(), 3));
  // The hint's changes as seen from another client, over the whole flash and beyond.
  std::vector<bool> seen{urgent(*root)};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 * gui::FLASH_HALF_MS + 600);
  while (std::chrono::steady_clock::now() < end) {
    interp->run_for(20);
    const bool now = urgent(*root);
    if (now != seen.back()) seen.push_back(now);
  }
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false, true}));

  // The focus clears the held hint.
  root->focus_force();
  interp->run_for(200);
  EXPECT_FALSE(urgent(*root));
  // The user looks elsewhere, a new flash starts and the focus comes back in its middle.
  XSetInputFocus(x, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(x, False);
  interp->run_for(100);
  ASSERT_TRUE(gui::flash_taskbar(root.get(), 5));
  EXPECT_TRUE(urgent(*root));
  interp->run_for(gui::FLASH_HALF_MS + 100);
  EXPECT_FALSE(urgent(*root));  // its first pause
  interp->run_for(gui::FLASH_HALF_MS);
  root->focus_force();
  interp->run_for(100);
  EXPECT_FALSE(urgent(*root));
  interp->run_for(3 * gui::FLASH_HALF_MS);
  EXPECT_FALSE(urgent(*root));
}

}  // namespace
}  // namespace kvaro::testing
