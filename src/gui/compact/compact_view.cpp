// The compact view's frame, cards and refresh.
#include "gui/compact/compact_view.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/engine/strategy_manager.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/theme.hpp"
#include "gui/app/widget_sync.hpp"
#include "gui/brand.hpp"
#include "gui/button_motion.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "mission/mission_backend.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

using ojson = nlohmann::ordered_json;

// ---- pure helpers ----

const std::string& compact_strat_name(const std::string& key) {
  static const std::array<std::string, STRATEGY_COUNT> names = [] {
    std::array<std::string, STRATEGY_COUNT> out;
    for (StrategyKey strategy : STRATEGIES_BY_PRIORITY) out[priority_of(strategy)] = display_name(strategy);
    return out;
  }();
  static const std::string none;
  const std::optional<StrategyKey> strategy = strategy_key_from_text(key);
  return strategy ? names[priority_of(*strategy)] : none;
}

int round_half_even(double v) { return static_cast<int>(std::nearbyint(v)); }

namespace {
// Python's floor division for the geometry's non-negative and negative differences.
int floor_div(int a, int b) {
  int q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

WindowGeometry window_geometry(const std::string& mode, int screen_w, int screen_h) {
  if (mode == VIEW_COMPACT) {
    const int width = std::min(COMPACT_W, screen_w);
    const int height = std::min(std::max(480, std::min(COMPACT_MAX_H, screen_h - 110)), screen_h);
    const int x = std::max(0, screen_w - width - 16);
    const int y = std::max(0, floor_div(screen_h - height, 2) - 20);
    return {width, height, x, y, std::min(380, width), std::min(480, height)};
  }
  int width = std::max(820, std::min(1040, screen_w - 80));
  width = std::min(width, screen_w);
  int height = std::max(520, std::min(650, screen_h - 120));
  height = std::min(height, screen_h);
  const int x = std::max(0, floor_div(screen_w - width, 2));
  const int y = std::max(0, floor_div(screen_h - height, 2) - 20);
  return {width, height, x, y, std::min(820, width), std::min(520, height)};
}

namespace {
// The short progress: "Nível " becomes "N", then the text up to its first blank.
std::string short_progress(std::string progress) {
  const std::string from = "Nível ";
  for (std::size_t at = progress.find(from); at != std::string::npos; at = progress.find(from, at + 1))
    progress.replace(at, from.size(), "N");
  const std::size_t blank = progress.find(' ');
  return blank == std::string::npos ? progress : progress.substr(0, blank);
}
}  // namespace

ChipState chip_state(const StrategyCard* refs, const std::string& key) {
  std::string badge = "AGUARDANDO", progress;
  const bool has_card = refs && (refs->status_badge || refs->progress_lbl || refs->card);
  if (has_card) {
    try {
      if (!refs->status_badge || !refs->progress_lbl) throw std::runtime_error("card without its labels");
      badge = refs->status_badge->cget("text").text();
      progress = refs->progress_lbl->cget("text").text();
    } catch (...) {
      return {"", theme::C["text3"], theme::C["hairline"]};
    }
  }
  if (badge == "AGUARDANDO") return {"", theme::C["text3"], theme::C["hairline"]};
  if (badge == "OFF") return {"off", theme::C["text3"], theme::C["hairline"]};
  const std::string shortp = short_progress(progress);
  if (badge == "SINAL!") return {shortp.empty() ? "sinal" : shortp, theme::C["success"], theme::C["success"]};
  if (badge == "RECUP.") return {shortp, theme::C["warning"], theme::C["warning"]};
  return {shortp, theme::C[key], theme::C[key]};
}

std::vector<std::string> led_colors_lit(std::size_t numbers) {
  const std::size_t lit = std::min<std::size_t>(LED_COUNT, numbers);
  std::vector<std::string> out(LED_COUNT, theme::C["hairline"]);
  for (std::size_t i = 0; i < lit; ++i) out[i] = theme::C["brand"];
  return out;
}

std::array<double, 4> led_segment(int index, int canvas_w, int canvas_h) {
  const double seg = (canvas_w - LED_GAP * (LED_COUNT - 1)) / static_cast<double>(LED_COUNT);
  const double x0 = index * (seg + LED_GAP);
  return {x0, 1.0, x0 + seg, static_cast<double>(canvas_h - 1)};
}

int guide_step_number(const std::vector<std::string>& texts) {
  std::optional<int> current;
  int done = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!current && texts[i].rfind("▶", 0) == 0) current = static_cast<int>(i);
    if (texts[i].rfind("✓", 0) == 0) ++done;
  }
  const int number = current ? *current + 1 : std::min(done, static_cast<int>(texts.size()));
  return std::max(1, number);
}

std::string strip_status_marker(const std::string& text) {
  static const std::string marker = "● ";
  return text.rfind(marker, 0) == 0 ? text.substr(marker.size()) : text;
}

