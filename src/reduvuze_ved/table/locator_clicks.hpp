#pragma once
// Generic locator operations on one element of the casino page that a locator
// key names: a native click, its box, a click at a point of the viewport and a
// pointer move to its centre. The table lives in an iframe, so each operation
// searches every frame of the page in turn; the element is found by the page
// script FIND_LOCATOR_JS, and an Evolution chip the script cannot reach is left
// to the native chip resolution of that frame.
//
// The _on_page operations run on the page thread inside a page task and keep
// no state; they hold at most one element handle at a time and release it
// before they move on. The others submit page tasks from any other thread.
// None logs, retries or counts a click.
#include <memory>
#include <optional>
#include <string>

#include "reduvuze_ved/table/locator_box.hpp"

namespace kvaro {
class ReduvuzeVEDController;
namespace pw {
class Frame;
class Page;
}  // namespace pw
}  // namespace kvaro

namespace kvaro::table {

// The page function (one argument, the locator key) that yields the element
// the key names in this frame's document, or null.
const std::string& find_locator_js();

// The native locator click: in each frame in order, the first match of
// `selector` clicked with a time-out of 3000 ms; true at the first click that
// succeeds, false when no frame clicked. Errors of a frame move on to the next.
bool click_via_locator(const std::shared_ptr<pw::Page>& page, const std::string& selector);
// The same with one frame searched alone.
bool click_via_locator(const std::shared_ptr<pw::Frame>& frame, const std::string& selector);

// Per frame: the element FIND_LOCATOR_JS finds, clicked natively within
// 1000 ms; else the native chip click of that frame. True at the first click.
// An error of the native chip step or of listing the frames reaches the caller.
bool click_locator_on_page(const std::shared_ptr<pw::Page>& page, const std::string& locator);
// Per frame: the platform box of the element FIND_LOCATOR_JS finds; else the
// native chip box of that frame. None when no frame yields a box.
std::optional<LocatorBox> locator_box_on_page(const std::shared_ptr<pw::Page>& page, const std::string& locator);

// locator_box_on_page as a read-only page task of 10.0 s.
std::optional<LocatorBox> locator_box(ReduvuzeVEDController& controller, const std::string& locator);
// The box, then one mutating page task of 10.0 s that moves the mouse to its
// centre. False, without any move, when no frame yields a box.
bool move_to_locator(ReduvuzeVEDController& controller, const std::string& locator);
// One mutating page task of 10.0 s: a default mouse click at (x, y).
void click_viewport(ReduvuzeVEDController& controller, double x, double y);

}  // namespace kvaro::table
