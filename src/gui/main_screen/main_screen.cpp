// MainScreen's frame: the view containers, the header, the collapsible side panels, the
// configuration sheet over the body, and the shared panel building blocks.
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/profiles/data_manager.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/brand.hpp"
#include "gui/button_motion.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/motion.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

namespace {

// The header's height with all its items in one row.
constexpr int HEADER_H = 52;
// A profile name longer than this wraps onto more lines instead of running off the window.
constexpr int PROFILE_NAME_WRAP = 260;

std::string upper_unicode(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

tk::Options arrow_button_options(const std::string& text, std::function<void()> command) {
  return {{"text", text},
          {"width", 16},
          {"fg_color", theme::C["bg_light"]},
          {"hover_color", theme::C["bg_medium"]},
          {"font", theme::font(10)},
          {"corner_radius", 4},
          {"command", std::move(command)}};
}

}  // namespace

MainScreen::MainScreen(KvaroApp& app) : app_(app) {}

MainScreen::~MainScreen() = default;

void MainScreen::build() {
  header_.mode_badge_text = "MODO LOCAL";
  layout_.views = tk::make<tk::Frame>(app_.root(), {{"fg_color", theme::C["bg_dark"]}, {"corner_radius", 0}});
  layout_.views->pack({{"fill", "both"}, {"expand", true}});
  layout_.expanded_root =
      tk::make<tk::Frame>(*layout_.views, {{"fg_color", theme::C["bg_dark"]}, {"corner_radius", 0}});
  _create_header();
  layout_.body_frame = tk::make<tk::Frame>(*layout_.expanded_root, {{"fg_color", theme::C["bg_dark"]}});
  layout_.body_frame->pack({{"fill", "both"}, {"expand", true}, {"padx", 6}, {"pady", tk::Pad{0, 6}}});

  layout_.toggle_left_btn =
      tk::make<tk::Button>(*layout_.body_frame, arrow_button_options("◀", [this] { _toggle_left_panel(); }));
  layout_.toggle_left_btn->pack({{"side", "left"}, {"fill", "y"}, {"padx", tk::Pad{0, 2}}});
  layout_.left_panel_frame =
      tk::make<tk::Frame>(*layout_.body_frame, {{"fg_color", "transparent"}, {"width", theme::RAIL_W}});
  layout_.left_panel_frame->pack({{"side", "left"}, {"fill", "y"}, {"padx", tk::Pad{0, 2}}});
  layout_.left_panel_frame->pack_propagate(false);
  _create_left_panel();

  layout_.toggle_right_btn =
      tk::make<tk::Button>(*layout_.body_frame, arrow_button_options("▶", [this] { _toggle_right_panel(); }));
  layout_.toggle_right_btn->pack({{"side", "right"}, {"fill", "y"}, {"padx", tk::Pad{2, 0}}});
  layout_.right_panel_frame =
      tk::make<tk::Frame>(*layout_.body_frame, {{"fg_color", "transparent"}, {"width", theme::DRAWER_W}});
  layout_.right_panel_frame->pack({{"side", "right"}, {"fill", "y"}, {"padx", tk::Pad{2, 0}}});
  layout_.right_panel_frame->pack_propagate(false);
  _create_right_panel();

  layout_.center_panel_frame = tk::make<tk::Frame>(*layout_.body_frame, {{"fg_color", "transparent"}});
  layout_.center_panel_frame->pack({{"side", "left"}, {"fill", "both"}, {"expand", true}, {"padx", 2}});
  _create_center_panel();

  _create_config_sheet();
  _create_advanced_log();
  _load_strategy_tuning();
  layout_.left_visible = true;
  layout_.right_visible = true;
}

void MainScreen::release_status_widgets() {
  header_.main_status.reset();
  rail_.auto_status_lbl.reset();
  header_.safety_indicator.reset();
  rail_.perf_label.reset();
  sheet_.log_textbox.reset();
}

void MainScreen::_toggle_left_panel() {
  if (!layout_.left_panel_frame || !layout_.toggle_left_btn) return;
  if (layout_.left_visible) {
    layout_.left_panel_frame->pack_forget();
    layout_.toggle_left_btn->configure("text", "▶");
    layout_.left_visible = false;
  } else {
    layout_.left_panel_frame->pack({{"side", "left"},
                                    {"fill", "y"},
                                    {"padx", tk::Pad{0, 2}},
                                    {"before", static_cast<tk::Widget*>(layout_.center_panel_frame.get())}});
    layout_.toggle_left_btn->configure("text", "◀");
    layout_.left_visible = true;
  }
}

void MainScreen::_toggle_right_panel() {
  if (!layout_.right_panel_frame || !layout_.toggle_right_btn) return;
  if (layout_.right_visible) {
    layout_.right_panel_frame->pack_forget();
    layout_.toggle_right_btn->configure("text", "◀");
    layout_.right_visible = false;
  } else {
    layout_.right_panel_frame->pack({{"side", "right"},
                                     {"fill", "y"},
                                     {"padx", tk::Pad{2, 0}},
                                     {"before", static_cast<tk::Widget*>(layout_.center_panel_frame.get())}});
    layout_.toggle_right_btn->configure("text", "▶");
    layout_.right_visible = true;
  }
}

void MainScreen::_create_header() {
  tk::Widget& host =
      layout_.expanded_root ? static_cast<tk::Widget&>(*layout_.expanded_root) : static_cast<tk::Widget&>(app_.root());
  auto wrap = tk::make<tk::Frame>(host, {{"fg_color", "transparent"}, {"height", 53}, {"corner_radius", 0}});
  wrap->pack({{"side", "top"}, {"fill", "x"}});
  header_.bar =
      tk::make<tk::Frame>(*wrap, {{"fg_color", theme::C["bg_card"]}, {"height", HEADER_H}, {"corner_radius", 0}});
  header_.bar->pack({{"fill", "x"}});
  header_.bar->pack_propagate(false);
  auto rule = tk::make<tk::Frame>(*wrap, {{"fg_color", theme::C["hairline"]}, {"height", 1}, {"corner_radius", 0}});
  rule->pack({{"fill", "x"}});

  header_.left_group = tk::make<tk::Frame>(*header_.bar, {{"fg_color", "transparent"}, {"corner_radius", 0}});
  header_.right_group = tk::make<tk::Frame>(*header_.bar, {{"fg_color", "transparent"}, {"corner_radius", 0}});
  _create_header_brand(*header_.left_group);
  _create_header_status(*header_.left_group);
  _create_header_actions(*header_.right_group);
  // The right group is packed first, so that it always gets its full width; the left
  // group takes the rest, and _fit_header moves the right group below it when the rest
  // is too narrow.
  header_.right_group->pack({{"side", "right"}});
  header_.left_group->pack({{"side", "left"}});
  header_.bar->bind("<Configure>", [this](const tk::Event&) { _fit_header(); });
}

void MainScreen::_create_header_brand(tk::Widget& group) {
  const theme::Theme& t = theme::theme();
  auto lf = tk::make<tk::Frame>(group, {{"fg_color", "transparent"}, {"corner_radius", 0}});
  lf->pack({{"side", "left"}, {"padx", tk::Pad{10, 4}}});
  header_.mark_image = load_logo(40, "kvaro_mark.png");
  if (header_.mark_image) {
    auto mark = tk::make<tk::Label>(*lf, {{"text", ""}, {"image", header_.mark_image}, {"height", 0}});
    mark->pack({{"side", "left"}, {"padx", tk::Pad{0, 6}}});
  }
  brand_wordmark(*lf, 24)->pack({{"side", "left"}});
  tk::make<tk::Label>(*lf, {{"text", "v" + t.APP_VERSION}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}})
      ->pack({{"side", "left"}, {"padx", tk::Pad{6, 0}}});
}

