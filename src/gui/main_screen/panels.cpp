// The right analytics panel, the centre panel with its strategy cards, the activity log
// card and the saved-session list.
#include <array>
#include <cmath>
#include <exception>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/brand.hpp"
#include "gui/gui_log.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"
#include "util/timefmt.hpp"

namespace kvaro::gui {

namespace {

tk::Options drawer_line(const std::string& text, const tk::Font& font, const std::string& color, int wrap) {
  return {{"text", text}, {"font", font}, {"text_color", color}, {"wraplength", wrap}, {"height", 0}};
}

// The drawer's cards below the bankroll card, and how each is packed.
tk::Options drawer_card_options() { return {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}}; }
void pack_drawer_card(tk::Frame& card) { card.pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 4}}}); }

// float() of a text after "," became ".": what the bankroll entry accepts.
std::optional<double> parse_bankroll_text(const std::string& text) { return py_float(text); }

// "+R$1,250", "R$-40", "R$0": the compact money of the session list.
std::string session_profit_text(double profit) {
  const std::int64_t whole = py_round(profit);
  std::string digits = py_format_fixed(static_cast<double>(whole < 0 ? -whole : whole), 0, true);
  if (whole < 0 || (whole == 0 && std::signbit(profit) && profit != 0)) digits = "-" + digits;
  return std::string(profit > 0 ? "+" : "") + "R$" + digits;
}

}  // namespace

// ---- right panel ----

void MainScreen::_create_right_panel() {
  auto scroll = tk::make<tk::ScrollableFrame>(*layout_.right_panel_frame,
                                              {{"fg_color", theme::C["bg_card"]}, {"corner_radius", 10}});
  scroll->pack({{"fill", "both"}, {"expand", true}});
  _create_bankroll_card(*scroll);
  _create_session_figures(*scroll);
  _create_distribution(*scroll);
  _sh(*scroll, "Histórico");
  right_.history_card = tk::make<tk::Frame>(*scroll, drawer_card_options());
  pack_drawer_card(*right_.history_card);
  _build_session_history(*right_.history_card);
  _create_drawer_buttons(*scroll);
}

void MainScreen::_create_bankroll_card(tk::Widget& scroll) {
  const theme::Theme& t = theme::theme();
  right_.bankroll_card = tk::make<tk::Frame>(scroll, {{"fg_color", theme::C["bg_light"]},
                                                      {"corner_radius", 10},
                                                      {"border_width", 1},
                                                      {"border_color", theme::C["bg_light"]},
                                                      {"height", 10}});
  right_.bankroll_card->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{10, 4}}});
  tk::make<tk::Label>(*right_.bankroll_card,
                      {{"text", "SALDO"}, {"font", t.FONT_EYEBROW}, {"text_color", theme::C["text3"]}, {"height", 18}})
      ->pack({{"pady", tk::Pad{8, 0}}});
  right_.bankroll_lbl =
      tk::make<tk::Label>(*right_.bankroll_card, drawer_line("R$ 0,00", t.FONT_BANKROLL, theme::C["success"], 160));
  right_.bankroll_lbl->pack({{"pady", tk::Pad{0, 2}}});
  // The profit and the risk lines under the bankroll, top to bottom.
  struct Line {
    std::shared_ptr<tk::Label>* label;
    std::string text;
    tk::Pad pady;
  };
  for (const Line& line :
       {Line{&right_.profit_lbl, "Lucro: " + brl(0.0), tk::Pad{0, 4}}, Line{&right_.trava_lbl, "", tk::Pad{0, 2}},
        Line{&right_.day_loss_lbl, "", tk::Pad{0, 2}}, Line{&right_.time_left_lbl, "", tk::Pad{0, 4}}}) {
    *line.label = tk::make<tk::Label>(*right_.bankroll_card,
                                      drawer_line(line.text, t.FONT_SMALL, theme::C["text3"], DRAWER_LABEL_WRAP));
    (*line.label)->pack({{"pady", line.pady}});
  }
  auto entry_row = tk::make<tk::Frame>(*right_.bankroll_card, {{"fg_color", "transparent"}, {"height", 30}});
  entry_row->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 8}}});
  right_.set_bankroll_btn =
      tk::make<tk::Button>(*entry_row, {{"text", "Definir"},
                                        {"width", 64},
                                        {"height", 28},
                                        {"corner_radius", 14},
                                        {"fg_color", theme::C["brand_btn"]},
                                        {"hover_color", theme::C["brand_hover"]},
                                        {"text_color", theme::C["on_brand"]},
                                        {"font", t.FONT_TINY_BOLD},
                                        {"command", std::function<void()>([this] { _set_bankroll(); })}});
  right_.set_bankroll_btn->pack({{"side", "right"}, {"padx", tk::Pad{4, 0}}});
  right_.bank_entry = tk::make<tk::Entry>(*entry_row, {{"width", 60},
                                                       {"height", 28},
                                                       {"placeholder_text", "Valor"},
                                                       {"font", t.FONT_SMALL},
                                                       {"fg_color", theme::C["bg_dark"]},
                                                       {"border_color", theme::C["hairline"]}});
  right_.bank_entry->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});
}

