// The right analytics panel, the centre panel with its strategy cards, the activity log
// card and the saved-session list.
#include <cmath>
#include <exception>

#include "core/engine/strategy_manager.hpp"
#include "core/profiles/data_manager.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/brand.hpp"
#include "gui/gui_log.hpp"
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

void KvaroApp::_create_right_panel() {
  const theme::Theme& t = theme::theme();
  auto scroll =
      tk::make<tk::ScrollableFrame>(*right_panel_frame, {{"fg_color", theme::C["bg_card"]}, {"corner_radius", 10}});
  scroll->pack({{"fill", "both"}, {"expand", true}});
  _bankroll_card = tk::make<tk::Frame>(*scroll, {{"fg_color", theme::C["bg_light"]},
                                                 {"corner_radius", 10},
                                                 {"border_width", 1},
                                                 {"border_color", theme::C["bg_light"]},
                                                 {"height", 10}});
  _bankroll_card->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{10, 4}}});
  tk::make<tk::Label>(*_bankroll_card,
                      {{"text", "SALDO"}, {"font", t.FONT_EYEBROW}, {"text_color", theme::C["text3"]}, {"height", 18}})
      ->pack({{"pady", tk::Pad{8, 0}}});
  bankroll_lbl =
      tk::make<tk::Label>(*_bankroll_card, drawer_line("R$ 0,00", t.FONT_BANKROLL, theme::C["success"], 160));
  bankroll_lbl->pack({{"pady", tk::Pad{0, 2}}});
  profit_lbl = tk::make<tk::Label>(
      *_bankroll_card, drawer_line("Lucro: " + brl(0.0), t.FONT_SMALL, theme::C["text3"], DRAWER_LABEL_WRAP));
  profit_lbl->pack({{"pady", tk::Pad{0, 4}}});
  trava_lbl = tk::make<tk::Label>(*_bankroll_card, drawer_line("", t.FONT_SMALL, theme::C["text3"], DRAWER_LABEL_WRAP));
  trava_lbl->pack({{"pady", tk::Pad{0, 2}}});
  day_loss_lbl =
      tk::make<tk::Label>(*_bankroll_card, drawer_line("", t.FONT_SMALL, theme::C["text3"], DRAWER_LABEL_WRAP));
  day_loss_lbl->pack({{"pady", tk::Pad{0, 2}}});
  time_left_lbl =
      tk::make<tk::Label>(*_bankroll_card, drawer_line("", t.FONT_SMALL, theme::C["text3"], DRAWER_LABEL_WRAP));
  time_left_lbl->pack({{"pady", tk::Pad{0, 4}}});
  auto entry_row = tk::make<tk::Frame>(*_bankroll_card, {{"fg_color", "transparent"}, {"height", 30}});
  entry_row->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 8}}});
  set_bankroll_btn =
      tk::make<tk::Button>(*entry_row, {{"text", "Definir"},
                                        {"width", 64},
                                        {"height", 28},
                                        {"corner_radius", 14},
                                        {"fg_color", theme::C["brand_btn"]},
                                        {"hover_color", theme::C["brand_hover"]},
                                        {"text_color", theme::C["on_brand"]},
                                        {"font", t.FONT_TINY_BOLD},
                                        {"command", std::function<void()>([this] { _set_bankroll(); })}});
  set_bankroll_btn->pack({{"side", "right"}, {"padx", tk::Pad{4, 0}}});
  bank_entry = tk::make<tk::Entry>(*entry_row, {{"width", 60},
                                                {"height", 28},
                                                {"placeholder_text", "Valor"},
                                                {"font", t.FONT_SMALL},
                                                {"fg_color", theme::C["bg_dark"]},
                                                {"border_color", theme::C["hairline"]}});
  bank_entry->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}});

  auto card_options = [] {
    return tk::Options{{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}};
  };
  auto pack_card = [](tk::Frame& f) { f.pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 4}}}); };

  _sh(*scroll, "Sessão");
  auto session = tk::make<tk::Frame>(*scroll, card_options());
  pack_card(*session);
  auto grid = tk::make<tk::Frame>(*session, {{"fg_color", "transparent"}, {"height", 10}});
  grid->pack({{"fill", "x"}, {"padx", 6}, {"pady", 6}});
  grid->grid_columnconfigure(0, {{"weight", 1}});
  grid->grid_columnconfigure(1, {{"weight", 1}});
  bets_lbl = _sc(*grid, "Apostas", "0", 0, 0);
  wins_lbl = _sc(*grid, "Acertos", "0%", 0, 1);
  drawdown_lbl = _sc(*grid, "Maior queda", brl(0.0, 0), 1, 0);
  peak_lbl = _sc(*grid, "Pico", brl(0.0, 0), 1, 1);

  _sh(*scroll, "Lucro por estratégia");
  auto profits = tk::make<tk::Frame>(*scroll, card_options());
  pack_card(*profits);
  _strat_profit_labels.clear();
  for (const std::string& key : STRAT_ORDER()) {
    const StrategyMeta& m = STRAT_META().at(key);
    _strat_profit_labels[key] = _sr(*profits, m.icon + " " + m.name, brl(0.0), m.color);
  }

  _sh(*scroll, "Distribuição");
  auto dist = tk::make<tk::Frame>(*scroll, card_options());
  pack_card(*dist);
  tk::make<tk::Label>(
      *dist, {{"text", "DÚZIAS"}, {"font", t.FONT_TINY_BOLD}, {"text_color", theme::C["ardelo"]}, {"height", 18}})
      ->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{5, 2}}});
  dozen_bars.clear();
  for (const char* caption : {"1ª (1-12)", "2ª (13-24)", "3ª (25-36)"}) {
    dozen_bars.push_back(_db(*dist, caption, theme::C["ardelo"]));
  }
  tk::make<tk::Label>(
      *dist, {{"text", "COLUNAS"}, {"font", t.FONT_TINY_BOLD}, {"text_color", theme::C["rerive"]}, {"height", 18}})
      ->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{6, 2}}});
  column_bars.clear();
  for (const char* caption : {"1ª Col", "2ª Col", "3ª Col"}) {
    column_bars.push_back(_db(*dist, caption, theme::C["rerive"]));
  }
  tk::make<tk::Label>(*dist, {{"text", ""}, {"font", theme::font(2)}, {"height", 6}})->pack();

  _sh(*scroll, "Histórico");
  _history_card = tk::make<tk::Frame>(*scroll, card_options());
  pack_card(*_history_card);
  _build_session_history(*_history_card);

  insights_btn = tk::make<tk::Button>(*scroll, {{"text", "Padrões & Aprendizado"},
                                                {"height", 30},
                                                {"font", t.FONT_SMALL_BOLD},
                                                {"fg_color", "transparent"},
                                                {"border_width", 1},
                                                {"border_color", theme::C["brass_dim"]},
                                                {"text_color", theme::C["brass"]},
                                                {"hover_color", theme::C["bg_light"]},
                                                {"corner_radius", 8},
                                                {"command", std::function<void()>([this] { _open_insights(); })}});
  insights_btn->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{10, 4}}});
  drawer_config_btn =
      tk::make<tk::Button>(*scroll, {{"text", "⚙  Avançado"},
                                     {"font", t.FONT_EYEBROW},
                                     {"anchor", "w"},
                                     {"fg_color", "transparent"},
                                     {"hover_color", theme::C["bg_light"]},
                                     {"text_color", theme::C["text2"]},
                                     {"corner_radius", 6},
                                     {"command", std::function<void()>([this] { _toggle_config_sheet(true); })}});
  drawer_config_btn->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{2, 8}}});
}