void MainScreen::_create_header_status(tk::Widget& group) {
  const theme::Theme& t = theme::theme();
  tk::make<tk::Label>(group, {{"text", "MODO LOCAL"},
                              {"font", t.FONT_TINY_BOLD},
                              {"text_color", theme::C["brand"]},
                              {"fg_color", theme::C["wine"]},
                              {"corner_radius", theme::RADIUS_PILL},
                              {"height", 24},
                              {"width", 104}})
      ->pack({{"side", "left"}, {"padx", 8}});
  tk::make<tk::Frame>(group, {{"fg_color", theme::C["hairline"]}, {"width", 1}, {"height", 24}, {"corner_radius", 0}})
      ->pack({{"side", "left"}, {"padx", 6}});
  header_.main_status = tk::make<tk::Label>(group, {{"text", "● EM ESPERA"},
                                                    {"font", t.FONT_SMALL_BOLD},
                                                    {"text_color", theme::C["text2"]},
                                                    {"fg_color", theme::C["bg_light"]},
                                                    {"corner_radius", theme::RADIUS_PILL},
                                                    {"width", 124},
                                                    {"height", 26}});
  header_.main_status->pack({{"side", "left"}, {"padx", tk::Pad{0, 6}}});
  auto leds = tk::make<tk::Frame>(group, {{"fg_color", "transparent"}, {"corner_radius", 0}});
  leds->pack({{"side", "left"}});
  header_.online_indicator = tk::make<tk::Label>(
      *leds, {{"text", "● local · Cloud desativado"}, {"font", t.FONT_TINY}, {"text_color", theme::C["warning"]}});
  header_.online_indicator->pack({{"side", "left"}, {"padx", 3}});
  header_.safety_indicator =
      tk::make<tk::Label>(*leds, {{"text", "● ok"}, {"font", t.FONT_TINY}, {"text_color", theme::C["success"]}});
  header_.safety_indicator->pack({{"side", "left"}, {"padx", 3}});
}