void MainScreen::_create_session_figures(tk::Widget& scroll) {
  _sh(scroll, "Sessão");
  auto session = tk::make<tk::Frame>(scroll, drawer_card_options());
  pack_drawer_card(*session);
  auto grid = tk::make<tk::Frame>(*session, {{"fg_color", "transparent"}, {"height", 10}});
  grid->pack({{"fill", "x"}, {"padx", 6}, {"pady", 6}});
  grid->grid_columnconfigure(0, {{"weight", 1}});
  grid->grid_columnconfigure(1, {{"weight", 1}});
  struct Cell {
    std::shared_ptr<tk::Label>* label;
    const char* caption;
    std::string value;
    int row, col;
  };
  for (const Cell& c : {Cell{&right_.bets_lbl, "Apostas", "0", 0, 0}, Cell{&right_.wins_lbl, "Acertos", "0%", 0, 1},
                        Cell{&right_.drawdown_lbl, "Maior queda", brl(0.0, 0), 1, 0},
                        Cell{&right_.peak_lbl, "Pico", brl(0.0, 0), 1, 1}}) {
    *c.label = _sc(*grid, c.caption, c.value, c.row, c.col);
  }

  _sh(scroll, "Lucro por estratégia");
  auto profits = tk::make<tk::Frame>(scroll, drawer_card_options());
  pack_drawer_card(*profits);
  right_.strat_profit_labels.clear();
  for (const std::string& key : STRAT_ORDER()) {
    const StrategyMeta& m = STRAT_META().at(key);
    right_.strat_profit_labels[key] = _sr(*profits, m.icon + " " + m.name, brl(0.0), m.color);
  }
}

void MainScreen::_create_distribution(tk::Widget& scroll) {
  const theme::Theme& t = theme::theme();
  _sh(scroll, "Distribuição");
  auto dist = tk::make<tk::Frame>(scroll, drawer_card_options());
  pack_drawer_card(*dist);
  struct Section {
    const char* title;
    StrategyKey strategy;  // whose colour the title takes
    int top_pad;
    std::array<const char*, 3> captions;
    std::vector<DistributionBar>* bars;
  };
  for (const Section& section :
       {Section{"DÚZIAS", StrategyKey::ardelo, 5, {"1ª (1-12)", "2ª (13-24)", "3ª (25-36)"}, &right_.dozen_bars},
        Section{"COLUNAS", StrategyKey::rerive, 6, {"1ª Col", "2ª Col", "3ª Col"}, &right_.column_bars}}) {
    tk::make<tk::Label>(*dist, {{"text", section.title},
                                {"font", t.FONT_TINY_BOLD},
                                {"text_color", theme::C[to_text(section.strategy)]},
                                {"height", 18}})
        ->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{section.top_pad, 2}}});
    section.bars->clear();
    for (const char* caption : section.captions)
      section.bars->push_back(_db(*dist, caption, theme::C[to_text(section.strategy)]));
  }
  tk::make<tk::Label>(*dist, {{"text", ""}, {"font", theme::font(2)}, {"height", 6}})->pack();
}

