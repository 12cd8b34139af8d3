// Placement of the compact window beside the table window.
#include "gui/compact/window_placement.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kvaro::gui {

Placement plan_placement(const ScreenRect& table, const ScreenRect& work, int width, int outer_height, int gap,
                         bool maximized, bool allow_move) {
  const int height = std::max(1, std::min(outer_height, work.bottom - work.top));
  const int y = std::max(work.top, std::min(table.top, work.bottom - height));
  if (!maximized) {
    if (table.right + gap + width <= work.right) return {table.right + gap, y, height, "direita", std::nullopt};
    if (table.left - gap - width >= work.left) return {table.left - gap - width, y, height, "esquerda", std::nullopt};
    const int table_width = table.right - table.left;
    if (allow_move && work.left + table_width + gap + width <= work.right)
      return {work.left + table_width + gap, y, height, "direita (mesa movida)", work.left};
  }
  return {std::max(work.left, work.right - width), y, height, "sobre a mesa", std::nullopt};
}

bool may_move_table(const std::optional<journal::AttemptState>& attempt_state) {
  return !journal::is_pending(attempt_state);
}

bool same_executable(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ea, eb;
  const std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
  if (ea || eb) return false;
  return pa == pb;
}

namespace {

bool descends_from_browser(Platform& desktop, int pid, const std::set<int>& roots) {
  // Walk up the parents a bounded number of steps (a loop in /proc cannot happen, but a
  // recycled id could make one in principle).
  for (int step = 0; pid > 1 && step < 64; ++step) {
    if (roots.count(pid)) return true;
    pid = desktop.process_parent(pid);
  }
  return false;
}

}  // namespace

std::optional<TableWindow> find_table_window(const TableBrowser& browser, Platform& desktop) {
  const bool by_path = browser.executable_path && !browser.executable_path->empty();
  if (!by_path && browser.pids.empty()) return std::nullopt;
  try {
    std::optional<TableWindow> best;
    long long best_area = -1;
    for (const DesktopWindow& w : desktop.list_windows()) {
      if (!w.mapped || w.minimized) continue;
      if (w.visible.width() <= TABLE_MIN_SIDE || w.visible.height() <= TABLE_MIN_SIDE) continue;
      if (w.pid <= 0) continue;
      bool ours = !browser.pids.empty() && descends_from_browser(desktop, w.pid, browser.pids);
      if (!ours && by_path) ours = same_executable(desktop.process_executable(w.pid), *browser.executable_path);
      if (!ours) continue;
      const long long area = static_cast<long long>(w.visible.width()) * w.visible.height();
      if (area > best_area) {
        best_area = area;
        best = TableWindow{w.id, w.visible, w.maximized};
      }
    }
    return best;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kvaro::gui
