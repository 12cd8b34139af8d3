// The main screen's frame: the view containers, the header, the collapsible side
// panels, the configuration sheet over the body, and the shared panel building blocks.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/profiles/data_manager.hpp"
#include "core/profiles/user_settings_file.hpp"
#include "gui/app/app_tables.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/brand.hpp"
#include "gui/button_motion.hpp"
#include "gui/motion.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

namespace {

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

UserSettingsFile& KvaroApp::user_settings() {
  if (!user_settings_) user_settings_ = std::make_unique<UserSettingsFile>(shared()->data_manager->data_dir());
  return *user_settings_;
}

std::string KvaroApp::_chromium_bet_username() const {
  if (!shared()->data_manager) return "default";
  auto user = shared()->data_manager->get_current_user();
  return user ? user->username : "default";
}

void KvaroApp::_create_main_screen() {
  _mode_badge_text = "MODO LOCAL";
  _motion = std::make_unique<Motion>(*motion_scheduler_);
  _button_motion = std::make_unique<ButtonMotion>([this]() -> Motion* { return _motion.get(); });
  _views = tk::make<tk::Frame>(root(), {{"fg_color", theme::C["bg_dark"]}, {"corner_radius", 0}});
  _views->pack({{"fill", "both"}, {"expand", true}});
  _expanded_root = tk::make<tk::Frame>(*_views, {{"fg_color", theme::C["bg_dark"]}, {"corner_radius", 0}});
  _create_header();
  body_frame = tk::make<tk::Frame>(*_expanded_root, {{"fg_color", theme::C["bg_dark"]}});
  body_frame->pack({{"fill", "both"}, {"expand", true}, {"padx", 6}, {"pady", tk::Pad{0, 6}}});

  toggle_left_btn = tk::make<tk::Button>(*body_frame, arrow_button_options("◀", [this] { _toggle_left_panel(); }));
  toggle_left_btn->pack({{"side", "left"}, {"fill", "y"}, {"padx", tk::Pad{0, 2}}});
  left_panel_frame = tk::make<tk::Frame>(*body_frame, {{"fg_color", "transparent"}, {"width", theme::RAIL_W}});
  left_panel_frame->pack({{"side", "left"}, {"fill", "y"}, {"padx", tk::Pad{0, 2}}});
  left_panel_frame->pack_propagate(false);
  _create_left_panel();

  toggle_right_btn = tk::make<tk::Button>(*body_frame, arrow_button_options("▶", [this] { _toggle_right_panel(); }));
  toggle_right_btn->pack({{"side", "right"}, {"fill", "y"}, {"padx", tk::Pad{2, 0}}});
  right_panel_frame = tk::make<tk::Frame>(*body_frame, {{"fg_color", "transparent"}, {"width", theme::DRAWER_W}});
  right_panel_frame->pack({{"side", "right"}, {"fill", "y"}, {"padx", tk::Pad{2, 0}}});
  right_panel_frame->pack_propagate(false);
  _create_right_panel();

  center_panel_frame = tk::make<tk::Frame>(*body_frame, {{"fg_color", "transparent"}});
  center_panel_frame->pack({{"side", "left"}, {"fill", "both"}, {"expand", true}, {"padx", 2}});
  _create_center_panel();

  _create_config_sheet();
  _create_advanced_log();
  _load_strategy_tuning();
  _left_visible = true;
  _right_visible = true;
  _create_compact_view(*_views);
  _prewarm_reaction_frames();
  _set_view_mode(OPENING_VIEW_MODE);
}

void KvaroApp::_toggle_left_panel() {
  if (!left_panel_frame || !toggle_left_btn) return;
  if (_left_visible) {
    left_panel_frame->pack_forget();
    toggle_left_btn->configure("text", "▶");
    _left_visible = false;
  } else {
    left_panel_frame->pack({{"side", "left"},
                            {"fill", "y"},
                            {"padx", tk::Pad{0, 2}},
                            {"before", static_cast<tk::Widget*>(center_panel_frame.get())}});
    toggle_left_btn->configure("text", "◀");
    _left_visible = true;
  }
}

void KvaroApp::_toggle_right_panel() {
  if (!right_panel_frame || !toggle_right_btn) return;
  if (_right_visible) {
    right_panel_frame->pack_forget();
    toggle_right_btn->configure("text", "◀");
    _right_visible = false;
  } else {
    right_panel_frame->pack({{"side", "right"},
                             {"fill", "y"},
                             {"padx", tk::Pad{2, 0}},
                             {"before", static_cast<tk::Widget*>(center_panel_frame.get())}});
    toggle_right_btn->configure("text", "▶");
    _right_visible = true;
  }
}

void KvaroApp::_create_header() {
  const theme::Theme& t = theme::theme();
  tk::Widget& host = _expanded_root ? static_cast<tk::Widget&>(*_expanded_root) : static_cast<tk::Widget&>(root());
  auto wrap = tk::make<tk::Frame>(host, {{"fg_color", "transparent"}, {"height", 53}, {"corner_radius", 0}});
  wrap->pack({{"side", "top"}, {"fill", "x"}});
  auto h = tk::make<tk::Frame>(*wrap, {{"fg_color", theme::C["bg_card"]}, {"height", 52}, {"corner_radius", 0}});
  h->pack({{"fill", "x"}});
  h->pack_propagate(false);
  auto rule = tk::make<tk::Frame>(*wrap, {{"fg_color", theme::C["hairline"]}, {"height", 1}, {"corner_radius", 0}});
  rule->pack({{"fill", "x"}});

  auto lf = tk::make<tk::Frame>(*h, {{"fg_color", "transparent"}, {"corner_radius", 0}});
  lf->pack({{"side", "left"}, {"padx", tk::Pad{10, 4}}});
  _header_mark_image = load_logo(40, "kvaro_mark.png");
  if (_header_mark_image) {
    auto mark = tk::make<tk::Label>(*lf, {{"text", ""}, {"image", _header_mark_image}, {"height", 0}});
    mark->pack({{"side", "left"}, {"padx", tk::Pad{0, 6}}});
  }
  brand_wordmark(*lf, 24)->pack({{"side", "left"}});
  tk::make<tk::Label>(*lf, {{"text", "v" + t.APP_VERSION}, {"font", t.FONT_TINY}, {"text_color", theme::C["text3"]}})
      ->pack({{"side", "left"}, {"padx", tk::Pad{6, 0}}});

  tk::make<tk::Label>(*h, {{"text", "MODO LOCAL"},
                           {"font", t.FONT_TINY_BOLD},
                           {"text_color", theme::C["brand"]},
                           {"fg_color", theme::C["wine"]},
                           {"corner_radius", theme::RADIUS_PILL},
                           {"height", 24},
                           {"width", 104}})
      ->pack({{"side", "left"}, {"padx", 8}});
  tk::make<tk::Frame>(*h, {{"fg_color", theme::C["hairline"]}, {"width", 1}, {"height", 24}, {"corner_radius", 0}})
      ->pack({{"side", "left"}, {"padx", 6}});
  main_status = tk::make<tk::Label>(*h, {{"text", "● EM ESPERA"},
                                         {"font", t.FONT_SMALL_BOLD},
                                         {"text_color", theme::C["text2"]},
                                         {"fg_color", theme::C["bg_light"]},
                                         {"corner_radius", theme::RADIUS_PILL},
                                         {"width", 124},
                                         {"height", 26}});
  main_status->pack({{"side", "left"}, {"padx", tk::Pad{0, 6}}});
  auto leds = tk::make<tk::Frame>(*h, {{"fg_color", "transparent"}, {"corner_radius", 0}});
  leds->pack({{"side", "left"}});
  online_indicator = tk::make<tk::Label>(
      *leds, {{"text", "● local · Cloud desativado"}, {"font", t.FONT_TINY}, {"text_color", theme::C["warning"]}});
  online_indicator->pack({{"side", "left"}, {"padx", 3}});
  safety_indicator =
      tk::make<tk::Label>(*leds, {{"text", "● ok"}, {"font", t.FONT_TINY}, {"text_color", theme::C["success"]}});
  safety_indicator->pack({{"side", "left"}, {"padx", 3}});

  auto user = shared()->data_manager->get_current_user();
  header_profile_lbl = tk::make<tk::Label>(
      *h,
      {{"text", user ? user->username : std::string()}, {"font", t.FONT_TINY_BOLD}, {"text_color", theme::C["text2"]}});
  header_profile_lbl->pack({{"side", "right"}, {"padx", tk::Pad{0, 4}}});
  header_config_btn =
      tk::make<tk::Button>(*h, {{"text", "⚙ Avançado"},
                                {"width", 100},
                                {"height", 24},
                                {"fg_color", "transparent"},
                                {"hover_color", theme::C["bg_light"]},
                                {"border_width", 1},
                                {"border_color", theme::C["brass_dim"]},
                                {"text_color", theme::C["brass"]},
                                {"font", t.FONT_TINY_BOLD},
                                {"command", std::function<void()>([this] { _toggle_config_sheet(true); })}});
  header_config_btn->pack({{"side", "right"}, {"padx", 6}});
  tk::make<tk::Button>(*h, {{"text", "⤡ Compacto"},
                            {"width", 88},
                            {"height", 26},
                            {"corner_radius", 13},
                            {"fg_color", "transparent"},
                            {"hover_color", theme::C["bg_light"]},
                            {"border_width", 1},
                            {"border_color", theme::C["hairline"]},
                            {"text_color", theme::C["text2"]},
                            {"font", t.FONT_TINY_BOLD},
                            {"command", std::function<void()>([this] { _set_view_mode(VIEW_COMPACT); })}})
      ->pack({{"side", "right"}, {"padx", 2}});
}

// ---- the configuration sheet ----

void KvaroApp::_create_config_sheet() {
  const theme::Theme& t = theme::theme();
  _config_sheet = tk::make<tk::Frame>(*body_frame, {{"fg_color", theme::C["scrim"]}, {"corner_radius", 0}});
  _config_sheet_open = false;
  _config_card = tk::make<tk::Frame>(*_config_sheet, {{"fg_color", theme::C["bg_card"]},
                                                      {"corner_radius", 14},
                                                      {"border_width", 1},
                                                      {"border_color", theme::C["brass_dim"]}});
  _config_card->place({{"relx", 0.5}, {"rely", 0.5}, {"anchor", "center"}, {"relwidth", 0.88}, {"relheight", 0.93}});
  tk::Frame& card = *_config_card;

  auto hd = tk::make<tk::Frame>(card, {{"fg_color", "transparent"}, {"height", 30}});
  hd->pack({{"fill", "x"}, {"padx", 16}, {"pady", tk::Pad{12, 4}}});
  tk::make<tk::Label>(*hd, {{"text", "Avançado"}, {"font", t.FONT_HEADER}, {"text_color", theme::C["ivory"]}})
      ->pack({{"side", "left"}});
  tk::make<tk::Label>(*hd, {{"text", "controles técnicos — o dia a dia usa só COMEÇAR e PARAR"},
                            {"font", t.FONT_TINY},
                            {"text_color", theme::C["text3"]}})
      ->pack({{"side", "left"}, {"padx", 10}});
  close_sheet_btn =
      tk::make<tk::Button>(*hd, {{"text", "✕  Fechar"},
                                 {"width", 84},
                                 {"height", 26},
                                 {"font", t.FONT_TINY_BOLD},
                                 {"fg_color", "transparent"},
                                 {"border_width", 1},
                                 {"border_color", theme::C["hairline"]},
                                 {"text_color", theme::C["text2"]},
                                 {"hover_color", theme::C["danger"]},
                                 {"command", std::function<void()>([this] { _toggle_config_sheet(false); })}});
  close_sheet_btn->pack({{"side", "right"}});
  demo_btn = tk::make<tk::Button>(*hd, {{"text", "▶  Ver animações"},
                                        {"width", 120},
                                        {"height", 26},
                                        {"font", t.FONT_TINY_BOLD},
                                        {"fg_color", "transparent"},
                                        {"border_width", 1},
                                        {"border_color", theme::C["brand"]},
                                        {"text_color", theme::C["text"]},
                                        {"hover_color", theme::C["wine"]},
                                        {"command", std::function<void()>([this] { _run_reaction_demo(); })}});
  demo_btn->pack({{"side", "right"}, {"padx", tk::Pad{0, 8}}});
  tk::make<tk::Frame>(card, {{"fg_color", theme::C["hairline"]}, {"height", 1}, {"corner_radius", 0}})
      ->pack({{"fill", "x"}, {"padx", 16}, {"pady", tk::Pad{2, 6}}});

  auto body = tk::make<tk::ScrollableFrame>(card, {{"fg_color", "transparent"}});
  body->pack({{"fill", "both"}, {"expand", true}, {"padx", 10}, {"pady", tk::Pad{0, 12}}});
  body->grid_columnconfigure(0, {{"weight", 1}});
  body->grid_columnconfigure(1, {{"weight", 1}});
  _advanced_log_parent = tk::make<tk::Frame>(*body, {{"fg_color", "transparent"}, {"height", 10}});
  _advanced_log_parent->grid({{"row", 0}, {"column", 0}, {"sticky", "nsew"}, {"padx", 6}});
  auto col_r = tk::make<tk::Frame>(*body, {{"fg_color", "transparent"}, {"height", 10}});
  col_r->grid({{"row", 0}, {"column", 1}, {"sticky", "nsew"}, {"padx", 6}});

  _sh(*col_r, "MISSÃO MANUAL");
  auto mf = tk::make<tk::Frame>(*col_r, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  mf->pack({{"fill", "x"}, {"pady", tk::Pad{0, 8}}});
  start_btn = tk::make<tk::Button>(*mf, {{"text", "INICIAR"},
                                         {"height", 32},
                                         {"font", t.FONT_SMALL_BOLD},
                                         {"fg_color", theme::C["brand_btn"]},
                                         {"hover_color", theme::C["brand_hover"]},
                                         {"text_color", theme::C["on_brand"]},
                                         {"corner_radius", theme::RADIUS_PILL},
                                         {"command", std::function<void()>([this] { _start_auto(); })}});
  start_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{8, 3}}});
  stop_btn = tk::make<tk::Button>(*mf, {{"text", "ABORTAR"},
                                        {"height", 28},
                                        {"font", t.FONT_SMALL_BOLD},
                                        {"fg_color", "transparent"},
                                        {"border_width", 1},
                                        {"border_color", theme::C["danger"]},
                                        {"text_color", theme::C["danger"]},
                                        {"hover_color", theme::C["danger"]},
                                        {"corner_radius", 6},
                                        {"command", std::function<void()>([this] { _request_stop("manual", true); })},
                                        {"state", "disabled"}});
  stop_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});

  _create_chromium_controls(*col_r);

  _sh(*col_r, "AJUSTE FINO DAS ESTRATÉGIAS");
  auto stcfg = tk::make<tk::Frame>(*col_r, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}, {"height", 10}});
  stcfg->pack({{"fill", "x"}, {"pady", tk::Pad{0, 8}}});
  struct Row {
    const char* label;
    const char* def;
    std::shared_ptr<tk::Entry>* entry;
  };
  struct Block {
    const char* title;
    const char* color;
    Row rows[2];
  };
  const Block blocks[] = {
      {"Divu", "divu", {{"Repet. (3-15):", "5", &divu_consecutive_entry}, {"Valor (R$):", "5", &divu_unit_entry}}},
      {"Rirudi",
       "rirudi",
       {{"Repet. (3-15):", "5", &rirudi_consecutive_entry}, {"Valor (R$):", "5", &rirudi_unit_entry}}},
      {"Reraza",
       "reraza",
       {{"Repet. (3-15):", "5", &reraza_consecutive_entry}, {"Valor (R$):", "5", &reraza_unit_entry}}},
      {"Ardelo",
       "ardelo",
       {{"Repet. (3-10):", "6", &ardelo_consecutive_entry}, {"Valor/Dúzia:", "5", &ardelo_unit_entry}}},
      {"Rerive",
       "rerive",
       {{"Repet. (3-10):", "6", &rerive_consecutive_entry}, {"Valor/Col:", "5", &rerive_unit_entry}}},
      {"Original",
       "original",
       {{"Recup. (0-2):", "2", &recovery_level_entry}, {"Espera(m):", "0", &recovery_wait_entry}}},
  };
  for (const Block& b : blocks) {
    tk::make<tk::Label>(*stcfg, {{"text", std::string("●  ") + b.title},
                                 {"font", t.FONT_TINY_BOLD},
                                 {"text_color", theme::C[b.color]},
                                 {"height", 18}})
        ->pack({{"anchor", "w"}, {"padx", 8}, {"pady", tk::Pad{6, 1}}});
    for (const Row& r : b.rows) *r.entry = _cr(*stcfg, r.label, r.def);
  }
  apply_tuning_btn = tk::make<tk::Button>(*stcfg, {{"text", "Aplicar ajustes"},
                                                   {"height", 28},
                                                   {"font", t.FONT_SMALL_BOLD},
                                                   {"fg_color", theme::C["brass"]},
                                                   {"text_color", theme::C["bg_dark"]},
                                                   {"hover_color", theme::C["brass_hi"]},
                                                   {"command", std::function<void()>([this] { _apply_config(); })}});
  apply_tuning_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{8, 4}}});
  _button_motion->attach(apply_tuning_btn, "apply-tuning", theme::C["ivory"]);
  reset_tuning_btn =
      tk::make<tk::Button>(*stcfg, {{"text", "Restaurar padrão"},
                                    {"height", 24},
                                    {"font", t.FONT_TINY},
                                    {"fg_color", "transparent"},
                                    {"border_width", 1},
                                    {"border_color", theme::C["hairline"]},
                                    {"text_color", theme::C["text2"]},
                                    {"hover_color", theme::C["bg_medium"]},
                                    {"command", std::function<void()>([this] { _reset_strategy_tuning(); })}});
  reset_tuning_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});
}