void MainScreen::_create_drawer_buttons(tk::Widget& scroll) {
  const theme::Theme& t = theme::theme();
  right_.insights_btn =
      tk::make<tk::Button>(scroll, {{"text", "Padrões & Aprendizado"},
                                    {"height", 30},
                                    {"font", t.FONT_SMALL_BOLD},
                                    {"fg_color", "transparent"},
                                    {"border_width", 1},
                                    {"border_color", theme::C["brass_dim"]},
                                    {"text_color", theme::C["brass"]},
                                    {"hover_color", theme::C["bg_light"]},
                                    {"corner_radius", 8},
                                    {"command", std::function<void()>([this] { _open_insights(); })}});
  right_.insights_btn->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{10, 4}}});
  right_.drawer_config_btn =
      tk::make<tk::Button>(scroll, {{"text", "⚙  Avançado"},
                                    {"font", t.FONT_EYEBROW},
                                    {"anchor", "w"},
                                    {"fg_color", "transparent"},
                                    {"hover_color", theme::C["bg_light"]},
                                    {"text_color", theme::C["text2"]},
                                    {"corner_radius", 6},
                                    {"command", std::function<void()>([this] { toggle_config_sheet(true); })}});
  right_.drawer_config_btn->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{2, 8}}});
}

void MainScreen::_set_bankroll() {
  std::string text = right_.bank_entry->get();
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  const std::optional<double> value = parse_bankroll_text(text);
  if (!value) {
    app_._message_box("error", "Erro", "Valor inválido");
    return;
  }
  if (!(std::isfinite(*value) && *value > 0)) return;
  // A manual bankroll change during a mission would be booked as session profit and
  // move the stop-loss base: refused until the mission ends.
  if (app_.shared()->is_running.load() || app_.shared()->is_armed.load()) {
    app_._message_box("warning", "Banca", "Pare a missão para alterar a banca.");
    return;
  }
  app_.shared()->data_manager->update_bankroll(*value);
  app_.shared()->strategy_manager->set_bankroll(*value);
  right_.bank_entry->delete_text(0);
  app_._update_display();
}

void MainScreen::_open_insights() {
  try {
    _make_insights_window();
  } catch (const std::exception& e) {
    try {
      app_._message_box("error", "Padrões", std::string("Não consegui abrir o painel:\n") + e.what());
    } catch (...) {
      gui::log(LogLevel::error, "gui.main_app", std::string("Não consegui abrir o painel: ") + e.what());
    }
  }
}

// ---- centre panel ----

void MainScreen::_create_center_panel() {
  const theme::Theme& t = theme::theme();
  auto p = tk::make<tk::Frame>(*layout_.center_panel_frame, {{"fg_color", "transparent"}});
  p->pack({{"fill", "both"}, {"expand", true}});
  auto top = tk::make<tk::Frame>(*p, {{"fg_color", theme::C["bg_card"]}, {"corner_radius", 10}, {"height", 10}});
  top->pack({{"fill", "x"}, {"pady", tk::Pad{0, 4}}});
  auto ti = tk::make<tk::Frame>(*top, {{"fg_color", "transparent"}, {"height", 10}});
  ti->pack({{"fill", "x"}, {"padx", 12}, {"pady", 8}});
  auto rb = tk::make<tk::Frame>(*ti, {{"fg_color", "transparent"}, {"height", 10}, {"width", 10}});
  rb->pack({{"side", "left"}});
  tk::make<tk::Label>(
      *rb, {{"text", "RESULTADO"}, {"font", t.FONT_EYEBROW}, {"text_color", theme::C["text3"]}, {"height", 18}})
      ->pack({{"anchor", "w"}, {"pady", tk::Pad{0, 2}}});
  centre_.last_num_lbl = tk::make<tk::Label>(*rb, {{"text", "--"},
                                                   {"font", t.FONT_BANKROLL},
                                                   {"text_color", theme::C["ivory"]},
                                                   {"image", pocket_image(theme::C["bg_light"])},
                                                   {"compound", "center"},
                                                   {"fg_color", "transparent"},
                                                   {"width", POCKET_BOX},
                                                   {"height", POCKET_BOX}});
  centre_.last_num_lbl->pack({{"anchor", "w"}});
  centre_.pop_exp_sizes = {POCKET_SIZE, POCKET_BOX};
  auto hc = tk::make<tk::Frame>(*ti, {{"fg_color", "transparent"}, {"height", 10}});
  hc->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", tk::Pad{14, 0}}});
  tk::make<tk::Label>(
      *hc, {{"text", "HISTÓRICO"}, {"font", t.FONT_EYEBROW}, {"text_color", theme::C["text3"]}, {"height", 18}})
      ->pack({{"anchor", "w"}});
  centre_.history_container = tk::make<tk::Frame>(*hc, {{"fg_color", "transparent"}, {"height", 26}});
  centre_.history_container->pack({{"fill", "x"}, {"pady", tk::Pad{4, 0}}});

  _sh(*p, "Radar de estratégias");
  auto cf = tk::make<tk::Frame>(*p, {{"fg_color", "transparent"}, {"height", 10}});
  cf->pack({{"fill", "x"}, {"padx", 0}, {"pady", tk::Pad{0, 4}}});
  cf->grid_columnconfigure(0, {{"weight", 1}});
  cf->grid_columnconfigure(1, {{"weight", 1}});
  const auto& order = STRAT_ORDER();
  for (std::size_t i = 0; i < order.size(); ++i) {
    _create_strategy_card(*cf, order[i])
        ->grid({{"row", static_cast<int>(i / 2)},
                {"column", static_cast<int>(i % 2)},
                {"padx", 3},
                {"pady", 3},
                {"sticky", "nsew"}});
  }
  for (int r = 0; r < 3; ++r) cf->grid_rowconfigure(r, {{"weight", 1}});
}