void MainScreen::_create_header_actions(tk::Widget& group) {
  const theme::Theme& t = theme::theme();
  auto user = app_.shared()->data_manager->get_current_user();
  header_.header_profile_lbl = tk::make<tk::Label>(group, {{"text", user ? user->username : std::string()},
                                                           {"font", t.FONT_TINY_BOLD},
                                                           {"text_color", theme::C["text2"]},
                                                           {"wraplength", PROFILE_NAME_WRAP},
                                                           {"justify", "right"}});
  header_.header_profile_lbl->pack({{"side", "right"}, {"padx", tk::Pad{0, 4}}});
  header_.header_config_btn =
      tk::make<tk::Button>(group, {{"text", "⚙ Avançado"},
                                   {"width", 100},
                                   {"height", 24},
                                   {"fg_color", "transparent"},
                                   {"hover_color", theme::C["bg_light"]},
                                   {"border_width", 1},
                                   {"border_color", theme::C["brass_dim"]},
                                   {"text_color", theme::C["brass"]},
                                   {"font", t.FONT_TINY_BOLD},
                                   {"command", std::function<void()>([this] { toggle_config_sheet(true); })}});
  header_.header_config_btn->pack({{"side", "right"}, {"padx", 6}});
  tk::make<tk::Button>(group, {{"text", "⤡ Compacto"},
                               {"width", 88},
                               {"height", 26},
                               {"corner_radius", 13},
                               {"fg_color", "transparent"},
                               {"hover_color", theme::C["bg_light"]},
                               {"border_width", 1},
                               {"border_color", theme::C["hairline"]},
                               {"text_color", theme::C["text2"]},
                               {"font", t.FONT_TINY_BOLD},
                               {"command", std::function<void()>([this] { app_._set_view_mode(VIEW_COMPACT); })}})
      ->pack({{"side", "right"}, {"padx", 2}});
}