std::string stop_label_text(double pct, double stop_amount) {
  return fmt::format("Stop {:.0f}% · {}", pct, brl(stop_amount));
}

std::string _glow_color(KvaroApp& app, const std::string& key, const std::string& color) {
  if (!app.button_motion()) return color;
  return app.button_motion()->button_border(key, color);
}

// ---- the frame and header ----

double window_scaling() {
  const double s = tk::widget_scaling();
  return (s > 0 && std::isfinite(s)) ? s : 1.0;
}

std::unique_ptr<CompactPart> make_compact_view(KvaroApp& app) { return std::make_unique<CompactView>(app); }

void CompactView::build(tk::Widget& parent) {
  const theme::Theme& t = theme::theme();
  frame_ = tk::make<tk::Frame>(parent, {{"fg_color", theme::C["bg_dark"]}, {"corner_radius", 0}});
  widgets_ = CompactWidgets{};
  _header(*frame_);

  auto footer = tk::make<tk::Frame>(*frame_, {{"fg_color", theme::C["bg_dark"]}, {"corner_radius", 0}, {"height", 40}});
  footer->pack({{"side", "bottom"}, {"fill", "x"}});
  tk::make<tk::Frame>(*footer, {{"fg_color", theme::C["hairline"]}, {"height", 1}, {"corner_radius", 0}})
      ->pack({{"fill", "x"}, {"side", "top"}});
  tk::make<tk::Label>(
      *footer,
      {{"text", "+18 · A roleta tem vantagem da casa."}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}})
      ->pack({{"side", "left"}, {"padx", 16}, {"pady", 8}});
  tk::make<tk::Button>(*footer, {{"text", "Avançado"},
                                 {"width", 80},
                                 {"height", 26},
                                 {"font", t.FONT_TINY_BOLD},
                                 {"fg_color", "transparent"},
                                 {"hover_color", theme::C["bg_light"]},
                                 {"text_color", theme::C["brand"]},
                                 {"corner_radius", 13},
                                 {"command", std::function<void()>([this] { _open_advanced(); })}})
      ->pack({{"side", "right"}, {"padx", 10}});

  auto body = tk::make<tk::ScrollableFrame>(*frame_, {{"fg_color", theme::C["bg_dark"]},
                                                      {"corner_radius", 0},
                                                      {"scrollbar_button_color", theme::C["hairline"]},
                                                      {"scrollbar_button_hover_color", theme::C["text3"]}});
  widgets_.scroll = body;
  body->pack({{"fill", "both"}, {"expand", true}});

  _numbers(*body);
  _money(*body);
  _controls(*body);
  _strategies(*body);

  frame_->bind(
      "<Configure>", [this](const tk::Event&) { _fit_scroll(); }, true);
  app_._compact_refresh(nullptr);
}

void CompactView::_header(tk::Widget& root) {
  const theme::Theme& t = theme::theme();
  const std::string badge = app_.built_screen()->mode_badge_text();
  auto bar = tk::make<tk::Frame>(root, {{"fg_color", theme::C["wine"]}, {"corner_radius", 0}, {"height", 52}});
  bar->pack({{"fill", "x"}});
  bar->pack_propagate(false);
  tk::make<tk::Frame>(root, {{"fg_color", theme::C["brand_btn"]}, {"height", 1}, {"corner_radius", 0}})
      ->pack({{"fill", "x"}});
  auto brand = tk::make<tk::Frame>(*bar, {{"fg_color", "transparent"}});
  brand->pack({{"side", "left"}, {"padx", tk::Pad{12, 4}}});
  mark_image_ = load_logo(38, "kvaro_mark.png");
  if (mark_image_)
    tk::make<tk::Label>(*brand, {{"text", ""}, {"image", mark_image_}})
        ->pack({{"side", "left"}, {"padx", tk::Pad{0, 6}}});
  brand_wordmark(*brand, 26)->pack({{"side", "left"}});
  tk::make<tk::Button>(*bar, {{"text", "⤢"},
                              {"width", 34},
                              {"height", 34},
                              {"corner_radius", 17},
                              {"font", theme::font_ui(15, true)},
                              {"fg_color", theme::C["bg_card"]},
                              {"hover_color", theme::C["bg_light"]},
                              {"border_width", 1},
                              {"border_color", theme::C["hairline"]},
                              {"text_color", theme::C["text2"]},
                              {"command", std::function<void()>([this] { set_view_mode(VIEW_EXPANDED); })}})
      ->pack({{"side", "right"}, {"padx", tk::Pad{4, 12}}});
  if (!badge.empty())
    tk::make<tk::Label>(*bar, {{"text", badge},
                               {"font", t.FONT_TINY_BOLD},
                               {"text_color", theme::C["text"]},
                               {"fg_color", theme::C["bg_dark"]},
                               {"corner_radius", 12},
                               {"height", 24},
                               {"width", 104}})
        ->pack({{"side", "right"}, {"padx", 4}});
}

