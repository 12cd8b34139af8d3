// The two views of the main window, the faded switch between them and the compact
// window's placement beside the browser's table window.
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "gui/app/compact_part.hpp"
#include "gui/compact/compact_view.hpp"
#include "gui/compact/window_placement.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "mission/browser_control.hpp"
#include "reduvuze_ved/config/browser_config.hpp"

namespace kvaro::gui {

namespace {

// Moves the window so that its visible corner (without the window manager's frame
// shadow) sits at (x, y).
void snap_visible_to(KvaroApp& app, int x, int y) {
  try {
    app.interp().call({"update", "idletasks"});
    const std::uint64_t hwnd = app.root().wrapper_id();
    const std::optional<ScreenRect> visible = platform().window_visible_rect(hwnd);
    const std::optional<ScreenRect> outer = platform().window_outer_rect(hwnd);
    if (!visible || !outer) return;
    const int dx = x - visible->left;
    const int dy = y - visible->top;
    if (std::abs(dx) > 1 || std::abs(dy) > 1)
      app.root().geometry(fmt::format("+{}+{}", outer->left + dx, outer->top + dy));
  } catch (...) {
    // The snap is a correction of a few pixels: without it the window stays where the
    // window manager put it.
  }
}

// The compact view's window beside the browser's table window: false when no table
// window or work area is found.
bool place_compact_beside_table(KvaroApp& app, double scale, int min_h) {
  TableBrowser browser;
  if (app.browser_block().view().session_config)
    browser.executable_path = app.browser_block().view().session_config->executable_path;
  browser.pids = app.browser_block().view().browser_pids;
  const std::optional<TableWindow> table = find_table_window(browser);
  if (!table) return false;
  const std::optional<ScreenRect> work = platform().work_area_of(table->rect);
  if (!work) return false;
  std::optional<journal::AttemptState> attempt;
  if (const auto session = app.runner().browser_session()) {
    try {
      attempt = mission::status_of(session).attempt_state;
    } catch (...) {
      attempt.reset();
    }
  }
  const int width = round_half_even(COMPACT_W * scale);
  const int gap = round_half_even(GAP * scale);
  const int title = round_half_even(TITLE_BAR * scale);
  const int outer = std::max(round_half_even(min_h * scale) + title, table->rect.height());
  Placement plan = plan_placement(table->rect, *work, width, outer, gap, table->maximized, may_move_table(attempt));
  if (plan.move_table_to) {
    if (!platform().move_window_visible_to(table->hwnd, *plan.move_table_to, table->rect.top))
      plan = plan_placement(table->rect, *work, width, outer, gap, table->maximized, false);
  }
  const int height = std::max(min_h, round_half_even((plan.outer_height - title) / scale));
  app.root().geometry(fmt::format("{}x{}+{}+{}", COMPACT_W, height, plan.x, plan.y));
  snap_visible_to(app, plan.x, plan.y);
  app._log_action("Modo compacto ao lado da mesa: " + plan.side + ".");
  return true;
}

}  // namespace

void apply_window_mode(KvaroApp& app, const std::string& mode) {
  const double scale = window_scaling();
  tk::Interp& in = app.interp();
  int screen_w = 0, screen_h = 0;
  try {
    screen_w =
        static_cast<int>(static_cast<double>(in.call({"winfo", "screenwidth", app.root().path()}).to_int()) / scale);
    screen_h =
        static_cast<int>(static_cast<double>(in.call({"winfo", "screenheight", app.root().path()}).to_int()) / scale);
  } catch (...) {
    return;
  }
  const WindowGeometry g = window_geometry(mode, screen_w, screen_h);
  try {
    in.call({"wm", "state", app.root().path(), "normal"});
  } catch (...) {
    // A window manager that refuses the state change leaves the window as it is; the
    // size and place below still apply.
  }
  app.root().minsize(g.min_width, g.min_height);
  if (mode == VIEW_COMPACT && place_compact_beside_table(app, scale, g.min_height)) return;
  app.root().geometry(
      fmt::format("{}x{}+{}+{}", g.width, g.height, round_half_even(g.x * scale), round_half_even(g.y * scale)));
}

}  // namespace kvaro::gui