void MainScreen::_fit_header() {
  Header& h = header_;
  if (!h.bar || h.bar->destroyed()) return;
  const double scale = tk::widget_scaling();
  const int room = h.bar->winfo_width();
  if (room <= 1) return;  // not laid out yet
  const bool one_row = h.left_group->winfo_reqwidth() + h.right_group->winfo_reqwidth() <= room &&
                       h.right_group->winfo_reqheight() <= static_cast<int>(HEADER_H * scale);
  if (one_row == !h.two_rows) return;  // already laid out for this width
  tk::Widget* before = h.left_group.get();
  if (one_row) {
    h.right_group->pack({{"side", "right"}, {"anchor", "center"}, {"pady", 0}, {"before", before}});
    h.bar->configure("height", HEADER_H);
  } else {
    h.right_group->pack({{"side", "bottom"}, {"anchor", "e"}, {"pady", tk::Pad{0, 6}}, {"before", before}});
    h.bar->configure("height", HEADER_H + static_cast<int>(std::ceil(h.right_group->winfo_reqheight() / scale)) + 6);
  }
  h.two_rows = !one_row;
}

// ---- the configuration sheet ----

void MainScreen::_create_config_sheet() {
  sheet_.config_sheet =
      tk::make<tk::Frame>(*layout_.body_frame, {{"fg_color", theme::C["scrim"]}, {"corner_radius", 0}});
  sheet_.config_sheet_open = false;
  sheet_.config_card = tk::make<tk::Frame>(*sheet_.config_sheet, {{"fg_color", theme::C["bg_card"]},
                                                                  {"corner_radius", 14},
                                                                  {"border_width", 1},
                                                                  {"border_color", theme::C["brass_dim"]}});
  sheet_.config_card->place(
      {{"relx", 0.5}, {"rely", 0.5}, {"anchor", "center"}, {"relwidth", 0.88}, {"relheight", 0.93}});
  _create_sheet_heading(*sheet_.config_card);

  auto body = tk::make<tk::ScrollableFrame>(*sheet_.config_card, {{"fg_color", "transparent"}});
  body->pack({{"fill", "both"}, {"expand", true}, {"padx", 10}, {"pady", tk::Pad{0, 12}}});
  body->grid_columnconfigure(0, {{"weight", 1}});
  body->grid_columnconfigure(1, {{"weight", 1}});
  sheet_.advanced_log_parent = tk::make<tk::Frame>(*body, {{"fg_color", "transparent"}, {"height", 10}});
  sheet_.advanced_log_parent->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}, {"padx", 6}});
  auto col_r = tk::make<tk::Frame>(*body, {{"fg_color", "transparent"}, {"height", 10}});
  col_r->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", 6}});
  _create_manual_mission(*col_r);
  app_.browser_block().create_controls(*col_r);
  _create_tuning_block(*col_r);
}

void MainScreen::_create_sheet_heading(tk::Widget& card) {
  const theme::Theme& t = theme::theme();
  auto hd = tk::make<tk::Frame>(card, {{"fg_color", "transparent"}, {"height", 30}});
  hd->pack({{"fill", "x"}, {"padx", 16}, {"pady", tk::Pad{12, 4}}});
  tk::make<tk::Label>(*hd, {{"text", "Avançado"}, {"font", t.FONT_HEADER}, {"text_color", theme::C["ivory"]}})
      ->pack({{"side", "left"}});
  tk::make<tk::Label>(*hd, {{"text", "controles técnicos — o dia a dia usa só COMEÇAR e PARAR"},
                            {"font", t.FONT_TINY},
                            {"text_color", theme::C["text3"]}})
      ->pack({{"side", "left"}, {"padx", 10}});
  sheet_.close_sheet_btn =
      tk::make<tk::Button>(*hd, {{"text", "✕  Fechar"},
                                 {"width", 84},
                                 {"height", 26},
                                 {"font", t.FONT_TINY_BOLD},
                                 {"fg_color", "transparent"},
                                 {"border_width", 1},
                                 {"border_color", theme::C["hairline"]},
                                 {"text_color", theme::C["text2"]},
                                 {"hover_color", theme::C["danger"]},
                                 {"command", std::function<void()>([this] { toggle_config_sheet(false); })}});
  sheet_.close_sheet_btn->pack({{"side", "right"}});
  sheet_.demo_btn =
      tk::make<tk::Button>(*hd, {{"text", "▶  Ver animações"},
                                 {"width", 120},
                                 {"height", 26},
                                 {"font", t.FONT_TINY_BOLD},
                                 {"fg_color", "transparent"},
                                 {"border_width", 1},
                                 {"border_color", theme::C["brand"]},
                                 {"text_color", theme::C["text"]},
                                 {"hover_color", theme::C["wine"]},
                                 {"command", std::function<void()>([this] { app_.reactions().run_demo(); })}});
  sheet_.demo_btn->pack({{"side", "right"}, {"padx", tk::Pad{0, 8}}});
  tk::make<tk::Frame>(card, {{"fg_color", theme::C["hairline"]}, {"height", 1}, {"corner_radius", 0}})
      ->pack({{"fill", "x"}, {"padx", 16}, {"pady", tk::Pad{2, 6}}});
}