std::shared_ptr<tk::Frame> CompactView::_card(tk::Widget& parent, std::pair<int, int> pady) {
  auto card = tk::make<tk::Frame>(parent, {{"fg_color", theme::C["bg_card"]},
                                           {"corner_radius", 16},
                                           {"border_width", 1},
                                           {"border_color", theme::C["hairline"]}});
  card->pack({{"fill", "x"}, {"padx", 14}, {"pady", tk::Pad{pady.first, pady.second}}});
  return card;
}

void CompactView::_open_advanced() {
  set_view_mode(VIEW_EXPANDED);
  app_.built_screen()->toggle_config_sheet(true);
}

void CompactView::_fit_scroll() {
  auto body = std::dynamic_pointer_cast<tk::ScrollableFrame>(widgets_.scroll);
  if (!body) return;
  try {
    tk::Interp& in = body->interp();
    const long long content = in.call({"winfo", "reqheight", body->content_path()}).to_int();
    const long long view = in.call({"winfo", "height", body->viewport_path()}).to_int();
    if (content <= view + 2) {
      body->set_scrollbar_visible(false);
      body->scroll_to(0.0);
    } else {
      body->set_scrollbar_visible(true);
    }
  } catch (...) {
    // The scroll bar stays as it was.
  }
}

// ---- numbers card, LED strip and status dot ----

void CompactView::_numbers(tk::Widget& body) {
  const theme::Theme& t = theme::theme();
  CompactWidgets& w = widgets_;
  auto card = _card(body);
  auto top = tk::make<tk::Frame>(*card, {{"fg_color", "transparent"}});
  top->pack({{"fill", "x"}, {"padx", 14}, {"pady", tk::Pad{8, 2}}});
  tk::make<tk::Label>(*top, {{"text", "ÚLTIMOS NÚMEROS"}, {"font", t.FONT_EYEBROW}, {"text_color", theme::C["text3"]}})
      ->pack({{"side", "left"}});
  w.status =
      tk::make<tk::Label>(*top, {{"text", "EM ESPERA"}, {"font", t.FONT_TINY}, {"text_color", theme::C["text2"]}});
  w.status->pack({{"side", "right"}});
  // The widget set scales the canvas's logical box by the widget scaling.
  w.dot = tk::make<tk::Canvas>(*top, {{"width", DOT_BOX}, {"height", DOT_BOX}, {"bg_color", theme::C["bg_card"]}});
  w.dot->pack({{"side", "right"}});
  w.dot->bind(
      "<Configure>", [this](const tk::Event&) { draw_dot(""); }, true);

  auto row = tk::make<tk::Frame>(*card, {{"fg_color", "transparent"}});
  row->pack({{"fill", "x"}, {"padx", 12}, {"pady", 2}});
  w.last = tk::make<tk::Label>(*row, {{"text", "--"},
                                      {"font", theme::font_display(34)},
                                      {"text_color", theme::C["text"]},
                                      {"image", pocket_image(theme::C["bg_light"], LAST_SIZE)},
                                      {"fg_color", "transparent"},
                                      {"width", LAST_BOX},
                                      {"height", LAST_BOX}});
  w.last->pack({{"side", "left"}});
  pop_sizes_ = {LAST_SIZE, LAST_BOX};
  auto hist = tk::make<tk::Frame>(*row, {{"fg_color", "transparent"}});
  hist->pack({{"side", "left"}, {"padx", tk::Pad{10, 0}}});
  w.history.clear();
  for (int i = 0; i < HISTORY_SIZE; ++i) {
    auto lbl = tk::make<tk::Label>(*hist, {{"text", ""},
                                           {"font", theme::font_display(17)},
                                           {"text_color", theme::C["text"]},
                                           {"width", HISTORY_POCKET},
                                           {"height", HISTORY_POCKET},
                                           {"image", pocket_image(theme::C["bg_light"], HISTORY_POCKET, false)},
                                           {"fg_color", "transparent"}});
    lbl->grid({{"row", 0}, {"column", i}, {"padx", 2}});
    w.history.push_back(lbl);
  }
  w.leds = tk::make<tk::Canvas>(*card, {{"height", LED_HEIGHT}, {"bg_color", theme::C["bg_card"]}});
  w.leds->pack({{"fill", "x"}, {"padx", 14}, {"pady", tk::Pad{6, 10}}});
  w.leds->bind(
      "<Configure>", [this](const tk::Event&) { draw_leds(); }, true);
}

std::vector<std::string> CompactView::lit_colors() { return led_colors_lit(app_.last_numbers().size()); }

