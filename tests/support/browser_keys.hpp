#pragma once
// Key chords pressed on a headed browser's window as a user would, through
// XTest on the test's display. Kept apart from the browser headers: X11's
// macros clash with theirs.
namespace kvaro::test {

// Control plus one ASCII key ('=', '0', ...), with the pointer over the
// window's middle at (x, y) first: without a window manager the keyboard
// follows the pointer. False when the display or the key is missing.
bool press_control_on_browser(char key, int x = 640, int y = 360);
// Control+Tab, as a user brings the next tab of the window to the front.
bool press_control_tab_on_browser(int x = 640, int y = 360);

}  // namespace kvaro::test
