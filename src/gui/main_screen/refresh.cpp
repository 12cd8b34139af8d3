// The display refresh: one engine status per pass, written to the panels through the
// change-only setters, so a pass with nothing new configures no widget.
#include <algorithm>
#include <cmath>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/app/widget_sync.hpp"
#include "gui/brand.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"
#include "mission/mission_backend.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

namespace {

// The streak's mark after a card's progress: the chance or the section the streak runs on.
std::string streak_mark(StrategyKey key, const EngineStatus& s) {
  if (!is_streak(key)) return {};
  const StreakStatus& streak = s.streak(key);
  const std::string_view v = streak.streak_chance;
  switch (key) {
    case StrategyKey::divu:
      return v == "red" ? "\U0001F534" : v == "black" ? "\u26AB" : "";
    case StrategyKey::rirudi:
      return v == "low" ? "\u2B07" : v == "high" ? "\u2B06" : "";
    case StrategyKey::reraza:
      return v == "even" ? "P" : v == "odd" ? "I" : "";
    case StrategyKey::ardelo:
    case StrategyKey::rerive:
      switch (streak.streak_section) {
        case 1:
          return "1ª";
        case 2:
          return "2ª";
        case 3:
          return "3ª";
        default:
          return {};
      }
    case StrategyKey::original:
      break;
  }
  return {};
}

double strategy_profit(const EngineStatus& s, StrategyKey key) {
  return is_streak(key) ? s.streak(key).profit : s.original.profit;
}

std::string strip_card_blanks(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

void MainScreen::update_display() {
  const theme::Theme& t = theme::theme();
  const std::shared_ptr<const EngineStatus> snapshot = app_.shared()->strategy_manager->status_snapshot();
  const EngineStatus& s = *snapshot;
  const bool unproven =
      (s.original_zero_mission || app_.runner().backend() == mission::MissionBackend::chromium) && !s.bankroll_proven;
  if (unproven) {
    set_if_changed(
        *right_.bankroll_lbl,
        {{"text", "Aguardando saldo da mesa"}, {"font", t.FONT_SECTION}, {"text_color", theme::C["warning"]}});
  } else {
    set_if_changed(*right_.bankroll_lbl,
                   {{"text", brl(s.bankroll)}, {"font", t.FONT_BANKROLL}, {"text_color", theme::C["success"]}});
  }
  const double profit = s.session_profit;
  const std::string profit_color = theme::C[profit >= 0 ? "success" : "danger"];
  if (!app_.reactions().profit_counting()) {
    set_if_changed(*right_.profit_lbl, {{"text", "Lucro: " + brl(profit, 2, true)}, {"text_color", profit_color}});
  }
  _update_risk_indicators(s);
  set_if_changed(*right_.bets_lbl, {{"text", std::to_string(s.bets_placed)}});
  const double win_rate =
      static_cast<double>(s.wins) / static_cast<double>(std::max<std::int64_t>(1, s.bets_placed)) * 100;
  set_if_changed(*right_.wins_lbl, {{"text", py_format_fixed(win_rate, 0) + "%"},
                                    {"text_color", theme::C[win_rate >= 50 ? "success" : "text"]}});
  set_if_changed(*right_.drawdown_lbl, {{"text", brl(s.max_drawdown, 0)}});
  const double peak = s.peak_profit;
  set_if_changed(*right_.peak_lbl, {{"text", brl(peak, 0)}, {"text_color", theme::C[peak > 0 ? "success" : "text3"]}});
  for (StrategyKey strategy : STRATEGIES_BY_PRIORITY) {
    auto it = right_.strat_profit_labels.find(std::string(to_text(strategy)));
    if (it == right_.strat_profit_labels.end()) continue;
    const double v = strategy_profit(s, strategy);
    set_if_changed(*it->second, {{"text", brl(v)},
                                 {"text_color", theme::C[v > 0   ? "success"
                                                         : v < 0 ? "danger"
                                                                 : "text3"]}});
  }
  if (!app_.last_numbers().empty()) {
    const int n = app_.last_numbers().back();
    set_if_changed(
        *centre_.last_num_lbl,
        {{"text", std::to_string(n)}, {"text_color", theme::C["ivory"]}, {"image", pocket_image(theme::number_bg(n))}});
  }
  _update_history();
  _update_dozens();
  _update_columns();
  _update_strategy_cards(s);
  app_._compact_refresh(snapshot);
}

void MainScreen::update_perf_display(const PerfMetrics& m) {
  if (!rail_.perf_label) return;
  if (m.total_bets == 0) {
    rail_.perf_label->configure({{"text", "Aguardando primeira aposta..."}, {"text_color", theme::C["text3"]}});
    return;
  }
  const char* icon = "🟢";
  std::string color = theme::C["success"];
  if (m.alert_level == "critical") {
    icon = "🔴";
    color = theme::C["danger"];
  } else if (m.alert_level == "warning") {
    icon = "🟡";
    color = theme::C["warning"];
  }
  rail_.perf_label->configure(
      {{"text", std::string(icon) + " " + py_format_fixed(m.avg_click_ms, 0) + "ms • " +
                    py_format_fixed(m.success_rate, 0) + "% • " + std::to_string(m.total_bets) + " apostas"},
       {"text_color", color}});
}

void MainScreen::_update_risk_indicators(const EngineStatus& s) {
  auto put = [](const std::shared_ptr<tk::Label>& label, const std::string& text, const std::string& color = {}) {
    if (!label || label->destroyed()) return;
    tk::Options opts = {{"text", text}};
    if (!color.empty()) opts.emplace_back("text_color", color);
    set_if_changed(*label, opts);
  };
  if (s.profit_lock_active) {
    put(right_.trava_lbl, "Piso protegido " + brl(s.profit_lock_floor) + " (pico " + brl(s.profit_lock_peak) + ")",
        theme::C["success"]);
  } else {
    put(right_.trava_lbl, "Trava: inativa (meta " + brl(s.stop_win_amount) + ")", theme::C["text3"]);
  }
  // The daily ledger's figure (pending stakes counted as lost), which the cap guards;
  // the engine's own until the ledger was read.
  const double loss = app_.runner().ledger_day_loss().value_or(s.day_loss);
  if (s.daily_loss_cap) {
    const double cap = *s.daily_loss_cap;
    put(right_.day_loss_lbl, "Perda do dia " + brl(loss) + " de " + brl(cap),
        theme::C[loss >= cap ? "danger" : "text3"]);
  } else if (risk_.risk_ledger_unavailable.value_or(false)) {
    put(right_.day_loss_lbl, "Perda do dia indisponível", theme::C["warning"]);
  } else {
    put(right_.day_loss_lbl, "Perda do dia " + brl(loss), theme::C["text3"]);
  }
  const std::optional<std::int64_t> left =
      session_minutes_left(s.max_session_minutes, s.session_started_at, app_.shared()->strategy_manager->clock_now());
  put(right_.time_left_lbl, left ? "Tempo restante " + std::to_string(*left) + " min" : std::string());
}

void MainScreen::_update_strategy_cards(const EngineStatus& s) {
  const StrategySet active = app_.shared()->strategy_manager->active_strategies();
  for (StrategyKey strategy : STRATEGIES_BY_PRIORITY) {
    const std::string key(to_text(strategy));
    auto it = centre_.strat_cards.find(key);
    if (it == centre_.strat_cards.end()) continue;
    StrategyCard& refs = it->second;
    const StrategyMeta& m = STRAT_META().at(key);
    const bool ia = active.contains(strategy);
    double cons = 0, req = 0, prog = 0;
    bool isrec = false, sig = false;
    if (!is_streak(strategy)) {
      const double lv = s.original.level;
      req = s.original.max_level;
      cons = lv;
      prog = req != 0 ? lv / std::max(req, 1.0) : 0.0;
      isrec = lv > 0;
      sig = s.original.pending;
    } else {
      const StreakStatus& streak = s.streak(strategy);
      cons = streak.consecutive;
      req = streak.required;
      prog = streak.progress;
      isrec = streak.recovery;
      sig = streak.signal;
    }
    const std::string cons_text = std::to_string(static_cast<long long>(cons));
    const std::string req_text = std::to_string(static_cast<long long>(req));
    const double prf = strategy_profit(s, strategy);
    std::string st = "AGUARDANDO", sc2 = theme::C["text3"], cbg = CARD_BG();
    if (!ia) {
      st = "OFF";
    } else if (sig) {
      st = "SINAL!";
      sc2 = theme::C["success"];
      cbg = CARD_BG_SIGNAL();
    } else if (isrec) {
      st = "RECUP.";
      sc2 = theme::C["warning"];
      cbg = CARD_BG_RECOVERY();
    } else if (cons > 0) {
      st = "RASTR.";
      sc2 = m.color;
    }
    const std::optional<PillSnapshot> before = app_.reactions().pill_snapshot(key, refs);
    set_if_changed(*refs.card, {{"fg_color", cbg}});
    set_if_changed(*refs.status_badge, {{"text", st}, {"text_color", sc2}});
    set_progress_if_changed(*refs.bar, std::min(prog, 1.0));
    set_if_changed(*refs.stripe, {{"fg_color", ia ? m.color : theme::C["text3"]}});
    if (before && before->badge_text != st) app_.reactions().react_pill(key, refs, *before);
    std::string fraction = cons_text;
    fraction += '/';
    fraction += req_text;
    std::string streak_line = fraction;
    streak_line += ' ';
    streak_line += streak_mark(strategy, s);
    const std::string progress = !is_streak(strategy) ? "Nível " + fraction : strip_card_blanks(streak_line);
    set_if_changed(*refs.progress_lbl, {{"text", progress}});
    set_if_changed(*refs.profit_lbl, {{"text", brl(prf, 0)},
                                      {"text_color", theme::C[prf > 0   ? "success"
                                                              : prf < 0 ? "danger"
                                                                        : "text3"]}});
  }
}

// ---- history strip and distribution bars ----

void MainScreen::_history_cell(tk::Label& label, std::optional<int> number) {
  if (!number) {
    set_if_changed(label, {{"text", ""}, {"fg_color", theme::C["bg_dark"]}});
  } else {
    set_if_changed(label, {{"text", std::to_string(*number)}, {"fg_color", theme::number_bg(*number)}});
  }
}

void MainScreen::_update_history() {
  std::vector<int> nums;
  for (auto it = app_.last_numbers().rbegin(); it != app_.last_numbers().rend() && nums.size() < HISTORY_CELLS; ++it) {
    nums.push_back(*it);
  }
  if (centre_.history_labels.empty() || !centre_.history_labels.front() ||
      centre_.history_labels.front()->destroyed() || !centre_.history_labels.front()->winfo_exists()) {
    for (const auto& child : std::vector<std::shared_ptr<tk::Widget>>(centre_.history_container->children()))
      child->destroy();
    centre_.history_labels.clear();
    for (std::size_t i = 0; i < HISTORY_CELLS; ++i) {
      auto cell = tk::make<tk::Label>(*centre_.history_container, {{"text", ""},
                                                                   {"fg_color", theme::C["bg_dark"]},
                                                                   {"width", 28},
                                                                   {"height", 24},
                                                                   {"corner_radius", 4},
                                                                   {"font", theme::theme().FONT_TINY_BOLD}});
      cell->pack({{"side", "left"}, {"padx", 1}});
      centre_.history_labels.push_back(cell);
    }
  }
  std::vector<std::string> wanted;
  wanted.reserve(std::max(nums.size(), centre_.history_labels.size()));
  for (int n : nums) wanted.push_back(std::to_string(n));
  while (wanted.size() < centre_.history_labels.size()) wanted.emplace_back();
  std::optional<std::vector<std::string>> shown;
  try {
    std::vector<std::string> texts;
    for (const auto& cell : centre_.history_labels) texts.push_back(cell->cget("text").text());
    shown = std::move(texts);
  } catch (...) {
    shown.reset();
  }
  if (shown && !wanted.empty() && !wanted.front().empty() && shown->size() == wanted.size() &&
      std::equal(wanted.begin() + 1, wanted.end(), shown->begin())) {
    std::shared_ptr<tk::Label> cell = centre_.history_labels.back();
    centre_.history_labels.pop_back();
    cell->pack_forget();
    cell->pack(
        {{"side", "left"}, {"padx", 1}, {"before", static_cast<tk::Widget*>(centre_.history_labels.front().get())}});
    centre_.history_labels.insert(centre_.history_labels.begin(), cell);
    _history_cell(*cell, nums.front());
    return;
  }
  for (std::size_t i = 0; i < centre_.history_labels.size(); ++i) {
    _history_cell(*centre_.history_labels[i], i < nums.size() ? std::optional<int>(nums[i]) : std::nullopt);
  }
}

void MainScreen::_update_dozens() {
  if (app_.last_numbers().empty()) return;
  std::array<int, 3> counts{};
  for (int n : app_.last_numbers()) {
    if (n >= 1 && n <= 36) ++counts[(n - 1) / 12];
  }
  _update_bars(right_.dozen_bars, counts, static_cast<int>(app_.last_numbers().size()));
}

void MainScreen::_update_columns() {
  if (app_.last_numbers().empty()) return;
  std::array<int, 3> counts{};
  for (int n : app_.last_numbers()) {
    if (n >= 1 && n <= 36) ++counts[(n - 1) % 3];
  }
  _update_bars(right_.column_bars, counts, static_cast<int>(app_.last_numbers().size()));
}

void MainScreen::_update_bars(std::vector<DistributionBar>& bars, const std::array<int, 3>& counts, int total) {
  for (std::size_t i = 0; i < bars.size() && i < counts.size(); ++i) {
    DistributionBar& b = bars[i];
    const double p = static_cast<double>(counts[i]) / std::max(1, total);
    set_if_changed(*b.pct, {{"text", std::to_string(py_round(p * 100.0)) + "%"}});
    // Widths are logical; the track's width on screen is physical.
    const double mw = b.track->winfo_width() / tk::widget_scaling() - 2;
    if (mw > 10) set_if_changed(*b.fill, {{"width", static_cast<int>(mw * p)}});
  }
}

}  // namespace kvaro::gui