void KvaroApp::_toggle_config_sheet(bool show) {
  if (!_config_sheet || _config_sheet->destroyed()) return;
  if (show) {
    _config_sheet->place({{"relx", 0}, {"rely", 0}, {"relwidth", 1}, {"relheight", 1}});
    _config_sheet->lift();
    _config_sheet_open = true;
  } else {
    _config_sheet->place_forget();
    _config_sheet_open = false;
  }
}

std::shared_ptr<tk::Entry> KvaroApp::_cr(tk::Widget& parent, const std::string& label, const std::string& def,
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

void KvaroApp::_sh(tk::Widget& parent, const std::string& text) {
  tk::make<tk::Label>(parent, {{"text", upper_unicode(text)},
                               {"font", theme::theme().FONT_EYEBROW},
                               {"text_color", theme::C["text3"]},
                               {"height", 18}})
      ->pack({{"anchor", "w"}, {"padx", 12}, {"pady", tk::Pad{10, 3}}});
}

std::shared_ptr<tk::Label> KvaroApp::_sc(tk::Widget& parent, const std::string& label, const std::string& value,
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

std::shared_ptr<tk::Label> KvaroApp::_sr(tk::Widget& parent, const std::string& label, const std::string& value,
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

DistributionBar KvaroApp::_db(tk::Widget& parent, const std::string& label, const std::string& color) {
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
