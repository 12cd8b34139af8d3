// The reactions demonstration: every reaction and both moments played on the screen
// alone, without betting or recording, on eleven timers set at the start.
#include <algorithm>
#include <exception>
#include <string>

#include "core/engine/strategy_manager.hpp"
#include "gui/app/theme.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/reactions/reactions.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

namespace rx = reactions;

bool KvaroApp::_demo_blocked() {
  return shared()->is_running.load() || (one_click_.stage && !one_click_.stage->empty()) || browser_.busy || closing();
}

void KvaroApp::_run_reaction_demo() {
  if (_demo_active) return;
  if (_demo_blocked()) {
    _log_action(rx::DEMO_REFUSED);
    return;
  }
  if (main_screen_) main_screen_->toggle_config_sheet(false);
  _set_view_mode(VIEW_COMPACT);
  double base = 0.0;
  try {
    if (shared()->strategy_manager) {
      base = shared()->strategy_manager->status_snapshot()->session_profit;
    }
  } catch (const std::exception&) {
    base = 0.0;
  }
  _demo_active = true;
  // Every number in the list was appended once (also ones put there without counting).
  _numbers_appended = std::max<std::uint64_t>(_numbers_appended, last_numbers.size());
  _demo_saved_numbers = last_numbers;
  _demo_start_count = _numbers_appended;
  _demo_own_marks.clear();
  _demo_base = base;
  _demo_show_banner(true);
  _demo_after.clear();
  std::weak_ptr<bool> alive = alive_;
  for (const rx::DemoStep& step : rx::DEMO_STEPS) {
    const std::string name = step.name;
    _demo_after.push_back(interp().after(step.delay_ms, [this, alive, name] {
      if (alive.lock()) _demo_step(name);
    }));
  }
}

void KvaroApp::_demo_step(const std::string& step) {
  if (!_demo_active) return;
  if (step != "end" && _demo_blocked()) {
    _demo_finish();
    return;
  }
  const double base = _demo_base;
  if (step == "table") {
    _react_table_shown();
  } else if (step.size() == 2 && step[0] == 'n') {
    const int index = step[1] - '0';
    if (index >= 0 && index < static_cast<int>(rx::DEMO_NUMBERS.size())) {
      last_numbers.push_back(rx::DEMO_NUMBERS[static_cast<std::size_t>(index)]);
      _demo_own_marks.push_back(_numbers_appended++);
      if (last_numbers.size() > LAST_NUMBERS_MAX) last_numbers.erase(last_numbers.begin());
      _compact_refresh(nullptr);
      _react_number();
    }
  } else if (step == "confirmed") {
    _react_bet_confirmed();
  } else if (step == "win") {
    _react_settled({std::string("divu"), true, 25.0, base + 25.0});
  } else if (step == "loss") {
    _react_settled({std::string("rirudi"), false, -25.0, base});
  } else if (step == "goal" || step == "stop") {
    const std::string kind = *rx::moment_kind(step == "goal" ? "STOP_WIN" : "STOP_LOSS");
    _moment_clear();
    _moment_show(kind, kind == "goal" ? 100.0 : -150.0);
    if (_moment_sound_on()) rx::play_sound(kind);
  } else if (step == "end") {
    _demo_finish();
  }
}

// Takes the demonstration's own numbers out of last_numbers and leaves every number the
// table sent meanwhile where it is; numbers pushed out at the front by the demonstration's
// appends come back from the copy taken at the start.
void KvaroApp::_demo_restore_numbers() {
  const std::uint64_t total = _numbers_appended;
  const std::uint64_t first = total - std::min<std::uint64_t>(total, last_numbers.size());
  std::vector<int> kept;
  kept.reserve(last_numbers.size());
  std::size_t own = 0;
  for (std::size_t i = 0; i < last_numbers.size(); ++i) {
    const std::uint64_t mark = first + i;
    while (own < _demo_own_marks.size() && _demo_own_marks[own] < mark) ++own;
    if (own < _demo_own_marks.size() && _demo_own_marks[own] == mark) continue;
    kept.push_back(last_numbers[i]);
  }
  // The copy taken at the start covers marks [start - size, start); put back, oldest
  // last, those that fell off the front and still fit.
  const std::uint64_t saved_first =
      _demo_start_count - std::min<std::uint64_t>(_demo_start_count, _demo_saved_numbers.size());
  std::vector<int> back;
  for (std::size_t i = _demo_saved_numbers.size(); i-- > 0;) {
    const std::uint64_t mark = saved_first + i;
    if (mark >= first) continue;
    if (kept.size() + back.size() >= LAST_NUMBERS_MAX) break;
    back.push_back(_demo_saved_numbers[i]);
  }
  std::vector<int> restored(back.rbegin(), back.rend());
  restored.insert(restored.end(), kept.begin(), kept.end());
  last_numbers.assign(restored.begin(), restored.end());
  _demo_own_marks.clear();
}

void KvaroApp::_demo_finish() {
  for (tk::TimerId id : _demo_after) {
    try {
      interp().after_cancel(id);
    } catch (...) {
      // Already fired or gone.
    }
  }
  _demo_after.clear();
  _demo_active = false;
  _demo_restore_numbers();
  _moment_clear();
  _demo_show_banner(false);
  try {
    _compact_refresh(nullptr);
  } catch (...) {
    // The demonstration ends while the window closes: there is nothing left to redraw.
  }
  try {
    _update_display();
  } catch (...) {
    // As above: the next event pass redraws the main screen if the window stays.
  }
}

void KvaroApp::_demo_show_banner(bool show) {
  if (!rx::compact_frame(*this) || !rx::compact_widgets(*this).scroll) return;
  if (show) {
    if (!_demo_banner) {
      _demo_banner = tk::make<tk::Label>(*rx::compact_frame(*this), {{"text", rx::DEMO_TEXT},
                                                                     {"font", theme::theme().FONT_TINY_BOLD},
                                                                     {"text_color", theme::C["bg_dark"]},
                                                                     {"fg_color", theme::C["warning"]},
                                                                     {"corner_radius", 0},
                                                                     {"height", 26}});
    }
    _demo_banner->pack(
        {{"fill", "x"}, {"before", tk::Value(static_cast<tk::Widget*>(rx::compact_widgets(*this).scroll.get()))}});
  } else if (_demo_banner) {
    _demo_banner->pack_forget();
  }
}

}  // namespace kvaro::gui
