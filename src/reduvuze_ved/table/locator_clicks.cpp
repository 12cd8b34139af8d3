#include "reduvuze_ved/table/locator_clicks.hpp"

#include <chrono>

#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/chip_label_js.hpp"
#include "reduvuze_ved/table/find_locator_js.hpp"
#include "reduvuze_ved/table/native_chip.hpp"

namespace kvaro::table {
namespace {

using namespace std::chrono_literals;

// Releases the handle of one frame's search on every road out of it.
struct HandleGuard {
  std::shared_ptr<pw::JSHandle> handle;
  ~HandleGuard() {
    if (!handle) return;
    try {
      handle->dispose(pw::Deadline::in(500ms));
    } catch (...) {
      // A handle whose frame went away is released with it; nothing to undo.
    }
  }
};

std::shared_ptr<pw::ElementHandle> find_in_frame(const std::shared_ptr<pw::Frame>& frame, const std::string& locator,
                                                 HandleGuard& guard) {
  guard.handle = frame->evaluate_handle(find_locator_js(), pw::JsValue(locator), pw::Deadline::in(5s));
  return guard.handle ? guard.handle->as_element() : nullptr;
}

}  // namespace

const std::string& find_locator_js() {
  static const std::string script =
      "(key) => {" + std::string(CHIP_LABEL_JS) + std::string(FIND_ELEMENT_JS) + "  return findLocatorElement(key);\n}";
  return script;
}

bool click_via_locator(const std::shared_ptr<pw::Frame>& frame, const std::string& selector) {
  try {
    frame->locator(selector).first().click({}, pw::Deadline::in(3s));
    return true;
  } catch (...) {
    return false;  // no element within 3000 ms, never clickable, or the frame went away
  }
}

bool click_via_locator(const std::shared_ptr<pw::Page>& page, const std::string& selector) {
  for (const auto& frame : page->frames()) {
    if (click_via_locator(frame, selector)) return true;
  }
  return false;
}

bool click_locator_on_page(const std::shared_ptr<pw::Page>& page, const std::string& locator) {
  for (const auto& frame : page->frames()) {
    {
      HandleGuard guard;
      try {
        if (const auto element = find_in_frame(frame, locator, guard)) {
          element->click({}, pw::Deadline::in(1s));
          return true;
        }
      } catch (...) {
        // The script failed, the frame detached or the click did not land
        // within 1000 ms: this frame's native chip step and then the next
        // frame may still find it.
      }
    }
    if (native_evolution_chip_click(frame, locator)) return true;
  }
  return false;
}

std::optional<LocatorBox> locator_box_on_page(const std::shared_ptr<pw::Page>& page, const std::string& locator) {
  for (const auto& frame : page->frames()) {
    {
      HandleGuard guard;
      try {
        if (const auto element = find_in_frame(frame, locator, guard)) {
          if (const auto box = element->bounding_box(pw::Deadline::in(5s)))
            return LocatorBox{locator, box->x, box->y, box->width, box->height};
        }
      } catch (...) {
        // An unreadable element or box counts as no element in this frame.
      }
    }
    if (auto box = native_evolution_chip_box(frame, locator)) return box;
  }
  return std::nullopt;
}

std::optional<LocatorBox> locator_box(ReduvuzeVEDController& controller, const std::string& locator) {
  return controller.run_on_page<std::optional<LocatorBox>>(
      [locator](const std::shared_ptr<pw::Page>& page) { return locator_box_on_page(page, locator); }, 10.0);
}

bool move_to_locator(ReduvuzeVEDController& controller, const std::string& locator) {
  const auto box = locator_box(controller, locator);
  if (!box) return false;
  const double x = box->x + box->width / 2.0, y = box->y + box->height / 2.0;
  controller.run_on_page<int>(
      [x, y](const std::shared_ptr<pw::Page>& page) {
        page->mouse_move(x, y, pw::Deadline::in(5s));
        return 0;
      },
      10.0, true);
  return true;
}

void click_viewport(ReduvuzeVEDController& controller, double x, double y) {
  controller.run_on_page<int>(
      [x, y](const std::shared_ptr<pw::Page>& page) {
        page->mouse_click(x, y, pw::Deadline::in(5s));
        return 0;
      },
      10.0, true);
}

}  // namespace kvaro::table
