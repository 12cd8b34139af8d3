// The display refresh: one engine status per pass, written to the panels through the
// change-only setters, so a pass with nothing new configures no widget.
#include <algorithm>
#include <cmath>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/app/widget_sync.hpp"
#include "gui/brand.hpp"
#include "gui/tk/widget.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

namespace {

using ojson = nlohmann::ordered_json;

double status_number(const ojson& s, const std::string& key, double fallback) {
  auto it = s.find(key);
  if (it == s.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

bool status_flag(const ojson& s, const std::string& key) {
  auto it = s.find(key);
  return it != s.end() && it->is_boolean() && it->get<bool>();
}

// Whole numbers shown as Python shows them: an integer, or a float with ".0".
std::string status_count_text(const ojson& s, const std::string& key, long long fallback) {
  auto it = s.find(key);
  if (it == s.end() || it->is_null()) return std::to_string(fallback);
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  if (it->is_number_float()) return py_float_repr(it->get<double>());
  if (it->is_boolean()) return it->get<bool>() ? "True" : "False";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string streak_mark(const std::string& key, const ojson& s) {
  auto text_of = [&](const char* k) -> std::string {
    auto it = s.find(k);
    return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto section_of = [&](const char* k) -> std::string {
    auto it = s.find(k);
    if (it == s.end() || !it->is_number_integer()) return {};
    switch (it->get<long long>()) {
      case 1:
        return "1ª";
      case 2:
        return "2ª";
      case 3:
        return "3ª";
      default:
        return {};
    }
  };
  if (key == "divu") {
    const std::string v = text_of("divu_consecutive_color");
    return v == "red" ? "\U0001F534" : v == "black" ? "\u26AB" : "";
  }
  if (key == "rirudi") {
    const std::string v = text_of("rirudi_consecutive_block");
    return v == "low" ? "\u2B07" : v == "high" ? "\u2B06" : "";
  }
  if (key == "reraza") {
    const std::string v = text_of("reraza_consecutive_parity");
    return v == "even" ? "P" : v == "odd" ? "I" : "";
  }
  if (key == "ardelo") return section_of("ardelo_consecutive_dozen");
  if (key == "rerive") return section_of("rerive_consecutive_column");
  return {};
}

std::string strip_card_blanks(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

}  // namespace

void KvaroApp::_update_display() {
  const theme::Theme& t = theme::theme();
  const std::optional<UserProfile> user = shared()->data_manager->get_current_user();
  const ojson s = shared()->strategy_manager->get_status();
  const double bankroll = status_number(s, "bankroll", user ? user->bankroll : 0.0);
  const bool unproven = (status_flag(s, "original_zero_mission") || runner().backend() == "chromium") &&
                        !status_flag(s, "bankroll_proven");
  if (unproven) {
    set_if_changed(
        *bankroll_lbl,
        {{"text", "Aguardando saldo da mesa"}, {"font", t.FONT_SECTION}, {"text_color", theme::C["warning"]}});
  } else {
    set_if_changed(*bankroll_lbl,
                   {{"text", brl(bankroll)}, {"font", t.FONT_BANKROLL}, {"text_color", theme::C["success"]}});
  }
  const double profit = status_number(s, "session_profit", 0.0);
  const std::string profit_color = theme::C[profit >= 0 ? "success" : "danger"];
  if (!_profit_counting()) {
    set_if_changed(*profit_lbl, {{"text", "Lucro: " + brl(profit, 2, true)}, {"text_color", profit_color}});
  }
  _update_risk_indicators(s);
  set_if_changed(*bets_lbl, {{"text", status_count_text(s, "bets_placed", 0)}});
  const double win_rate = status_number(s, "win_rate", 0.0);
  set_if_changed(*wins_lbl, {{"text", py_format_fixed(win_rate, 0) + "%"},
                             {"text_color", theme::C[win_rate >= 50 ? "success" : "text"]}});
  set_if_changed(*drawdown_lbl, {{"text", brl(status_number(s, "max_drawdown", 0.0), 0)}});
  const double peak = status_number(s, "peak_profit", 0.0);
  set_if_changed(*peak_lbl, {{"text", brl(peak, 0)}, {"text_color", theme::C[peak > 0 ? "success" : "text3"]}});
  for (const std::string& key : STRAT_ORDER()) {
    auto it = _strat_profit_labels.find(key);
    if (it == _strat_profit_labels.end()) continue;
    const double v = status_number(s, key + "_profit", 0.0);
    set_if_changed(*it->second, {{"text", brl(v)},
                                 {"text_color", theme::C[v > 0   ? "success"
                                                         : v < 0 ? "danger"
                                                                 : "text3"]}});
  }
  if (!last_numbers.empty()) {
    const int n = last_numbers.back();
    set_if_changed(
        *last_num_lbl,
        {{"text", std::to_string(n)}, {"text_color", theme::C["ivory"]}, {"image", pocket_image(theme::number_bg(n))}});
  }
  _update_history();
  _update_dozens();
  _update_columns();
  _update_strategy_cards(s);
  _compact_refresh(s);
}

void KvaroApp::_update_perf_display(const PerfMetrics& m) {
  if (!perf_label) return;
  if (m.total_bets == 0) {
    perf_label->configure({{"text", "Aguardando primeira aposta..."}, {"text_color", theme::C["text3"]}});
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
  perf_label->configure(
      {{"text", std::string(icon) + " " + py_format_fixed(m.avg_click_ms, 0) + "ms • " +
                    py_format_fixed(m.success_rate, 0) + "% • " + std::to_string(m.total_bets) + " apostas"},
       {"text_color", color}});
}

void KvaroApp::_update_risk_indicators(const nlohmann::ordered_json& s) {
  auto put = [](const std::shared_ptr<tk::Label>& label, const std::string& text, const std::string& color = {}) {
    if (!label || label->destroyed()) return;
    tk::Options opts = {{"text", text}};
    if (!color.empty()) opts.emplace_back("text_color", color);
    set_if_changed(*label, opts);
  };
  if (status_flag(s, "profit_lock_active")) {
    put(trava_lbl,
        "Piso protegido " + brl(status_number(s, "profit_lock_floor", 0.0)) + " (pico " +
            brl(status_number(s, "profit_lock_peak", 0.0)) + ")",
        theme::C["success"]);
  } else {
    double goal = 0.0;
    if (s.contains("stop_win_amount") && s["stop_win_amount"].is_number()) {
      goal = s["stop_win_amount"].get<double>();
    } else if (auto snap = shared()->strategy_manager->status_snapshot()) {
      goal = snap->stop_win_amount;
    }
    put(trava_lbl, "Trava: inativa (meta " + brl(goal) + ")", theme::C["text3"]);
  }
  const double loss = status_number(s, "day_loss", 0.0);
  auto cap_it = s.find("daily_loss_cap");
  if (cap_it != s.end() && cap_it->is_number()) {
    const double cap = cap_it->get<double>();
    put(day_loss_lbl, "Perda do dia " + brl(loss) + " de " + brl(cap), theme::C[loss >= cap ? "danger" : "text3"]);
  } else if (_risk_ledger_unavailable.value_or(false)) {
    put(day_loss_lbl, "Perda do dia indisponível", theme::C["warning"]);
  } else {
    put(day_loss_lbl, "Perda do dia " + brl(loss), theme::C["text3"]);
  }
  auto left = s.find("session_minutes_left");
  if (left == s.end() || left->is_null()) {
    put(time_left_lbl, "");
  } else {
    put(time_left_lbl, "Tempo restante " + status_count_text(s, "session_minutes_left", 0) + " min");
  }
}

void KvaroApp::_update_strategy_cards(const nlohmann::ordered_json& s) {
  const StrategySet active = shared()->strategy_manager->active_strategies();
  for (const std::string& key : STRAT_ORDER()) {
    auto it = _strat_cards.find(key);
    if (it == _strat_cards.end()) continue;
    StrategyCard& refs = it->second;
    const StrategyMeta& m = STRAT_META().at(key);
    const bool ia = active.contains(key);
    double cons = 0, req = 0, prog = 0, lv = 0;
    bool isrec = false, sig = false;
    std::string cons_text, req_text;
    if (key == "original") {
      lv = status_number(s, "original_level", 0);
      req = status_number(s, "original_max_level", 2);
      cons = lv;
      prog = req != 0 ? lv / std::max(req, 1.0) : 0.0;
      isrec = lv > 0;
      sig = status_flag(s, "original_pending");
      cons_text = status_count_text(s, "original_level", 0);
      req_text = status_count_text(s, "original_max_level", 2);
    } else {
      const long long req_default = (key == "ardelo" || key == "rerive") ? 6 : 5;
      cons = status_number(s, key + "_consecutive", 0);
      req = status_number(s, key + "_required", static_cast<double>(req_default));
      prog = status_number(s, key + "_progress", 0);
      isrec = status_flag(s, key + "_is_recovery");
      sig = status_flag(s, key + "_signal");
      cons_text = status_count_text(s, key + "_consecutive", 0);
      req_text = status_count_text(s, key + "_required", req_default);
    }
    const double prf = status_number(s, key + "_profit", 0.0);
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
    const std::optional<PillSnapshot> before = _pill_snapshot(key, refs);
    set_if_changed(*refs.card, {{"fg_color", cbg}});
    set_if_changed(*refs.status_badge, {{"text", st}, {"text_color", sc2}});
    set_progress_if_changed(*refs.bar, std::min(prog, 1.0));
    set_if_changed(*refs.stripe, {{"fg_color", ia ? m.color : theme::C["text3"]}});
    if (before && before->badge_text != st) _react_pill(key, refs, *before);
    const std::string progress = key == "original"
                                     ? "Nível " + cons_text + "/" + req_text
                                     : strip_card_blanks(cons_text + "/" + req_text + " " + streak_mark(key, s));
    set_if_changed(*refs.progress_lbl, {{"text", progress}});
    set_if_changed(*refs.profit_lbl, {{"text", brl(prf, 0)},
                                      {"text_color", theme::C[prf > 0   ? "success"
                                                              : prf < 0 ? "danger"
                                                                        : "text3"]}});
  }
}

// ---- history strip and distribution bars ----

void KvaroApp::_history_cell(tk::Label& label, std::optional<int> number) {
  if (!number) {
    set_if_changed(label, {{"text", ""}, {"fg_color", theme::C["bg_dark"]}});
  } else {
    set_if_changed(label, {{"text", std::to_string(*number)}, {"fg_color", theme::number_bg(*number)}});
  }
}

void KvaroApp::_update_history() {
  std::vector<int> nums;
  for (auto it = last_numbers.rbegin(); it != last_numbers.rend() && nums.size() < HISTORY_CELLS; ++it) {
    nums.push_back(*it);
  }
  if (_history_labels.empty() || !_history_labels.front() || _history_labels.front()->destroyed() ||
      !_history_labels.front()->winfo_exists()) {
    for (const auto& child : std::vector<std::shared_ptr<tk::Widget>>(history_container->children())) child->destroy();
    _history_labels.clear();
    for (std::size_t i = 0; i < HISTORY_CELLS; ++i) {
      auto cell = tk::make<tk::Label>(*history_container, {{"text", ""},
                                                           {"fg_color", theme::C["bg_dark"]},
                                                           {"width", 28},
                                                           {"height", 24},
                                                           {"corner_radius", 4},
                                                           {"font", theme::theme().FONT_TINY_BOLD}});
      cell->pack({{"side", "left"}, {"padx", 1}});
      _history_labels.push_back(cell);
    }
  }
  std::vector<std::string> wanted;
  for (int n : nums) wanted.push_back(std::to_string(n));
  while (wanted.size() < _history_labels.size()) wanted.emplace_back();
  std::optional<std::vector<std::string>> shown;
  try {
    std::vector<std::string> texts;
    for (const auto& cell : _history_labels) texts.push_back(cell->cget("text").text());
    shown = std::move(texts);
  } catch (...) {
    shown.reset();
  }
  if (shown && !wanted.empty() && !wanted.front().empty() && shown->size() == wanted.size() &&
      std::equal(wanted.begin() + 1, wanted.end(), shown->begin())) {
    std::shared_ptr<tk::Label> cell = _history_labels.back();
    _history_labels.pop_back();
    cell->pack_forget();
    cell->pack({{"side", "left"}, {"padx", 1}, {"before", static_cast<tk::Widget*>(_history_labels.front().get())}});
    _history_labels.insert(_history_labels.begin(), cell);
    _history_cell(*cell, nums.front());
    return;
  }
  for (std::size_t i = 0; i < _history_labels.size(); ++i) {
    _history_cell(*_history_labels[i], i < nums.size() ? std::optional<int>(nums[i]) : std::nullopt);
  }
}

void KvaroApp::_update_dozens() {
  if (last_numbers.empty()) return;
  std::array<int, 3> counts{};
  for (int n : last_numbers) {
    if (n >= 1 && n <= 36) ++counts[(n - 1) / 12];
  }
  _update_bars(dozen_bars, counts, static_cast<int>(last_numbers.size()));
}

void KvaroApp::_update_columns() {
  if (last_numbers.empty()) return;
  std::array<int, 3> counts{};
  for (int n : last_numbers) {
    if (n >= 1 && n <= 36) ++counts[(n - 1) % 3];
  }
  _update_bars(column_bars, counts, static_cast<int>(last_numbers.size()));
}

void KvaroApp::_update_bars(std::vector<DistributionBar>& bars, const std::array<int, 3>& counts, int total) {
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