void MainScreen::_create_manual_mission(tk::Widget& column) {
  const theme::Theme& t = theme::theme();
  _sh(column, "MISSÃO MANUAL");
  auto mf = tk::make<tk::Frame>(column, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  mf->pack({{"fill", "x"}, {"pady", tk::Pad{0, 8}}});
  sheet_.start_btn =
      tk::make<tk::Button>(*mf, {{"text", "INICIAR"},
                                 {"height", 32},
                                 {"font", t.FONT_SMALL_BOLD},
                                 {"fg_color", theme::C["brand_btn"]},
                                 {"hover_color", theme::C["brand_hover"]},
                                 {"text_color", theme::C["on_brand"]},
                                 {"corner_radius", theme::RADIUS_PILL},
                                 {"command", std::function<void()>([this] { app_.mission_control().start_auto(); })}});
  sheet_.start_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{8, 3}}});
  sheet_.stop_btn =
      tk::make<tk::Button>(*mf, {{"text", "ABORTAR"},
                                 {"height", 28},
                                 {"font", t.FONT_SMALL_BOLD},
                                 {"fg_color", "transparent"},
                                 {"border_width", 1},
                                 {"border_color", theme::C["danger"]},
                                 {"text_color", theme::C["danger"]},
                                 {"hover_color", theme::C["danger"]},
                                 {"corner_radius", 6},
                                 {"command", std::function<void()>([this] {
                                    app_.mission_control().request_stop(mission::MissionStop::Window::manual, true);
                                  })},
                                 {"state", "disabled"}});
  sheet_.stop_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});
}