std::vector<std::string> CompactView::led_colors() {
  if (app_.moment_on_show()) return std::vector<std::string>(LED_COUNT, LED_OFF);
  return lit_colors();
}

void CompactView::draw_leds() {
  std::shared_ptr<tk::Canvas> canvas = widgets_.leds;
  if (!canvas) return;
  if (app_.motion() && app_.motion()->is_running(LEDS_KEY)) return;
  const int width = canvas->winfo_width();
  const int height = canvas->winfo_height();
  canvas->delete_items("all");
  if (width < LED_COUNT * LED_GAP) return;
  const std::vector<std::string> colors = led_colors();
  for (int i = 0; i < LED_COUNT; ++i) {
    const auto [x0, y0, x1, y1] = led_segment(i, width, height);
    canvas->create("rectangle", {x0, y0, x1, y1},
                   {{"fill", colors[i]}, {"outline", colors[i]}, {"tags", "led" + std::to_string(i)}});
  }
}

std::pair<double, double> CompactView::dot_center() {
  try {
    std::shared_ptr<tk::Canvas> canvas = widgets_.dot;
    if (!canvas) throw std::runtime_error("no dot");
    return {canvas->winfo_width() / 2.0, canvas->winfo_height() / 2.0};
  } catch (...) {
    return {DOT_BOX / 2.0, DOT_BOX / 2.0};
  }
}

void CompactView::draw_dot(const std::string& color) {
  std::shared_ptr<tk::Canvas> canvas = widgets_.dot;
  if (!canvas) return;
  std::string c = color;
  if (c.empty()) c = dot_color_.value_or(theme::C["text2"]);
  dot_color_ = c;
  canvas->delete_items("dot");
  const auto [cx, cy] = dot_center();
  const double r = 4.0 * window_scaling();
  canvas->create("oval", {cx - r, cy - r, cx + r, cy + r}, {{"fill", c}, {"outline", c}, {"tags", "dot"}});
}

// ---- money card and moment card ----

void CompactView::_money(tk::Widget& body) {
  const theme::Theme& t = theme::theme();
  CompactWidgets& w = widgets_;
  auto grid = tk::make<tk::Frame>(body, {{"fg_color", "transparent"}});
  grid->pack({{"fill", "x"}, {"padx", 14}, {"pady", tk::Pad{8, 0}}});
  grid->grid_columnconfigure(0, {{"weight", 1}, {"uniform", "money"}});
  grid->grid_columnconfigure(1, {{"weight", 1}, {"uniform", "money"}});
  const std::pair<const char*, const char*> boxes[] = {{"balance", "SALDO NA MESA"}, {"profit", "LUCRO DA SESSÃO"}};
  for (int col = 0; col < 2; ++col) {
    auto box = tk::make<tk::Frame>(*grid, {{"fg_color", theme::C["bg_card"]},
                                           {"corner_radius", 14},
                                           {"border_width", 1},
                                           {"border_color", theme::C["hairline"]}});
    box->grid({{"row", 0}, {"column", col}, {"sticky", "nsew"}, {"padx", col == 0 ? tk::Pad{0, 5} : tk::Pad{5, 0}}});
    tk::make<tk::Label>(*box,
                        {{"text", boxes[col].second}, {"font", t.FONT_EYEBROW}, {"text_color", theme::C["text3"]}})
        ->pack({{"anchor", "w"}, {"padx", 12}, {"pady", tk::Pad{6, 0}}});
    auto value = tk::make<tk::Label>(*box, {{"text", brl(0.0)},
                                            {"font", theme::font_display(26)},
                                            {"text_color", theme::C["text"]},
                                            {"anchor", "w"},
                                            {"justify", "left"},
                                            {"wraplength", 150},
                                            {"height", 30}});
    value->pack({{"anchor", "w"}, {"padx", 12}, {"pady", tk::Pad{0, 6}}});
    if (col == 0) {
      w.balance_box = box;
      w.balance = value;
    } else {
      w.profit_box = box;
      w.profit = value;
    }
  }
  auto goal = tk::make<tk::Frame>(body, {{"fg_color", "transparent"}});
  goal->pack({{"fill", "x"}, {"padx", 14}, {"pady", tk::Pad{6, 0}}});
  auto labels = tk::make<tk::Frame>(*goal, {{"fg_color", "transparent"}});
  labels->pack({{"fill", "x"}});
  w.goal_lbl = tk::make<tk::Label>(*labels, {{"text", ""}, {"font", t.FONT_TINY}, {"text_color", theme::C["text2"]}});
  w.goal_lbl->pack({{"side", "left"}});
  w.stop_lbl = tk::make<tk::Label>(*labels, {{"text", ""}, {"font", t.FONT_TINY}, {"text_color", theme::C["text2"]}});
  w.stop_lbl->pack({{"side", "right"}});
  w.goal_bar = tk::make<tk::ProgressBar>(*goal, {{"height", 8},
                                                 {"corner_radius", 4},
                                                 {"fg_color", theme::C["hairline"]},
                                                 {"progress_color", theme::C["success"]}});
  w.goal_bar->pack({{"fill", "x"}, {"pady", tk::Pad{2, 0}}});
  w.goal_bar->set(0.0);
}

