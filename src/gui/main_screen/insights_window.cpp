#include "gui/main_screen/insights_window.hpp"

#include <algorithm>
#include <exception>

#include "core/history/insights.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "mission/app_shared.hpp"
#include "mission/background_thread.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace kvaro::gui {

namespace {

using ojson = nlohmann::ordered_json;

std::string insights_upper(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

const ojson& view_record(const ojson& view, const char* key) {
  static const ojson empty = ojson::object();
  auto it = view.find(key);
  return it != view.end() && it->is_object() ? *it : empty;
}

bool view_true(const ojson& rec, const char* key) {
  auto it = rec.find(key);
  return it != rec.end() && it->is_boolean() && it->get<bool>();
}

std::string status_color(const ojson& rec, const char* key, const std::string& fallback_key) {
  const std::string status = json_text_at(rec, key);
  auto it = STATUS_COLORS().find(status);
  return it != STATUS_COLORS().end() ? it->second : theme::C[fallback_key];
}

// A card of the report, with a border of `border` pixels in `border_color` when above 0.
std::shared_ptr<tk::Frame> report_card(tk::Widget& body, int border, const std::string& border_color) {
  tk::Options o = {{"fg_color", theme::C["bg_card"]}, {"corner_radius", 12}, {"height", 10}};
  if (border) {
    o.emplace_back("border_width", border);
    o.emplace_back("border_color", theme::C[border_color]);
  }
  return tk::make<tk::Frame>(body, o);
}

// A long text of the report's cards, wrapped to their width.
tk::Options wrapped_text() { return {{"wraplength", 560}, {"justify", "left"}, {"anchor", "w"}}; }

std::shared_ptr<tk::Frame> report_row(tk::Widget& parent) {
  return tk::make<tk::Frame>(parent, {{"fg_color", "transparent"}, {"height", 10}});
}

std::shared_ptr<tk::Label> report_label(tk::Widget& parent, const std::string& text, const tk::Font& font,
                                        const std::string& color, tk::Options more = {}) {
  tk::Options o = {{"text", text}, {"font", font}, {"text_color", color}, {"height", 0}};
  for (auto& m : more) o.push_back(std::move(m));
  return tk::make<tk::Label>(parent, o);
}

ojson build_insights_view() {
  const std::vector<int> numbers = load_history_numbers(true);
  return report_rows(build_report(numbers, true));
}

}  // namespace

const std::map<std::string, std::string>& STATUS_COLORS() {
  static const std::map<std::string, std::string> table = {{"ok", theme::C["baize"]},
                                                           {"warn", theme::C["warning"]},
                                                           {"danger", theme::C["danger"]},
                                                           {"info", theme::C["ivory"]},
                                                           {"muted", theme::C["text3"]}};
  return table;
}

const std::map<std::string, std::pair<std::string, std::string>>& PILL_COLORS() {
  static const std::map<std::string, std::pair<std::string, std::string>> table = {
      {"ok", {theme::C["baize"], theme::C["bg_dark"]}},
      {"warn", {theme::C["warning"], theme::C["bg_dark"]}},
      {"danger", {theme::C["danger"], theme::C["text"]}},
      {"info", {theme::C["bg_light"], theme::C["ivory"]}},
      {"muted", {theme::C["bg_light"], theme::C["text2"]}}};
  return table;
}

InsightsPlacement insights_placement(int sw, int sh) {
  InsightsPlacement p{};
  p.w = std::min(660, sw - 80);
  p.h = std::min(740, sh - 100);
  p.x = std::max(0, (sw - p.w) / 2);
  p.y = std::max(0, (sh - p.h) / 2 - 10);
  p.min_w = std::min(560, p.w);
  p.min_h = std::min(520, p.h);
  return p;
}

std::shared_ptr<InsightsWindow> InsightsWindow::open(KvaroApp& parent, ViewBuilder builder) {
  std::shared_ptr<InsightsWindow> self(new InsightsWindow(parent, std::move(builder)));
  self->_build_chrome();
  self->window->transient(parent.root());
  try {
    self->window->grab_set();
    self->window->focus_force();
  } catch (const std::exception&) {
    // Another window holds the grab (or the window is not viewable yet): the panel still
    // opens, only not modal.
  }
  self->_load_async();
  return self;
}

InsightsWindow::InsightsWindow(KvaroApp& parent, ViewBuilder builder)
    : parent_(parent), shared_(parent.shared()), builder_(builder ? std::move(builder) : build_insights_view) {
  window = tk::make<tk::Window>(parent.root());
  window->title("Padrões & Aprendizado");
  tk::Interp& tcl = parent.interp();
  const int sw = std::stoi(tcl.call({"winfo", "screenwidth", "."}).str());
  const int sh = std::stoi(tcl.call({"winfo", "screenheight", "."}).str());
  const InsightsPlacement p = insights_placement(sw, sh);
  window->geometry(std::to_string(p.w) + "x" + std::to_string(p.h) + "+" + std::to_string(p.x) + "+" +
                   std::to_string(p.y));
  window->minsize(p.min_w, p.min_h);
  window->configure("fg_color", theme::C["bg_dark"]);
}

void InsightsWindow::_build_chrome() {
  const theme::Theme& t = theme::theme();
  auto outer = tk::make<tk::Frame>(*window, {{"fg_color", "transparent"}, {"corner_radius", 0}, {"height", 53}});
  outer->pack({{"side", "top"}, {"fill", "x"}});
  auto header =
      tk::make<tk::Frame>(*outer, {{"fg_color", theme::C["bg_medium"]}, {"height", 52}, {"corner_radius", 0}});
  header->pack({{"fill", "x"}});
  header->pack_propagate(false);
  tk::make<tk::Frame>(*outer, {{"fg_color", theme::C["brass_dim"]}, {"height", 1}, {"corner_radius", 0}})
      ->pack({{"fill", "x"}});
  tk::make<tk::Label>(*header,
                      {{"text", "Padrões & Aprendizado"}, {"font", t.FONT_HEADER}, {"text_color", theme::C["brass"]}})
      ->pack({{"side", "left"}, {"padx", 18}, {"pady", 12}});
  std::weak_ptr<InsightsWindow> weak = weak_from_this();
  refresh_btn = tk::make<tk::Button>(*header, {{"text", "Atualizar"},
                                               {"width", 90},
                                               {"height", 30},
                                               {"font", t.FONT_TINY_BOLD},
                                               {"fg_color", "transparent"},
                                               {"border_width", 1},
                                               {"border_color", theme::C["brass_dim"]},
                                               {"text_color", theme::C["brass"]},
                                               {"hover_color", theme::C["bg_light"]},
                                               {"command", std::function<void()>([weak] {
                                                  if (auto self = weak.lock()) self->_load_async();
                                                })}});
  refresh_btn->pack({{"side", "right"}, {"padx", tk::Pad{4, 14}}, {"pady", 11}});
  close_btn = tk::make<tk::Button>(*header, {{"text", "Fechar"},
                                             {"width", 80},
                                             {"height", 30},
                                             {"font", t.FONT_TINY_BOLD},
                                             {"fg_color", "transparent"},
                                             {"border_width", 1},
                                             {"border_color", theme::C["hairline"]},
                                             {"text_color", theme::C["text2"]},
                                             {"hover_color", theme::C["danger"]},
                                             {"command", std::function<void()>([weak] {
                                                if (auto self = weak.lock()) self->window->destroy();
                                              })}});
  close_btn->pack({{"side", "right"}, {"padx", 4}, {"pady", 11}});
  body = tk::make<tk::ScrollableFrame>(*window, {{"fg_color", theme::C["bg_dark"]}});
  body->pack({{"fill", "both"}, {"expand", true}, {"padx", 12}, {"pady", 10}});
  status_lbl = tk::make<tk::Label>(*body, {{"text", ""}, {"font", t.FONT_SMALL}, {"text_color", theme::C["text2"]}});
  status_lbl->pack({{"pady", 20}});
}

void InsightsWindow::_clear_body() {
  for (const auto& child : std::vector<std::shared_ptr<tk::Widget>>(body->children())) {
    try {
      child->destroy();
    } catch (const std::exception&) {
      // A child destroyed with its parent already: nothing is left to clear.
    }
  }
}

void InsightsWindow::_load_async() {
  if (loading_) return;  // the button is disabled while a load runs
  _clear_body();
  status_lbl = tk::make<tk::Label>(*body, {{"text", "Analisando o histórico…  (isto pode levar alguns segundos)"},
                                           {"font", theme::theme().FONT_SMALL},
                                           {"text_color", theme::C["text2"]}});
  status_lbl->pack({{"pady", 24}});
  try {
    refresh_btn->configure("state", "disabled");
  } catch (const std::exception&) {
    // The window is closing; the load below finds it gone and draws nothing.
  }
  loading_ = true;
  std::weak_ptr<InsightsWindow> weak = weak_from_this();
  std::shared_ptr<AppShared> shared = shared_;
  ViewBuilder builder = builder_;
  BackgroundThread::start("InsightsBuild", [weak, shared, builder] {
    std::optional<ojson> view;
    std::optional<std::string> err;
    try {
      view = builder();
    } catch (const std::exception& e) {
      view.reset();
      err = e.what();
    } catch (...) {
      err = "erro desconhecido";
    }
    if (shared->closing.load()) return;
    shared->call_on_ui([weak, view = std::move(view), err = std::move(err)] {
      if (auto self = weak.lock()) self->_render(view, err);
    });
  });
}

void InsightsWindow::_render(const std::optional<ojson>& view, const std::optional<std::string>& err) {
  loading_ = false;
  if (!exists()) return;
  _clear_body();
  try {
    refresh_btn->configure("state", "normal");
  } catch (const std::exception&) {
    // The window is closing: there is no button left to enable.
  }
  if ((err && !err->empty()) || !view || !view->is_object() || view->empty()) {
    tk::make<tk::Label>(*body, {{"text", "Não consegui gerar o relatório.\n" + err.value_or("")},
                                {"font", theme::theme().FONT_SMALL},
                                {"text_color", theme::C["danger"]},
                                {"wraplength", 560},
                                {"justify", "left"},
                                {"height", 0}})
        ->pack({{"pady", 20}, {"padx", 10}});
    return;
  }
  render_view(*view);
}

void InsightsWindow::_eyebrow(const std::string& text) {
  tk::make<tk::Label>(
      *body, {{"text", text}, {"font", theme::theme().FONT_EYEBROW}, {"text_color", theme::C["brass"]}, {"height", 18}})
      ->pack({{"anchor", "w"}, {"padx", 4}, {"pady", tk::Pad{14, 4}}});
}

std::shared_ptr<tk::Label> InsightsWindow::_pill(tk::Widget& parent, const std::string& text,
                                                 const std::string& status) {
  auto it = PILL_COLORS().find(status);
  const auto& colors = it != PILL_COLORS().end() ? it->second : PILL_COLORS().at("muted");
  return tk::make<tk::Label>(parent, {{"text", " " + text + " "},
                                      {"font", theme::theme().FONT_TINY_BOLD},
                                      {"fg_color", colors.first},
                                      {"text_color", colors.second},
                                      {"corner_radius", 8},
                                      {"height", 22}});
}

void InsightsWindow::render_view(const ojson& view) {
  _render_hero(view);
  _render_bias(view);
  _render_figures(view, "DESEMPENHO SIMULADO", "performance");
  _render_figures(view, "RISCO AJUSTADO", "risk_adjusted");
  _render_sector(view);
  _render_recommendation(view);
  _render_kelly(view);
  _render_disclaimer(view);
}

void InsightsWindow::_render_hero(const ojson& view) {
  const theme::Theme& t = theme::theme();
  auto hero = report_card(*body, 1, "hairline");
  hero->pack({{"fill", "x"}, {"pady", tk::Pad{0, 4}}});
  tk::make<tk::Frame>(*hero, {{"fg_color", theme::C["brass"]}, {"height", 3}, {"corner_radius", 2}})
      ->pack({{"fill", "x"}, {"padx", 2}, {"pady", tk::Pad{2, 0}}});
  auto inner = report_row(*hero);
  inner->pack({{"fill", "x"}, {"padx", 16}, {"pady", 12}});
  long long sample = 0;
  if (auto it = view.find("sample"); it != view.end() && it->is_number()) sample = it->get<long long>();
  report_label(*inner, std::to_string(sample), t.FONT_BANKROLL, theme::C["ivory"])->pack({{"side", "left"}});
  auto col = report_row(*inner);
  col->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", tk::Pad{14, 0}}});
  report_label(*col, "GIROS NO HISTÓRICO", t.FONT_EYEBROW, theme::C["text3"])->pack({{"anchor", "w"}});
  const ojson& headline = view_record(view, "headline");
  report_label(*col, json_text_at(headline, "text"), t.FONT_SMALL, status_color(headline, "status", "text2"),
               {{"wraplength", 440}, {"justify", "left"}})
      ->pack({{"anchor", "w"}, {"pady", tk::Pad{2, 0}}});
}

void InsightsWindow::_render_bias(const ojson& view) {
  const theme::Theme& t = theme::theme();
  _eyebrow("ANÁLISE DE VIESES");
  auto bias_card = report_card(*body, 0, "");
  bias_card->pack({{"fill", "x"}});
  const ojson bias = view.value("bias", ojson::array());
  for (std::size_t i = 0; i < bias.size(); ++i) {
    const ojson& r = bias[i];
    auto line = report_row(*bias_card);
    line->pack({{"fill", "x"}, {"padx", 14}, {"pady", 7}});
    report_label(*line, "●", t.FONT_TINY, status_color(r, "status", "text3"))
        ->pack({{"side", "left"}, {"padx", tk::Pad{0, 8}}});
    report_label(*line, json_text_at(r, "name"), t.FONT_SMALL_BOLD, theme::C["ivory"], {{"anchor", "w"}})
        ->pack({{"side", "left"}});
    report_label(*line, json_text_at(r, "detail"), t.FONT_TINY, theme::C["text3"])
        ->pack({{"side", "right"}, {"padx", tk::Pad{8, 0}}});
    _pill(*line, json_text_at(r, "verdict"), json_text_at(r, "status"))->pack({{"side", "right"}});
    if (i + 1 < bias.size()) {
      tk::make<tk::Frame>(*bias_card, {{"fg_color", theme::C["hairline"]}, {"height", 1}, {"corner_radius", 0}})
          ->pack({{"fill", "x"}, {"padx", 14}});
    }
  }
}

void InsightsWindow::_render_figures(const ojson& view, const char* caption, const char* key) {
  const theme::Theme& t = theme::theme();
  _eyebrow(caption);
  auto grid = report_row(*body);
  grid->pack({{"fill", "x"}});
  grid->grid_columnconfigure(0, {{"weight", 1}});
  grid->grid_columnconfigure(1, {{"weight", 1}});
  const ojson cells = view.value(key, ojson::array());
  for (std::size_t idx = 0; idx < cells.size(); ++idx) {
    const ojson& c = cells[idx];
    auto cell = tk::make<tk::Frame>(
        *grid, {{"fg_color", theme::C["bg_card"]}, {"corner_radius", 10}, {"height", 10}, {"width", 10}});
    cell->grid({{"row", static_cast<int>(idx / 2)},
                {"column", static_cast<int>(idx % 2)},
                {"padx", 4},
                {"pady", 4},
                {"sticky", "nsew"}});
    report_label(*cell, insights_upper(json_text_at(c, "label")), t.FONT_EYEBROW, theme::C["text3"])
        ->pack({{"anchor", "w"}, {"padx", 12}, {"pady", tk::Pad{8, 0}}});
    report_label(*cell, json_text_at(c, "value"), t.FONT_DATA_BOLD, status_color(c, "status", "ivory"))
        ->pack({{"anchor", "w"}, {"padx", 12}, {"pady", tk::Pad{0, 8}}});
  }
}

void InsightsWindow::_render_sector(const ojson& view) {
  const theme::Theme& t = theme::theme();
  _eyebrow("SETOR FÍSICO DA RODA");
  const ojson& sector = view_record(view, "sector");
  auto scard = report_card(*body, 0, "");
  scard->pack({{"fill", "x"}});
  auto sline = report_row(*scard);
  sline->pack({{"fill", "x"}, {"padx", 14}, {"pady", 9}});
  report_label(*sline, "●", t.FONT_TINY, status_color(sector, "status", "text3"))
      ->pack({{"side", "left"}, {"padx", tk::Pad{0, 8}}});
  report_label(*sline, json_text_at(sector, "detail"), t.FONT_TINY, theme::C["text3"])
      ->pack({{"side", "right"}, {"padx", tk::Pad{8, 0}}});
  _pill(*sline, json_text_at(sector, "verdict", "—"), json_text_at(sector, "status", "muted"))
      ->pack({{"side", "right"}});
}

void InsightsWindow::_render_recommendation(const ojson& view) {
  const theme::Theme& t = theme::theme();
  _eyebrow("RECOMENDAÇÃO");
  const ojson& rec = view_record(view, "recommendation");
  auto rcard = report_card(*body, 1, "brass_dim");
  rcard->pack({{"fill", "x"}});
  if (!view_true(rec, "available")) {
    report_label(*rcard, json_text_at(rec, "note"), t.FONT_SMALL, theme::C["text2"], wrapped_text())
        ->pack({{"anchor", "w"}, {"padx", 14}, {"pady", 12}});
  } else {
    report_label(*rcard, json_text_at(rec, "title", "—"), t.FONT_SECTION, theme::C["brass"])
        ->pack({{"anchor", "w"}, {"padx", 14}, {"pady", tk::Pad{12, 6}}});
    auto value_row = [&](const std::string& caption) {
      auto r = report_row(*rcard);
      r->pack({{"fill", "x"}, {"padx", 14}, {"pady", tk::Pad{0, 4}}});
      report_label(*r, caption, t.FONT_SMALL, theme::C["text2"])->pack({{"side", "left"}});
      return r;
    };
    auto r1 = value_row("Confiança");
    _pill(*r1, json_text_at(rec, "confidence", "—"), json_text_at(rec, "confidence_status", "muted"))
        ->pack({{"side", "left"}, {"padx", 8}});
    if (auto h = rec.find("holdout"); h != rec.end() && h->is_string() && !h->get<std::string>().empty()) {
      auto r2 = value_row("Validação independente");
      report_label(*r2, h->get<std::string>(), t.FONT_DATA_BOLD, status_color(rec, "holdout_status", "text"))
          ->pack({{"side", "left"}, {"padx", 8}});
    }
    const ojson& overfit = view_record(view, "overfit");
    if (view_true(overfit, "available")) {
      auto r3 = value_row("Robustez (anti-overfit)");
      report_label(*r3, json_text_at(overfit, "dsr", "—"), t.FONT_DATA_BOLD, status_color(overfit, "status", "text"))
          ->pack({{"side", "left"}, {"padx", 8}});
    }
    const std::string note = json_text_at(rec, "note");
    if (!note.empty()) {
      report_label(*rcard, note, t.FONT_TINY, theme::C["text3"], wrapped_text())
          ->pack({{"anchor", "w"}, {"padx", 14}, {"pady", tk::Pad{2, 12}}});
    }
  }
}

void InsightsWindow::_render_kelly(const ojson& view) {
  const theme::Theme& t = theme::theme();
  _eyebrow("DECISÃO DE APOSTA (KELLY)");
  const ojson& kelly = view_record(view, "kelly");
  auto kcard = report_card(*body, 1, "hairline");
  kcard->pack({{"fill", "x"}});
  auto kline = report_row(*kcard);
  kline->pack({{"fill", "x"}, {"padx", 14}, {"pady", tk::Pad{10, 4}}});
  if (view_true(kelly, "go")) {
    _pill(*kline, "VANTAGEM FÍSICA DA MESA", "warn")->pack({{"side", "left"}});
    double f = 0.0;
    if (auto it = kelly.find("f_star"); it != kelly.end() && it->is_number()) f = it->get<double>();
    report_label(*kline, "f* = " + py_format_fixed(f * 100.0, 1) + "%", t.FONT_DATA_BOLD, theme::C["ivory"])
        ->pack({{"side", "right"}});
  } else {
    _pill(*kline, "NÃO APOSTAR", "danger")->pack({{"side", "left"}});
  }
  report_label(*kcard, json_text_at(kelly, "reason"), t.FONT_TINY, theme::C["text3"], wrapped_text())
      ->pack({{"anchor", "w"}, {"padx", 14}, {"pady", tk::Pad{0, 10}}});
}

void InsightsWindow::_render_disclaimer(const ojson& view) {
  const theme::Theme& t = theme::theme();
  auto disc = tk::make<tk::Frame>(*body, {{"fg_color", theme::C["bg_medium"]}, {"corner_radius", 8}, {"height", 10}});
  disc->pack({{"fill", "x"}, {"pady", tk::Pad{14, 6}}});
  std::string disclaimer;
  if (auto it = view.find("disclaimer"); it != view.end() && it->is_string()) disclaimer = it->get<std::string>();
  report_label(*disc, disclaimer, t.FONT_TINY, theme::C["text3"],
               {{"wraplength", 580}, {"justify", "left"}, {"anchor", "w"}})
      ->pack({{"anchor", "w"}, {"padx", 12}, {"pady", 8}});
}

}  // namespace kvaro::gui

namespace kvaro::gui {

void MainScreen::_make_insights_window() {
  if (app_._insights_window_made_by_test()) return;
  std::erase_if(right_.insights_windows, [](const std::shared_ptr<InsightsWindow>& w) { return !w->exists(); });
  right_.insights_windows.push_back(InsightsWindow::open(app_));
}

}  // namespace kvaro::gui