void MainScreen::_create_tuning_block(tk::Widget& column) {
  const theme::Theme& t = theme::theme();
  _sh(column, "AJUSTE FINO DAS ESTRATÉGIAS");
  auto stcfg = tk::make<tk::Frame>(column, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  stcfg->pack({{"fill", "x"}, {"pady", tk::Pad{0, 8}}});
  struct Row {
    const char* label;
    const char* def;
    std::shared_ptr<tk::Entry>* entry;
  };
  // Each strategy's two rows: its streak length and its stake, or the Original's levels and wait.
  const auto rows_of = [this](StrategyKey key) -> std::array<Row, 2> {
    switch (key) {
      case StrategyKey::divu:
        return {
            {{"Repet. (3-15):", "5", &sheet_.divu_consecutive_entry}, {"Valor (R$):", "5", &sheet_.divu_unit_entry}}};
      case StrategyKey::rirudi:
        return {{{"Repet. (3-15):", "5", &sheet_.rirudi_consecutive_entry},
                 {"Valor (R$):", "5", &sheet_.rirudi_unit_entry}}};
      case StrategyKey::reraza:
        return {{{"Repet. (3-15):", "5", &sheet_.reraza_consecutive_entry},
                 {"Valor (R$):", "5", &sheet_.reraza_unit_entry}}};
      case StrategyKey::ardelo:
        return {{{"Repet. (3-10):", "6", &sheet_.ardelo_consecutive_entry},
                 {"Valor/Dúzia:", "5", &sheet_.ardelo_unit_entry}}};
      case StrategyKey::rerive:
        return {{{"Repet. (3-10):", "6", &sheet_.rerive_consecutive_entry},
                 {"Valor/Col:", "5", &sheet_.rerive_unit_entry}}};
      case StrategyKey::original:
        break;
    }
    return {{{"Recup. (0-2):", "2", &sheet_.recovery_level_entry}, {"Espera(m):", "0", &sheet_.recovery_wait_entry}}};
  };
  for (StrategyKey key : STRATEGIES_BY_PRIORITY) {
    tk::make<tk::Label>(*stcfg, {{"text", "●  " + std::string(display_name(key))},
                                 {"font", t.FONT_TINY_BOLD},
                                 {"text_color", theme::C[to_text(key)]},
                                 {"height", 18}})
        ->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{6, 1}}});
    for (const Row& r : rows_of(key)) *r.entry = _cr(*stcfg, r.label, r.def);
  }
  sheet_.apply_tuning_btn =
      tk::make<tk::Button>(*stcfg, {{"text", "Aplicar ajustes"},
                                    {"height", 28},
                                    {"font", t.FONT_SMALL_BOLD},
                                    {"fg_color", theme::C["brass"]},
                                    {"text_color", theme::C["bg_dark"]},
                                    {"hover_color", theme::C["brass_hi"]},
                                    {"command", std::function<void()>([this] { _apply_config(); })}});
  sheet_.apply_tuning_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{8, 4}}});
  app_.button_motion()->attach(sheet_.apply_tuning_btn, "apply-tuning", theme::C["ivory"]);
  sheet_.reset_tuning_btn =
      tk::make<tk::Button>(*stcfg, {{"text", "Restaurar padrão"},
                                    {"height", 24},
                                    {"font", t.FONT_TINY},
                                    {"fg_color", "transparent"},
                                    {"border_width", 1},
                                    {"border_color", theme::C["hairline"]},
                                    {"text_color", theme::C["text2"]},
                                    {"hover_color", theme::C["bg_medium"]},
                                    {"command", std::function<void()>([this] { _reset_strategy_tuning(); })}});
  sheet_.reset_tuning_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});
}

void MainScreen::toggle_config_sheet(bool show) {
  if (!sheet_.config_sheet || sheet_.config_sheet->destroyed()) return;
  if (show) {
    sheet_.config_sheet->place({{"relx", 0}, {"rely", 0}, {"relwidth", 1}, {"relheight", 1}});
    sheet_.config_sheet->lift();
    sheet_.config_sheet_open = true;
  } else {
    sheet_.config_sheet->place_forget();
    sheet_.config_sheet_open = false;
  }
}

std::shared_ptr<tk::Entry> MainScreen::_cr(tk::Widget& parent, const std::string& label, const std::string& def,
                                           bool stacked) {
  const theme::Theme& t = theme::theme();
  auto r = tk::make<tk::Frame>(parent, {{"fg_color", "transparent"}, {"height", stacked ? 48 : 26}});
  r->pack({{"fill", "x"}, {"padx", 8}, {"pady", stacked ? tk::Pad{3, 1} : tk::Pad{1, 1}}});
  std::shared_ptr<tk::Entry> e;
  if (stacked) {
    tk::make<tk::Label>(*r, {{"text", label},
                             {"font", t.FONT_TINY},
                             {"text_color", theme::C["text2"]},
                             {"anchor", "w"},
                             {"justify", "left"},
                             {"wraplength", RAIL_LABEL_WRAP},
                             {"height", 0}})
        ->pack({{"fill", "x"}});
    e = tk::make<tk::Entry>(*r, {{"height", 28},
                                 {"font", t.FONT_TINY},
                                 {"fg_color", theme::C["bg_dark"]},
                                 {"border_color", theme::C["hairline"]}});
    e->pack({{"fill", "x"}, {"pady", tk::Pad{1, 2}}});
  } else {
    tk::make<tk::Label>(*r, {{"text", label}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}})
        ->pack({{"side", "left"}});
    e = tk::make<tk::Entry>(*r, {{"width", 56},
                                 {"height", 24},
                                 {"font", t.FONT_TINY},
                                 {"fg_color", theme::C["bg_dark"]},
                                 {"border_color", theme::C["hairline"]}});
    e->pack({{"side", "right"}});
  }
  e->insert(0, def);
  return e;
}

