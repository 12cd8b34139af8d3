// The reactions demonstration: every reaction and both moments played on the screen
// alone, without betting or recording, on eleven timers set at the start.
#include <algorithm>
#include <exception>
#include <string>

#include "core/engine/strategy_manager.hpp"
#include "core/runtime/stop_reason.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/theme.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/reactions/reactions.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

namespace rx = reactions;

bool Reactions::_demo_blocked() {
  return app_.shared()->is_running.load() || app_._transition_under_way() || app_.closing();
}

void Reactions::run_demo() {
  if (demo_.active) return;
  if (_demo_blocked()) {
    app_._log_action(rx::DEMO_REFUSED);
    return;
  }
  if (MainScreen* screen = app_.built_screen()) screen->toggle_config_sheet(false);
  app_._set_view_mode(VIEW_COMPACT);
  double base = 0.0;
  try {
    if (app_.shared()->strategy_manager) {
      base = app_.shared()->strategy_manager->status_snapshot()->session_profit;
    }
  } catch (const std::exception&) {
    base = 0.0;
  }
  demo_.active = true;
  // Every number in the list was appended once (also ones put there without counting).
  numbers_.appended = std::max<std::uint64_t>(numbers_.appended, numbers_.last.size());
  demo_.saved_numbers = numbers_.last;
  demo_.start_count = numbers_.appended;
  demo_.own_marks.clear();
  demo_.base = base;
  _demo_show_banner(true);
  demo_.after.clear();
  std::weak_ptr<bool> alive = app_._alive();
  for (const rx::DemoStep& step : rx::DEMO_STEPS) {
    const std::string name = step.name;
    demo_.after.push_back(app_.interp().after(step.delay_ms, [this, alive, name] {
      if (alive.lock()) _demo_step(name);
    }));
  }
}

void Reactions::_demo_step(const std::string& step) {
  if (!demo_.active) return;
  if (step != "end" && _demo_blocked()) {
    _demo_finish();
    return;
  }
  const double base = demo_.base;
  if (step == "table") {
    react_table_shown();
  } else if (step.size() == 2 && step[0] == 'n') {
    const int index = step[1] - '0';
    if (index >= 0 && index < static_cast<int>(rx::DEMO_NUMBERS.size())) {
      demo_.own_marks.push_back(numbers_.appended);
      append_number(rx::DEMO_NUMBERS[static_cast<std::size_t>(index)]);
      app_._compact_refresh(nullptr);
      react_number();
    }
  } else if (step == "confirmed") {
    react_bet_confirmed();
  } else if (step == "win") {
    react_settled({StrategyKey::divu, true, 25.0, base + 25.0});
  } else if (step == "loss") {
    react_settled({StrategyKey::rirudi, false, -25.0, base});
  } else if (step == "goal" || step == "stop") {
    const std::string kind =
        *rx::moment_kind(to_upper_text(step == "goal" ? StopReason::stop_win : StopReason::stop_loss));
    moment_clear();
    _moment_show(kind, kind == "goal" ? 100.0 : -150.0);
    if (_moment_sound_on()) rx::play_sound(kind);
  } else if (step == "end") {
    _demo_finish();
  }
}

// Takes the demonstration's own numbers out of the shown numbers and leaves every number the
// table sent meanwhile where it is; numbers pushed out at the front by the demonstration's
// appends come back from the copy taken at the start.
void Reactions::_demo_restore_numbers() {
  std::vector<int>& last = numbers_.last;
  const std::uint64_t total = numbers_.appended;
  const std::uint64_t first = total - std::min<std::uint64_t>(total, last.size());
  std::vector<int> kept;
  kept.reserve(last.size());
  std::size_t own = 0;
  for (std::size_t i = 0; i < last.size(); ++i) {
    const std::uint64_t mark = first + i;
    while (own < demo_.own_marks.size() && demo_.own_marks[own] < mark) ++own;
    if (own < demo_.own_marks.size() && demo_.own_marks[own] == mark) continue;
    kept.push_back(last[i]);
  }
  // The copy taken at the start covers marks [start - size, start); put back, oldest
  // last, those that fell off the front and still fit.
  const std::uint64_t saved_first =
      demo_.start_count - std::min<std::uint64_t>(demo_.start_count, demo_.saved_numbers.size());
  std::vector<int> back;
  for (std::size_t i = demo_.saved_numbers.size(); i-- > 0;) {
    const std::uint64_t mark = saved_first + i;
    if (mark >= first) continue;
    if (kept.size() + back.size() >= LAST_NUMBERS_MAX) break;
    back.push_back(demo_.saved_numbers[i]);
  }
  std::vector<int> restored(back.rbegin(), back.rend());
  restored.insert(restored.end(), kept.begin(), kept.end());
  last.assign(restored.begin(), restored.end());
  demo_.own_marks.clear();
}

void Reactions::_demo_finish() {
  for (tk::TimerId id : demo_.after) {
    try {
      app_.interp().after_cancel(id);
    } catch (...) {
      // Already fired or gone.
    }
  }
  demo_.after.clear();
  demo_.active = false;
  _demo_restore_numbers();
  moment_clear();
  _demo_show_banner(false);
  try {
    app_._compact_refresh(nullptr);
  } catch (...) {
    // The demonstration ends while the window closes: there is nothing left to redraw.
  }
  try {
    app_._update_display();
  } catch (...) {
    // As above: the next event pass redraws the main screen if the window stays.
  }
}

void Reactions::_demo_show_banner(bool show) {
  if (!rx::compact_frame(app_) || !rx::compact_widgets(app_).scroll) return;
  if (show) {
    if (!demo_.banner) {
      demo_.banner = tk::make<tk::Label>(*rx::compact_frame(app_), {{"text", rx::DEMO_TEXT},
                                                                    {"font", theme::theme().FONT_TINY_BOLD},
                                                                    {"text_color", theme::C["bg_dark"]},
                                                                    {"fg_color", theme::C["warning"]},
                                                                    {"corner_radius", 0},
                                                                    {"height", 26}});
    }
    demo_.banner->pack(
        {{"fill", "x"}, {"before", tk::Value(static_cast<tk::Widget*>(rx::compact_widgets(app_).scroll.get()))}});
  } else if (demo_.banner) {
    demo_.banner->pack_forget();
  }
}

}  // namespace kvaro::gui