void KvaroApp::_set_bankroll() {
  std::string text = bank_entry->get();
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  const std::optional<double> value = parse_bankroll_text(text);
  if (!value) {
    _message_box("error", "Erro", "Valor inválido");
    return;
  }
  if (!(std::isfinite(*value) && *value > 0)) return;
  // A manual bankroll change during a mission would be booked as session profit and
  // move the stop-loss base: refused until the mission ends.
  if (shared()->is_running.load() || shared()->is_armed.load()) {
    _message_box("warning", "Banca", "Pare a missão para alterar a banca.");
    return;
  }
  shared()->data_manager->update_bankroll(*value);
  shared()->strategy_manager->set_bankroll(*value);
  bank_entry->delete_text(0);
  _update_display();
}

bool KvaroApp::_positive_bankroll(const nlohmann::json& value) {
  double v = 0;
  if (value.is_number()) {
    v = value.get<double>();
  } else if (value.is_string()) {
    auto parsed = py_float(value.get<std::string>());
    if (!parsed) return false;
    v = *parsed;
  } else {
    return false;
  }
  return std::isfinite(v) && v > 0;
}

void KvaroApp::_open_insights() {
  try {
    _make_insights_window();
  } catch (const std::exception& e) {
    try {
      _message_box("error", "Padrões", std::string("Não consegui abrir o painel:\n") + e.what());
    } catch (...) {
      gui::log(LogLevel::error, "gui.main_app", std::string("Não consegui abrir o painel: ") + e.what());
    }
  }
}