void CompactView::_moment_card(tk::Widget& body) {
  CompactWidgets& w = widgets_;
  const std::string dark = theme::C["bg_dark"];
  w.moment = tk::make<tk::Frame>(
      body, {{"fg_color", dark}, {"corner_radius", 14}, {"border_width", 1}, {"border_color", dark}});
  w.moment_pady = {10, 0};
  auto top = tk::make<tk::Frame>(*w.moment, {{"fg_color", "transparent"}});
  top->pack({{"fill", "x"}, {"padx", tk::Pad{14, 6}}, {"pady", tk::Pad{8, 0}}});
  w.moment_title = tk::make<tk::Label>(
      *top, {{"text", ""}, {"font", theme::font_ui(13, true)}, {"text_color", dark}, {"anchor", "w"}});
  w.moment_title->pack({{"side", "left"}});
  w.moment_close = tk::make<tk::Button>(*top, {{"text", "×"},
                                               {"width", 24},
                                               {"height", 24},
                                               {"corner_radius", 12},
                                               {"font", theme::font_ui(14, true)},
                                               {"fg_color", "transparent"},
                                               {"hover_color", theme::C["bg_light"]},
                                               {"text_color", dark},
                                               {"command", std::function<void()>([this] { app_._moment_clear(); })}});
  w.moment_close->pack({{"side", "right"}});
  w.moment_text = tk::make<tk::Label>(*w.moment, {{"text", ""},
                                                  {"font", theme::font(13)},
                                                  {"text_color", dark},
                                                  {"anchor", "w"},
                                                  {"justify", "left"},
                                                  {"wraplength", COMPACT_WRAP - 10}});
  w.moment_text->pack({{"fill", "x"}, {"padx", 14}, {"pady", tk::Pad{2, 10}}});
}

void CompactView::_money_refresh(const EngineStatus& s) {
  const theme::Theme& t = theme::theme();
  CompactWidgets& w = widgets_;
  const bool unproven =
      (s.original_zero_mission || app_.runner().backend() == mission::MissionBackend::chromium) && !s.bankroll_proven;
  if (unproven)
    set_if_changed(
        *w.balance,
        {{"text", "Aguardando saldo da mesa"}, {"font", t.FONT_SMALL_BOLD}, {"text_color", theme::C["warning"]}});
  else
    set_if_changed(*w.balance,
                   {{"text", brl(s.bankroll)}, {"font", theme::font_display(26)}, {"text_color", theme::C["text"]}});
  const double profit = s.session_profit;
  if (!app_.reactions().profit_counting())
    set_if_changed(*w.profit, {{"text", brl(profit, 2, true)},
                               {"text_color", theme::C[profit > 0   ? "success"
                                                       : profit < 0 ? "danger"
                                                                    : "text"]}});
  const double goal = s.stop_win_amount;
  const double pct = s.stop_loss_pct * 100.0;
  // Without an initial bankroll the stop is measured on the current one.
  const double base = s.initial_bankroll != 0.0 ? s.initial_bankroll : s.bankroll;
  const double stop_amount = base * pct / 100.0;
  set_if_changed(*w.goal_lbl, {{"text", "Meta " + brl(goal)}});
  set_if_changed(*w.stop_lbl, {{"text", stop_label_text(pct, stop_amount)}});
  if (app_.moment_on_show()) return;
  if (profit >= 0) {
    set_if_changed(*w.goal_bar, {{"progress_color", theme::C["success"]}});
    set_progress_if_changed(*w.goal_bar, goal > 0 ? std::min(1.0, profit / goal) : 0.0);
  } else {
    set_if_changed(*w.goal_bar, {{"progress_color", theme::C["danger"]}});
    set_progress_if_changed(*w.goal_bar, stop_amount > 0 ? std::min(1.0, -profit / stop_amount) : 0.0);
  }
}

// ---- controls card ----

namespace {
void attach_compact_motion(KvaroApp& app, const std::shared_ptr<tk::Button>& button, const std::string& key,
                           const std::optional<std::string>& press_fill = std::nullopt) {
  if (!app.button_motion()) return;
  app.button_motion()->attach(button, key, RING_BRAND, press_fill);
}
}  // namespace

void CompactView::_controls(tk::Widget& body) {
  _moment_card(body);
  _control_buttons(body);
  _original_zero_option();
  _bet_check();
  _guide(body);
}