// ---- panel building blocks ----

void MainScreen::_sh(tk::Widget& parent, const std::string& text) {
  tk::make<tk::Label>(parent, {{"text", upper_unicode(text)},
                               {"font", theme::theme().FONT_EYEBROW},
                               {"text_color", theme::C["text3"]},
                               {"height", 18}})
      ->pack({{"anchor", "w"}, {"padx", 12}, {"pady", tk::Pad{10, 3}}});
}

std::shared_ptr<tk::Label> MainScreen::_sc(tk::Widget& parent, const std::string& label, const std::string& value,
                                           int row, int col) {
  const theme::Theme& t = theme::theme();
  auto cell = tk::make<tk::Frame>(parent, {{"fg_color", "transparent"}, {"height", 10}, {"width", 10}});
  cell->grid({{"row", row}, {"column", col}, {"padx", 4}, {"pady", 3}, {"sticky", "nsew"}});
  tk::make<tk::Label>(*cell,
                      {{"text", label}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}, {"height", 16}})
      ->pack();
  auto v = tk::make<tk::Label>(
      *cell, {{"text", value}, {"font", t.FONT_SMALL_BOLD}, {"text_color", theme::C["text"]}, {"height", 20}});
  v->pack();
  return v;
}

std::shared_ptr<tk::Label> MainScreen::_sr(tk::Widget& parent, const std::string& label, const std::string& value,
                                           const std::string& color) {
  const theme::Theme& t = theme::theme();
  auto r = tk::make<tk::Frame>(parent, {{"fg_color", "transparent"}, {"height", 20}});
  r->pack({{"fill", "x"}, {"padx", 8}, {"pady", 1}});
  tk::make<tk::Label>(*r, {{"text", label}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}, {"height", 18}})
      ->pack({{"side", "left"}});
  auto v = tk::make<tk::Label>(*r, {{"text", value},
                                    {"font", t.FONT_TINY_BOLD},
                                    {"text_color", color.empty() ? theme::C["text"] : color},
                                    {"height", 18}});
  v->pack({{"side", "right"}});
  return v;
}

DistributionBar MainScreen::_db(tk::Widget& parent, const std::string& label, const std::string& color) {
  const theme::Theme& t = theme::theme();
  auto r = tk::make<tk::Frame>(parent, {{"fg_color", "transparent"}, {"height", 20}});
  r->pack({{"fill", "x"}, {"padx", 8}, {"pady", 1}});
  tk::make<tk::Label>(*r, {{"text", label},
                           {"font", t.FONT_TINY},
                           {"text_color", theme::C["text3"]},
                           {"width", 55},
                           {"anchor", "w"},
                           {"height", 18}})
      ->pack({{"side", "left"}});
  DistributionBar bar;
  bar.track = tk::make<tk::Frame>(*r, {{"fg_color", theme::C["bg_dark"]}, {"height", 10}, {"corner_radius", 3}});
  // The percentage is packed before the track takes the spare room.
  bar.pct = tk::make<tk::Label>(*r, {{"text", "0%"}, {"font", t.FONT_TINY_BOLD}, {"width", 30}, {"height", 18}});
  bar.pct->pack({{"side", "right"}});
  bar.track->pack({{"side", "left"}, {"fill", "x"}, {"expand", true}, {"padx", 4}});
  bar.fill = tk::make<tk::Frame>(*bar.track, {{"fg_color", color}, {"height", 8}, {"width", 0}, {"corner_radius", 2}});
  bar.fill->place({{"x", 1}, {"y", 1}});
  return bar;
}

}  // namespace kvaro::gui
