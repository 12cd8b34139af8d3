#pragma once
// Change-only widget updates: the refresh code pushes every option value at a widget on
// every refresh, and the widget is reconfigured only where its current value (read back
// from the widget itself, never from a cache) differs. Tk thread only.
#include <cmath>
#include <string>

#include "gui/tk/value.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

// Whether a widget's current option value and a wanted one count as the same: texts
// whose current value begins with "#" (colours) compare without regard to letter case,
// everything else by value (12 == 12.0).
bool same_option_value(const tk::Value& current, const tk::Value& wanted);

// Configures the widget once with the options whose value differs, in the caller's
// order; true when it called configure. When reading an option fails, every given option
// is configured. Works for any type with cget(name) and configure(Options).
template <class W>
bool set_if_changed(W& widget, const tk::Options& options) {
  tk::Options changed;
  for (const auto& [name, wanted] : options) {
    try {
      tk::Value current = widget.cget(name);
      if (!same_option_value(current, wanted)) changed.emplace_back(name, wanted);
    } catch (...) {
      changed = options;
      break;
    }
  }
  if (changed.empty()) return false;
  widget.configure(changed);
  return true;
}

inline constexpr double PROGRESS_TOLERANCE = 0.0005;

// Sets the bar only when the wanted fraction is more than tolerance away from its
// current one (a failing read or a NaN counts as a change). Works for any type with
// get() and set(double).
template <class B>
bool set_progress_if_changed(B& bar, double value, double tolerance = PROGRESS_TOLERANCE) {
  bool same = false;
  try {
    same = std::fabs(static_cast<double>(bar.get()) - value) <= tolerance;
  } catch (...) {
    same = false;
  }
  if (same) return false;
  bar.set(value);
  return true;
}

}  // namespace kvaro::gui