// The start and stop buttons in the box that the moment card is packed before.
void CompactView::_control_buttons(tk::Widget& body) {
  const theme::Theme& t = theme::theme();
  CompactWidgets& w = widgets_;
  w.controls_box = tk::make<tk::Frame>(body, {{"fg_color", "transparent"}});
  w.controls_box->pack({{"fill", "x"}, {"padx", 14}, {"pady", tk::Pad{10, 0}}});
  w.start =
      tk::make<tk::Button>(*w.controls_box, {{"text", "COMEÇAR"},
                                             {"height", 46},
                                             {"font", theme::font_ui(16, true)},
                                             {"corner_radius", 23},
                                             {"fg_color", theme::C["brand_btn"]},
                                             {"hover_color", theme::C["brand_btn"]},
                                             {"text_color", theme::C["on_brand"]},
                                             {"text_color_disabled", theme::C["text3"]},
                                             {"command", std::function<void()>([this] { app_.one_click().start(); })}});
  w.start->pack({{"fill", "x"}, {"padx", 4}});
  attach_compact_motion(app_, w.start, "start-cmp", std::string(PRESS_BRAND));
  w.stop =
      tk::make<tk::Button>(*w.controls_box, {{"text", "PARAR"},
                                             {"height", 36},
                                             {"font", t.FONT_BUTTON},
                                             {"corner_radius", 18},
                                             {"fg_color", "transparent"},
                                             {"hover_color", theme::C["danger_hover"]},
                                             {"text_color", theme::C["on_brand"]},
                                             {"text_color_disabled", theme::C["text3"]},
                                             {"border_width", 1},
                                             {"border_color", theme::C["neutral"]},
                                             {"state", "disabled"},
                                             {"command", std::function<void()>([this] { app_.one_click().stop(); })}});
  w.stop->pack({{"fill", "x"}, {"padx", 4}, {"pady", tk::Pad{6, 0}}});
  attach_compact_motion(app_, w.stop, "stop-cmp");
}

void original_zero_tick(tk::Frame& row, const std::shared_ptr<tk::Variable>& var, int wraplength) {
  const theme::Theme& t = theme::theme();
  tk::make<tk::CheckBox>(row, {{"text", ""},
                               {"width", 20},
                               {"checkbox_width", 18},
                               {"checkbox_height", 18},
                               {"variable", var},
                               {"fg_color", theme::C["brand_btn"]},
                               {"hover_color", theme::C["brand_hover"]},
                               {"border_color", theme::C["text3"]}})
      ->pack({{"side", "left"}, {"anchor", "n"}, {"pady", 2}});
  auto text = tk::make<tk::Label>(row, {{"text", ORIGINAL_ZERO_TEXT},
                                        {"font", t.FONT_TINY},
                                        {"text_color", theme::C["text2"]},
                                        {"anchor", "w"},
                                        {"justify", "left"},
                                        {"wraplength", wraplength}});
  text->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", tk::Pad{4, 0}}});
  text->bind("<Button-1>", [var](const tk::Event&) { var->set(!var->get().truth()); });
}

// The Original strategy's zero-base option, bound to the one-click panel's variable.
void CompactView::_original_zero_option() {
  CompactWidgets& w = widgets_;
  auto orig = tk::make<tk::Frame>(*w.controls_box, {{"fg_color", "transparent"}});
  orig->pack({{"fill", "x"}, {"pady", tk::Pad{8, 0}}});
  if (const std::shared_ptr<tk::Variable>& var = app_.one_click().panel().original_zero_base_var)
    original_zero_tick(*orig, var, COMPACT_WRAP);
}

// The question after a bet whose effect on the table is not known; hidden until the
// one-click panel shows its own.
void CompactView::_bet_check() {
  const theme::Theme& t = theme::theme();
  CompactWidgets& w = widgets_;
  w.check = tk::make<tk::Frame>(*w.controls_box, {{"fg_color", theme::C["bg_light"]},
                                                  {"corner_radius", 12},
                                                  {"border_width", 1},
                                                  {"border_color", theme::C["warning"]}});
  tk::make<tk::Label>(*w.check, {{"text", "Conferir aposta: ela apareceu na mesa?"},
                                 {"font", t.FONT_SMALL_BOLD},
                                 {"text_color", theme::C["warning"]},
                                 {"wraplength", COMPACT_WRAP},
                                 {"justify", "left"}})
      ->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{8, 4}}});
  auto answers = tk::make<tk::Frame>(*w.check, {{"fg_color", "transparent"}});
  answers->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});
  w.effect = tk::make<tk::Button>(*answers,
                                  {{"text", "EFEITO"},
                                   {"height", 30},
                                   {"font", t.FONT_SMALL_BOLD},
                                   {"corner_radius", 15},
                                   {"fg_color", theme::C["warning"]},
                                   {"text_color", theme::C["bg_dark"]},
                                   {"hover_color", theme::C["brand_hover"]},
                                   {"command", std::function<void()>([this] { app_.one_click().reconcile(true); })}});
  w.effect->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", tk::Pad{0, 4}}});
  w.no_effect = tk::make<tk::Button>(
      *answers, {{"text", "SEM EFEITO"},
                 {"height", 30},
                 {"font", t.FONT_SMALL_BOLD},
                 {"corner_radius", 15},
                 {"fg_color", "transparent"},
                 {"border_width", 1},
                 {"border_color", theme::C["warning"]},
                 {"text_color", theme::C["warning"]},
                 {"hover_color", theme::C["bg_medium"]},
                 {"command", std::function<void()>([this] { app_.one_click().reconcile(false); })}});
  w.no_effect->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", tk::Pad{4, 0}}});
}