// ---- centre panel ----

void KvaroApp::_create_center_panel() {
  const theme::Theme& t = theme::theme();
  auto p = tk::make<tk::Frame>(*center_panel_frame, {{"fg_color", "transparent"}});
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
  last_num_lbl = tk::make<tk::Label>(*rb, {{"text", "--"},
                                           {"font", t.FONT_BANKROLL},
                                           {"text_color", theme::C["ivory"]},
                                           {"image", pocket_image(theme::C["bg_light"])},
                                           {"compound", "center"},
                                           {"fg_color", "transparent"},
                                           {"width", POCKET_BOX},
                                           {"height", POCKET_BOX}});
  last_num_lbl->pack({{"anchor", "w"}});
  _pop_exp_sizes = {POCKET_SIZE, POCKET_BOX};
  auto hc = tk::make<tk::Frame>(*ti, {{"fg_color", "transparent"}, {"height", 10}});
  hc->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", tk::Pad{14, 0}}});
  tk::make<tk::Label>(
      *hc, {{"text", "HISTÓRICO"}, {"font", t.FONT_EYEBROW}, {"text_color", theme::C["text3"]}, {"height", 18}})
      ->pack({{"anchor", "w"}});
  history_container = tk::make<tk::Frame>(*hc, {{"fg_color", "transparent"}, {"height", 26}});
  history_container->pack({{"fill", "x"}, {"pady", tk::Pad{4, 0}}});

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

void KvaroApp::_create_advanced_log() {
  const theme::Theme& t = theme::theme();
  auto lf = tk::make<tk::Frame>(*_advanced_log_parent,
                                {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  lf->pack({{"fill", "x"}, {"pady", tk::Pad{0, 8}}});
  auto lh = tk::make<tk::Frame>(*lf, {{"fg_color", "transparent"}, {"height", 20}});
  lh->pack({{"fill", "x"}, {"padx", 12}, {"pady", tk::Pad{8, 0}}});
  tk::make<tk::Label>(*lh,
                      {{"text", "LOG"}, {"font", t.FONT_EYEBROW}, {"text_color", theme::C["text3"]}, {"height", 18}})
      ->pack({{"side", "left"}});
  log_textbox = tk::make<tk::Textbox>(*lf, {{"height", 160},
                                            {"font", t.FONT_TINY},
                                            {"fg_color", theme::C["bg_dark"]},
                                            {"text_color", theme::C["text2"]},
                                            {"corner_radius", 6},
                                            {"activate_scrollbars", true},
                                            {"wrap", "word"}});
  log_textbox->pack({{"fill", "both"}, {"expand", true}, {"padx", 8}, {"pady", tk::Pad{4, 8}}});
  log_textbox->insert("end", "[" + DateTime::now_local().strftime("%H:%M:%S") + "] " + theme::APP_NAME + " v" +
                                 t.APP_VERSION + " iniciado\n");
  log_textbox->configure("state", "disabled");
}

std::shared_ptr<tk::Frame> KvaroApp::_create_strategy_card(tk::Widget& parent, const std::string& key) {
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
  _strat_cards[key] = rec;
  return rec.card;
}

// ---- saved sessions ----

void KvaroApp::_build_session_history(tk::Widget& parent) {
  const theme::Theme& t = theme::theme();
  for (const auto& child : std::vector<std::shared_ptr<tk::Widget>>(parent.children())) child->destroy();
  const std::vector<SessionRecord> all = shared()->data_manager->sessions_cache();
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
        dur = std::to_string(static_cast<long long>(std::trunc(seconds / 60.0))) + "m";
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
