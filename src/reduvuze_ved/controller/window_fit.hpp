#pragma once
// The browser window on a small screen. The driver sizes the window after the
// page's viewport (viewport plus the browser's own bars), so a 1280x720 table
// viewport asks for a 1288x851 window, taller than a 1280x800 screen. The page
// keeps its emulated viewport whatever the window's size, so the window may be
// cut down to the screen's work area without moving a single measured target:
// the page lays out, is photographed and is clicked at the same size, and the
// window's title bar and buttons stay on the screen. The driver sizes the window
// again for every new page and every viewport change; BrowserWindowKeeper says
// when to fit it again.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kvaro {

namespace pw {
class BrowserContext;
class Page;
}  // namespace pw

// A rectangle of screen pixels: top-left corner and size.
struct WindowBounds {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const WindowBounds&) const = default;
};

// Where `window` goes so that it lies inside `area`: no wider and no taller than
// the area, moved in as little as it takes. None when it already lies inside (on
// a large screen nothing changes) or the area is empty. Pure.
std::optional<WindowBounds> fitted_window_bounds(const WindowBounds& window, const WindowBounds& area);

// Fits the window of `page` into `area` through the page's DevTools session. A
// maximised, minimised or full-screen window is left as the user made it. True
// when the window was moved or resized. Throws what the driver throws.
bool fit_page_window(pw::BrowserContext& context, const std::shared_ptr<pw::Page>& page, const WindowBounds& area);

// Fits every window of one browser context: once after the launch and again after
// each page the context opens. The context's page listener only marks the fit due
// (a listener may not call the driver); the thread that owns the context runs
// fit_if_due() from its loop, and fit_now() after it changed a viewport itself.
class BrowserWindowKeeper {
 public:
  using WorkArea = std::function<std::optional<WindowBounds>()>;
  // `work_area` empty: the keeper does nothing. `wake`: called (from the driver's
  // reader thread) when a fit became due, to wake the owner's loop.
  BrowserWindowKeeper(WorkArea work_area, std::function<void()> wake = {});
  ~BrowserWindowKeeper();
  BrowserWindowKeeper(const BrowserWindowKeeper&) = delete;
  BrowserWindowKeeper& operator=(const BrowserWindowKeeper&) = delete;

  // Watches `context` (replacing any earlier one) and marks a fit due.
  void watch(const std::shared_ptr<pw::BrowserContext>& context);
  void fit_if_due();
  void fit_now();

 private:
  struct Due;
  WorkArea work_area_;
  std::function<void()> wake_;
  std::shared_ptr<Due> due_;
  std::weak_ptr<pw::BrowserContext> context_;
  std::uint64_t listener_ = 0;
};

}  // namespace kvaro