// The one-click guide's current step with its number.
void CompactView::_guide(tk::Widget& body) {
  const theme::Theme& t = theme::theme();
  CompactWidgets& w = widgets_;
  auto guide = _card(body, {12, 0});
  auto inner = tk::make<tk::Frame>(*guide, {{"fg_color", "transparent"}});
  inner->pack({{"fill", "x"}, {"padx", 12}, {"pady", 8}});
  w.step_no = tk::make<tk::Label>(*inner, {{"text", "1"},
                                           {"width", 28},
                                           {"height", 28},
                                           {"font", theme::font_display(18)},
                                           {"text_color", theme::C["text"]},
                                           {"image", pocket_image(theme::C["brand"], 28, false)},
                                           {"fg_color", "transparent"}});
  w.step_no->pack({{"side", "left"}, {"anchor", "n"}});
  w.step = tk::make<tk::Label>(*inner, {{"text", ""},
                                        {"font", t.FONT_SMALL},
                                        {"text_color", theme::C["text"]},
                                        {"anchor", "w"},
                                        {"justify", "left"},
                                        {"wraplength", COMPACT_WRAP - 40}});
  w.step->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", tk::Pad{10, 0}}});
}

// ---- strategy chips ----

void CompactView::_strategies(tk::Widget& body) {
  const theme::Theme& t = theme::theme();
  auto grid = tk::make<tk::Frame>(body, {{"fg_color", "transparent"}});
  grid->pack({{"fill", "x"}, {"padx", 12}, {"pady", tk::Pad{10, 10}}});
  for (int c = 0; c < 3; ++c) grid->grid_columnconfigure(c, {{"weight", 1}, {"uniform", "chips"}});
  widgets_.chips.clear();
  for (std::size_t index = 0; index < STRATEGY_PRIORITY.size(); ++index) {
    const std::string key(STRATEGY_PRIORITY[index]);
    auto chip = tk::make<tk::Frame>(*grid, {{"fg_color", theme::C["bg_card"]},
                                            {"corner_radius", 12},
                                            {"border_width", 1},
                                            {"border_color", theme::C["hairline"]},
                                            {"height", 28}});
    chip->grid({{"row", static_cast<int>(index / 3)},
                {"column", static_cast<int>(index % 3)},
                {"sticky", "ew"},
                {"padx", 2},
                {"pady", 2}});
    tk::make<tk::Label>(*chip, {{"text", "●"}, {"font", t.FONT_TINY}, {"text_color", theme::C[key]}, {"width", 10}})
        ->pack({{"side", "left"}, {"padx", tk::Pad{8, 3}}, {"pady", 2}});
    tk::make<tk::Label>(
        *chip, {{"text", compact_strat_name(key)}, {"font", t.FONT_SMALL_BOLD}, {"text_color", theme::C["text"]}})
        ->pack({{"side", "left"}, {"pady", 2}});
    auto status = tk::make<tk::Label>(*chip, {{"text", ""}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}});
    status->pack({{"side", "right"}, {"padx", tk::Pad{2, 8}}, {"pady", 2}});
    widgets_.chips[key] = {chip, status};
  }
}

// ---- refresh and mirroring ----