void MainScreen::_create_advanced_log() {
  const theme::Theme& t = theme::theme();
  auto lf = tk::make<tk::Frame>(*sheet_.advanced_log_parent,
                                {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  lf->pack({{"fill", "x"}, {"pady", tk::Pad{0, 8}}});
  auto lh = tk::make<tk::Frame>(*lf, {{"fg_color", "transparent"}, {"height", 20}});
  lh->pack({{"fill", "x"}, {"padx", 12}, {"pady", tk::Pad{8, 0}}});
  tk::make<tk::Label>(*lh,
                      {{"text", "LOG"}, {"font", t.FONT_EYEBROW}, {"text_color", theme::C["text3"]}, {"height", 18}})
      ->pack({{"side", "left"}});
  sheet_.log_textbox = tk::make<tk::Textbox>(*lf, {{"height", 160},
                                                   {"font", t.FONT_TINY},
                                                   {"fg_color", theme::C["bg_dark"]},
                                                   {"text_color", theme::C["text2"]},
                                                   {"corner_radius", 6},
                                                   {"activate_scrollbars", true},
                                                   {"wrap", "word"}});
  sheet_.log_textbox->pack({{"fill", "both"}, {"expand", true}, {"padx", 8}, {"pady", tk::Pad{4, 8}}});
  sheet_.log_textbox->insert("end", "[" + DateTime::now_local().strftime("%H:%M:%S") + "] " + theme::APP_NAME + " v" +
                                        t.APP_VERSION + " iniciado\n");
  sheet_.log_textbox->configure("state", "disabled");
}

std::shared_ptr<tk::Frame> MainScreen::_create_strategy_card(tk::Widget& parent, const std::string& key) {
  const theme::Theme& t = theme::theme();
  const StrategyMeta& m = STRAT_META().at(key);
  StrategyCard rec;
  rec.card = tk::make<tk::Frame>(parent, {{"fg_color", CARD_BG()}, {"corner_radius", 6}, {"height", 62}});
  rec.card->pack_propagate(false);
  rec.stripe = tk::make<tk::Frame>(*rec.card, {{"fg_color", m.color}, {"width", 4}, {"corner_radius", 2}});
  rec.stripe->pack({{"side", "left"}, {"fill", "y"}, {"padx", tk::Pad{3, 0}}, {"pady", 4}});
  auto ct = tk::make<tk::Frame>(*rec.card, {{"fg_color", "transparent"}, {"height", 10}});
  ct->pack({{"side", "left"}, {"fill", "both"}, {"expand", true}, {"padx", 8}, {"pady", 5}});
  auto r1 = tk::make<tk::Frame>(*ct, {{"fg_color", "transparent"}, {"height", 20}});
  r1->pack({{"fill", "x"}});
  tk::make<tk::Label>(
      *r1, {{"text", m.icon + " " + m.name}, {"font", t.FONT_SMALL_BOLD}, {"text_color", m.color}, {"height", 20}})
      ->pack({{"side", "left"}});
  rec.status_badge = tk::make<tk::Label>(*r1, {{"text", "AGUARDANDO"},
                                               {"font", t.FONT_TINY_BOLD},
                                               {"text_color", theme::C["text3"]},
                                               {"fg_color", theme::C["bg_light"]},
                                               {"corner_radius", theme::RADIUS_PILL},
                                               {"width", 96},
                                               {"height", 20}});
  rec.status_badge->pack({{"side", "right"}});
  rec.bar = tk::make<tk::ProgressBar>(
      *ct, {{"height", 8}, {"fg_color", theme::C["bg_dark"]}, {"progress_color", m.color}, {"corner_radius", 3}});
  rec.bar->pack({{"fill", "x"}, {"pady", tk::Pad{4, 2}}});
  rec.bar->set(0);
  auto r3 = tk::make<tk::Frame>(*ct, {{"fg_color", "transparent"}, {"height", 18}});
  r3->pack({{"fill", "x"}});
  rec.progress_lbl = tk::make<tk::Label>(
      *r3, {{"text", "0/5"}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}, {"height", 16}});
  rec.progress_lbl->pack({{"side", "left"}});
  rec.profit_lbl = tk::make<tk::Label>(
      *r3, {{"text", brl(0.0, 0)}, {"font", t.FONT_TINY_BOLD}, {"text_color", theme::C["text3"]}, {"height", 16}});
  rec.profit_lbl->pack({{"side", "right"}});
  centre_.strat_cards[key] = rec;
  return rec.card;
}

// ---- saved sessions ----

void MainScreen::_build_session_history(tk::Widget& parent) {
  const theme::Theme& t = theme::theme();
  for (const auto& child : std::vector<std::shared_ptr<tk::Widget>>(parent.children())) child->destroy();
  const std::vector<SessionRecord> all = app_.shared()->data_manager->sessions_cache();
  std::vector<const SessionRecord*> sessions;
  for (auto it = all.rbegin(); it != all.rend() && sessions.size() < 5; ++it) sessions.push_back(&*it);
  if (sessions.empty()) {
    tk::make<tk::Label>(parent, {{"text", "Nenhuma sessao registrada"},
                                 {"font", t.FONT_TINY},
                                 {"text_color", theme::C["text3"]},
                                 {"height", 18}})
        ->pack({{"pady", 6}, {"padx", 8}});
    return;
  }
  for (const SessionRecord* s : sessions) {
    auto row = tk::make<tk::Frame>(parent, {{"fg_color", "transparent"}, {"height", 18}});
    row->pack({{"fill", "x"}, {"padx", 6}, {"pady", 1}});
    const std::string ts = s->start_time.empty() ? "?" : py_slice(s->start_time, 0, 10);
    std::string dur;
    if (!s->start_time.empty() && !s->end_time.empty()) {
      try {
        const double seconds = static_cast<double>(difference_us(DateTime::fromisoformat(s->end_time),
                                                                 DateTime::fromisoformat(s->start_time))) /
                               1e6;
        const long long mins = static_cast<long long>(std::trunc(seconds / 60.0));
        dur = std::to_string(mins) + "m";
      } catch (const std::exception&) {
        dur.clear();
      }
    }
    const double pr = s->profit;
    const std::string wr =
        s->bets_placed > 0
            ? std::to_string(py_round(static_cast<double>(s->wins) /
                                      static_cast<double>(std::max<std::int64_t>(1, s->bets_placed)) * 100.0)) +
                  "%"
            : "-";
    const std::string pc = theme::C[pr >= 0 ? "success" : "danger"];
    const std::pair<std::string, int> cells[] = {{ts, 60}, {dur, 30}};
    for (const auto& [text, width] : cells) {
      tk::make<tk::Label>(
          *row,
          {{"text", text}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}, {"width", width}, {"height", 16}})
          ->pack({{"side", "left"}});
    }
    tk::make<tk::Label>(
        *row, {{"text", wr}, {"font", t.FONT_TINY}, {"text_color", theme::C["text2"]}, {"width", 30}, {"height", 16}})
        ->pack({{"side", "left"}});
    tk::make<tk::Label>(
        *row, {{"text", session_profit_text(pr)}, {"font", t.FONT_TINY_BOLD}, {"text_color", pc}, {"height", 16}})
        ->pack({{"side", "right"}, {"padx", 4}});
  }
}

}  // namespace kvaro::gui
