#include "support/browser_keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kvaro::test {

namespace {

bool press_control_with(KeySym key, int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  const KeyCode code = XKeysymToKeycode(d, key);
  if (control == 0 || code == 0) {
    XCloseDisplay(d);
    return false;
  }
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeKeyEvent(d, control, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XTestFakeKeyEvent(d, control, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

}  // namespace

bool press_control_on_browser(char key, int x, int y) {
  return press_control_with(static_cast<KeySym>(static_cast<unsigned char>(key)), x, y);
}

bool press_control_tab_on_browser(int x, int y) { return press_control_with(XK_Tab, x, y); }

}  // namespace kvaro::test