void CompactView::refresh(std::shared_ptr<const EngineStatus> status) {
  CompactWidgets& w = widgets_;
  if (w.empty()) return;
  const std::vector<int> numbers = app_.last_numbers();
  if (!numbers.empty() && w.last) {
    const int n = numbers.back();
    set_if_changed(*w.last, {{"text", std::to_string(n)}, {"image", pocket_image(theme::number_bg(n), LAST_SIZE)}});
  }
  std::vector<int> previous;
  for (auto it = numbers.rbegin() + (numbers.empty() ? 0 : 1);
       it != numbers.rend() && previous.size() < static_cast<std::size_t>(HISTORY_SIZE); ++it)
    previous.push_back(*it);
  for (std::size_t i = 0; i < w.history.size(); ++i) {
    if (i < previous.size())
      set_if_changed(*w.history[i], {{"text", std::to_string(previous[i])},
                                     {"image", pocket_image(theme::number_bg(previous[i]), HISTORY_POCKET, false)}});
    else
      set_if_changed(*w.history[i],
                     {{"text", ""}, {"image", pocket_image(theme::C["bg_light"], HISTORY_POCKET, false)}});
  }
  draw_leds();

  std::shared_ptr<const EngineStatus> s = std::move(status);
  if (!s && app_.shared() && app_.shared()->strategy_manager) {
    try {
      s = app_.shared()->strategy_manager->status_snapshot();
    } catch (const std::exception&) {
      // Only an allocation can fail here: the money block keeps what it showed and the
      // next refresh reads the engine again.
      s = nullptr;
    }
  }
  if (s) _money_refresh(*s);

  for (const std::string_view key_text : STRATEGY_PRIORITY) {
    const std::string key(key_text);
    auto it = w.chips.find(key);
    if (it == w.chips.end()) continue;
    if (app_.reactions().pill_animating(key)) continue;
    const StrategyCard* card = nullptr;
    if (app_.built_screen()) {
      const auto& cards = app_.built_screen()->strategy_cards();
      if (auto found = cards.find(key); found != cards.end()) card = &found->second;
    }
    const ChipState look = chip_state(card, key);
    set_if_changed(*it->second.second, {{"text", look.text}, {"text_color", look.text_color}});
    set_if_changed(*it->second.first, {{"border_color", look.border_color}});
  }
}

void CompactView::sync_controls() {
  CompactWidgets& w = widgets_;
  if (w.empty()) return;
  try {
    if (!app_.one_click().panel().start_btn || !app_.one_click().panel().stop_btn ||
        !app_.one_click().panel().msg_lbl || !app_.one_click().panel().check_frame)
      throw std::runtime_error("one-click panel not built");
    const tk::Value start_fill = app_.one_click().panel().start_btn->cget("fg_color");
    w.start->configure(
        {{"state", app_.one_click().panel().start_btn->cget("state")},
         {"fg_color", start_fill},
         {"border_color",
          _glow_color(app_, "start-cmp", start_fill.is_text() ? start_fill.text() : theme::C["brand_btn"])}});
    const tk::Value stop_border = app_.one_click().panel().stop_btn->cget("border_color");
    w.stop->configure(
        {{"state", app_.one_click().panel().stop_btn->cget("state")},
         {"fg_color", app_.one_click().panel().stop_btn->cget("fg_color")},
         {"border_color",
          _glow_color(app_, "stop-cmp", stop_border.is_text() ? stop_border.text() : theme::C["neutral"])}});
    w.step->configure({{"text", app_.one_click().panel().msg_lbl->cget("text")},
                       {"text_color", app_.one_click().panel().msg_lbl->cget("text_color")}});
    std::vector<std::string> texts;
    for (const auto& lbl : app_.one_click().panel().guide_lbls)
      texts.push_back(lbl ? lbl->cget("text").text() : std::string());
    w.step_no->configure("text", std::to_string(guide_step_number(texts)));
    if (!app_.one_click().panel().check_frame->winfo_manager().empty()) {
      if (w.check->winfo_manager().empty()) w.check->pack({{"fill", "x"}, {"pady", tk::Pad{10, 0}}});
      if (app_.one_click().panel().effect_btn)
        w.effect->configure("state", app_.one_click().panel().effect_btn->cget("state"));
      if (app_.one_click().panel().no_effect_btn)
        w.no_effect->configure("state", app_.one_click().panel().no_effect_btn->cget("state"));
    } else {
      w.check->pack_forget();
    }
  } catch (...) {
    // The rest waits for the next tick.
  }
  try {
    const std::shared_ptr<tk::Label> main_status = app_.built_screen() ? app_.built_screen()->status_label() : nullptr;
    if (!main_status || app_.moment_on_show()) return;
    const std::string color = main_status->cget("text_color").text();
    const std::string text = main_status->cget("text").text();
    if (w.status) set_if_changed(*w.status, {{"text", strip_status_marker(text)}, {"text_color", color}});
    if (!dot_color_ || *dot_color_ != color) draw_dot(color);
  } catch (...) {
    // The main status label is being destroyed with the window: the mirror keeps its
    // last look and the next tick tries again.
  }
}

void CompactView::_tick() {
  if (app_.closing() || app_.view_mode() != VIEW_COMPACT || widgets_.empty()) {
    tick_id_.reset();
    return;
  }
  if (tick_id_) {
    try {
      app_.interp().after_cancel(*tick_id_);
    } catch (...) {
      // The timer already ran or went with the interpreter: nothing is left to cancel.
    }
  }
  sync_controls();
  _fit_scroll();
  try {
    tick_id_ = app_.interp().after(COMPACT_TICK_MS, [this] {
      tick_id_.reset();
      _tick();
    });
  } catch (...) {
    tick_id_.reset();
  }
}

}  // namespace kvaro::gui
