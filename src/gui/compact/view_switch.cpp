// The compact view's side of the switch between the two views: the faded swap, its
// guard, and the switch to the compact view when a mission starts.
#include "gui/compact/compact_view.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/motion.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

void CompactView::set_view_mode(const std::string& requested) {
  const std::string mode = (requested == VIEW_COMPACT || requested == VIEW_EXPANDED) ? requested : OPENING_VIEW_MODE;
  Motion* motion = app_.motion();
  view_target_ = mode;
  if (!_view_fade_possible(motion, mode)) {
    _show_view_mode(mode);
    return;
  }
  motion->cancel(VIEW_FADE_KEY);
  // The swap of this request: shows its view unless a newer request changed the target,
  // then fades back in whatever happened.
  auto swap = [this, motion, mode] {
    try {
      if (view_target_ == mode) _show_view_mode(mode);
    } catch (...) {
      motion->fade_window(VIEW_FADE_KEY, app_.root(), 0.0, 1.0, VIEW_FADE_MS,
                          {.on_done = [this] { _restore_window_alpha(); }});
      throw;
    }
    motion->fade_window(VIEW_FADE_KEY, app_.root(), 0.0, 1.0, VIEW_FADE_MS,
                        {.on_done = [this] { _restore_window_alpha(); }});
  };
  motion->fade_window(VIEW_FADE_KEY, app_.root(), 1.0, 0.0, VIEW_FADE_MS, {.on_done = swap});
  try {
    app_.interp().after(VIEW_FADE_GUARD_MS, [this] { _view_fade_guard(); });
  } catch (...) {
    _view_fade_guard();
  }
}

bool CompactView::_view_fade_possible(Motion* motion, const std::string& mode) {
  if (!motion) return false;
  if (motion->is_reduced()) return false;
  if (app_.view_mode().empty() || app_.view_mode() == mode) return false;
  try {
    const std::string state = app_.root().state();
    if (state == "iconic" || state == "withdrawn") return false;
    if (app_.interp().call({"winfo", "viewable", app_.root().path()}).to_int() == 0) return false;
    app_.root().attributes("-alpha", 1.0);
  } catch (...) {
    return false;
  }
  return true;
}

void CompactView::_restore_window_alpha() {
  try {
    app_.root().attributes("-alpha", 1.0);
  } catch (...) {
    // A window without transparency support was never faded: it is already opaque.
  }
}

void CompactView::_view_fade_guard() {
  if (app_.closing()) return;
  if (app_.motion() && app_.motion()->is_running(VIEW_FADE_KEY)) {
    try {
      app_.interp().after(VIEW_FADE_MS, [this] { _view_fade_guard(); });
      return;
    } catch (...) {
      // No later check can be armed: settle the view now below.
    }
  }
  try {
    if (view_target_ && app_.view_mode() != *view_target_) _show_view_mode(*view_target_);
  } catch (...) {
    // The window is going away mid-switch; making it opaque again below is all that
    // is left to do.
  }
  _restore_window_alpha();
}

void CompactView::_show_view_mode(const std::string& mode) {
  if (!frame_ || !app_.built_screen() || !app_.built_screen()->expanded_root()) return;
  if (mode == VIEW_COMPACT) {
    if (app_.built_screen()->config_sheet_open()) app_.built_screen()->toggle_config_sheet(false);
    app_.built_screen()->expanded_root()->pack_forget();
    frame_->pack({{"fill", "both"}, {"expand", true}});
  } else {
    frame_->pack_forget();
    app_.built_screen()->expanded_root()->pack({{"fill", "both"}, {"expand", true}});
  }
  app_._set_view_shown(mode);
  apply_window_mode(app_, mode);
  if (mode == VIEW_COMPACT) {
    app_._compact_refresh(nullptr);
    _tick();
  }
}

void CompactView::auto_compact_for_session() {
  if (!app_.runner().mission_token()) return;
  const std::uint64_t token = *app_.runner().mission_token();
  if (auto_compact_token_ == token) return;
  auto_compact_token_ = token;
  try {
    app_.root().deiconify();
    app_.root().lift();
  } catch (...) {
    // A window the window manager will not raise still switches its view below.
  }
  if (app_.view_mode() != SESSION_VIEW_MODE) set_view_mode(SESSION_VIEW_MODE);
  try {
    app_.interp().after(TABLE_SHOWN_DELAY_MS, [this] { app_._react_table_shown(); });
  } catch (...) {
    // Only the reaction to the table being shown is lost.
  }
}

}  // namespace kvaro::gui
