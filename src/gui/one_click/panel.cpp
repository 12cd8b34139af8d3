// The one-click panel in the left control rail: its build and its refresh, which sets
// every widget from panel_view's answer for the window's current state. The compact
// view mirrors these widgets, so what the refresh sets is what both views show.
#include <exception>

#include "core/profiles/data_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/button_motion.hpp"
#include "gui/compact/compact_view.hpp"
#include "gui/one_click/flow.hpp"
#include "gui/one_click/one_click.hpp"
#include "gui/one_click/panel_view.hpp"
#include "gui/one_click/session_calls.hpp"
#include "gui/tk/value.hpp"
#include "gui/tk/widget.hpp"
#include "mission/browser_snapshot.hpp"
#include "mission/click_refusal_text.hpp"

namespace kvaro::gui {

namespace {

constexpr int RECHECK_MS = 250;

// The window's hover and press motion for a panel button; nothing without an engine.
void _attach_motion(KvaroApp& app, const std::shared_ptr<tk::Button>& button, const std::string& key,
                    const std::optional<std::string>& press_fill = std::nullopt) {
  if (!app.button_motion()) return;
  app.button_motion()->attach(button, key, RING_BRAND, press_fill);
}

// A small button outlined in the warning colour (the balance button, SEM EFEITO).
tk::Options warning_outline(const std::string& text, std::function<void()> command) {
  return {{"text", text},
          {"height", 28},
          {"font", theme::theme().FONT_SMALL_BOLD},
          {"fg_color", "transparent"},
          {"border_width", 1},
          {"border_color", theme::C["warning"]},
          {"text_color", theme::C["warning"]},
          {"hover_color", theme::C["bg_medium"]},
          {"command", std::move(command)}};
}

}  // namespace

bool OneClick::valid(std::uint64_t token, const std::optional<one_click::OneClickStage>& stage) const {
  return one_click::one_click_valid(app_.closing(), state_.token, state_.stage, token, stage);
}

bool OneClick::stopping(const std::optional<session::SessionStatus>& status) {
  const std::shared_ptr<BackgroundThread> thread = app_.runner().mission_thread();
  return one_click::one_click_stopping({.running = app_.shared()->is_running.load(),
                                        .armed = app_.shared()->is_armed.load(),
                                        .thread_alive = thread && thread->is_alive()},
                                       status ? &*status : nullptr);
}

std::optional<session::SessionStatus> OneClick::session_status() {
  if (app_.seams_.one_click_status) return app_.seams_.one_click_status();
  return one_click::session_snapshot(app_);
}

void OneClick::create_panel(tk::Widget& parent) {
  const theme::Theme& t = theme::theme();
  Panel& p = panel_;
  p.original_zero_base_var = tk::Variable::make(false);

  auto tick_row = tk::make<tk::Frame>(parent, {{"fg_color", "transparent"}});
  tick_row->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{8, 2}}});
  original_zero_tick(*tick_row, p.original_zero_base_var, one_click::PANEL_WRAP - 10);

  state_.auto_detect = true;
  state_.stage.reset();
  state_.note.clear();
  // The run token is kept: a late result of an earlier start stays stale.

  p.start_btn = tk::make<tk::Button>(parent, {{"text", "COMEÇAR"},
                                              {"height", 46},
                                              {"font", theme::font_ui(16, true)},
                                              {"corner_radius", theme::RADIUS_PILL},
                                              {"fg_color", theme::C["brand_btn"]},
                                              {"hover_color", theme::C["brand_btn"]},
                                              {"text_color", theme::C["on_brand"]},
                                              {"text_color_disabled", theme::C["text3"]},
                                              {"command", std::function<void()>([this] { start(); })}});
  p.start_btn->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{10, 4}}});
  _attach_motion(app_, p.start_btn, "start-exp", std::string(PRESS_BRAND));

  p.stop_btn = tk::make<tk::Button>(parent, {{"text", "PARAR"},
                                             {"height", 40},
                                             {"font", theme::font_ui(14, true)},
                                             {"corner_radius", theme::RADIUS_PILL},
                                             {"fg_color", "transparent"},
                                             {"hover_color", theme::C["danger_hover"]},
                                             {"text_color", theme::C["on_brand"]},
                                             {"text_color_disabled", theme::C["text3"]},
                                             {"border_width", 1},
                                             {"border_color", theme::C["neutral"]},
                                             {"state", "disabled"},
                                             {"command", std::function<void()>([this] { stop(); })}});
  p.stop_btn->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 6}}});
  _attach_motion(app_, p.stop_btn, "stop-exp");

  auto guide = tk::make<tk::Frame>(parent, {{"fg_color", theme::C["bg_light"]}, {"corner_radius", 8}});
  guide->pack({{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 6}}});
  p.guide_lbls.clear();
  for (std::string_view step : one_click::GUIDE_STEPS) {
    auto label = tk::make<tk::Label>(*guide, {{"text", std::string(step)},
                                              {"font", t.FONT_TINY},
                                              {"text_color", theme::C["text3"]},
                                              {"anchor", "w"},
                                              {"justify", "left"},
                                              {"wraplength", one_click::PANEL_WRAP}});
    label->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{4, 0}}});
    p.guide_lbls.push_back(label);
  }
  p.msg_lbl = tk::make<tk::Label>(*guide, {{"text", ""},
                                           {"font", t.FONT_SMALL_BOLD},
                                           {"text_color", theme::C["ivory"]},
                                           {"anchor", "w"},
                                           {"justify", "left"},
                                           {"wraplength", one_click::PANEL_WRAP}});
  p.msg_lbl->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{6, 8}}});
  p.balance_btn = tk::make<tk::Button>(*guide, warning_outline("", [this] { confirm_balance(); }));
  state_.balance_proof_prompt.reset();
  state_.balance_btn_shown = false;

  p.check_frame = tk::make<tk::Frame>(parent, {{"fg_color", theme::C["bg_light"]},
                                               {"corner_radius", 8},
                                               {"border_width", 1},
                                               {"border_color", theme::C["warning"]}});
  tk::make<tk::Label>(*p.check_frame, {{"text", "Conferir aposta: ela apareceu na mesa?"},
                                       {"font", t.FONT_TINY_BOLD},
                                       {"text_color", theme::C["warning"]},
                                       {"justify", "left"},
                                       {"wraplength", one_click::PANEL_WRAP}})
      ->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{6, 4}}});
  p.effect_btn =
      tk::make<tk::Button>(*p.check_frame, {{"text", "EFEITO"},
                                            {"height", 28},
                                            {"font", t.FONT_SMALL_BOLD},
                                            {"fg_color", theme::C["warning"]},
                                            {"text_color", theme::C["bg_dark"]},
                                            {"hover_color", theme::C["brass_hi"]},
                                            {"command", std::function<void()>([this] { reconcile(true); })}});
  p.effect_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 4}}});
  p.no_effect_btn = tk::make<tk::Button>(*p.check_frame, warning_outline("SEM EFEITO", [this] { reconcile(false); }));
  p.no_effect_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});
  p.check_frame->pack_forget();

  refresh();
}

void OneClick::on_bet_refused(const mission::BetClicksRefused& refused) {
  if (!state_.refused_bet || state_.refused_bet->attempt_id != refused.attempt_id)
    state_.refused_bet = State::RefusedBet{refused.attempt_id, {}};
  state_.refused_bet->causes.push_back(refused.rejection);
  refresh();
}

void OneClick::recall_bet_refusals(const std::vector<mission::BetClicksRefused>& recorded) {
  if (recorded.empty()) return;
  const std::string& attempt = recorded.front().attempt_id;
  if (state_.refused_bet && state_.refused_bet->attempt_id == attempt) return;
  state_.refused_bet = State::RefusedBet{attempt, {}};
  for (const mission::BetClicksRefused& refused : recorded)
    if (refused.attempt_id == attempt) state_.refused_bet->causes.push_back(refused.rejection);
  refresh();
}

void OneClick::on_first_click_refused(const mission::FirstClickRefused& refused) {
  state_.first_click_refused = refused;
  refresh();
}

void OneClick::on_bet_going_out() {
  if (!state_.first_click_refused) return;
  state_.first_click_refused.reset();
  refresh();
}

void OneClick::refresh() {
  Panel& p = panel_;
  if (!p.start_btn || app_.closing()) return;

  one_click::PanelInputs in;
  try {
    in.status = session_status();
  } catch (const std::exception&) {
    in.status.reset();  // a session that cannot be read shows as none
  }
  in.live = state_.live;
  in.stage = state_.stage;
  in.busy = app_.browser_block_->view().busy;
  const bool running = app_.shared()->is_running.load();
  const bool browser = app_.runner().backend() == mission::MissionBackend::chromium;
  in.running = running && browser;
  in.screen_mission = running && !browser;
  in.note = state_.note;
  // The runner's last refusal of a browser bet, also one it made alone (no session word).
  if (const std::string refusal = app_.runner().shown_browser_refusal(); !refusal.empty())
    in.refusal = refusal_code_from_text(refusal);
  in.window_status = app_.browser_block_->view().status;
  in.proof_detail = state_.balance_proof_prompt;
  in.stop_requested = app_.runner().stop_requested();
  if (in.status && in.status->settlement_uncertain) {
    try {
      in.missed_spin = one_click::missed_spin_detail(app_);
    } catch (const std::exception&) {
      in.missed_spin.reset();  // the note then names the bet without amount and time
    }
  }
  in.previous_mission_ending = stopping(in.status);
  in.extension_silence = app_.browser_block_->extension_silence();
  in.kept_reservation = !app_.shared()->data_manager->kept_reservations().empty();
  if (state_.refused_bet)
    in.refused_clicks = one_click::PanelInputs::RefusedClicks{state_.refused_bet->attempt_id,
                                                              mission::first_click_cause(state_.refused_bet->causes)};
  // Told while the mission that refused it runs: its end forgets it.
  if (!in.running) state_.first_click_refused.reset();
  if (state_.first_click_refused) in.first_click_refusal = state_.first_click_refused->rejection;
  const one_click::PanelView view = one_click::panel_view(in);

  if (p.balance_btn) {
    const bool shown = view.balance_button_shown();
    if (shown) p.balance_btn->configure({{"text", *view.prompt->second}, {"state", "normal"}});
    if (shown != state_.balance_btn_shown) {
      if (shown)
        p.balance_btn->pack({{"fill", "x"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});
      else
        p.balance_btn->pack_forget();
      state_.balance_btn_shown = shown;
    }
  }
  for (std::size_t i = 0; i < p.guide_lbls.size() && i < view.guide.size(); ++i) {
    if (p.guide_lbls[i])
      p.guide_lbls[i]->configure({{"text", view.guide[i].text}, {"text_color", theme::C[view.guide[i].color]}});
  }
  if (p.msg_lbl) p.msg_lbl->configure({{"text", view.note.text}, {"text_color", theme::C[view.note.color]}});

  auto set_button = [this](tk::Button& button, const one_click::ButtonView& look, const std::string& key) {
    const std::string fill = look.fg_color == "transparent" ? std::string("transparent") : theme::C[look.fg_color];
    const std::string border = theme::C[look.border_color];
    button.configure({{"state", look.state},
                      {"fg_color", fill},
                      {"border_color", look.glow ? _glow_color(app_, key, border) : border}});
  };
  set_button(*p.start_btn, view.start, "start-exp");

  if (view.recheck && state_.recheck_id == 0) {
    state_.recheck_id = app_.interp().after(RECHECK_MS, [this, alive = app_._alive()] {
      if (alive.expired()) return;
      state_.recheck_id = 0;
      refresh();
    });
  }
  if (p.stop_btn) set_button(*p.stop_btn, view.stop, "stop-exp");

  if (p.check_frame) {
    if (view.check_shown) {
      tk::Options place{{"fill", "x"}, {"padx", 10}, {"pady", tk::Pad{0, 6}}};
      if (p.stop_btn) place.emplace_back("after", p.stop_btn.get());
      p.check_frame->pack(place);
    } else {
      p.check_frame->pack_forget();
    }
  }
  if (p.effect_btn) {
    tk::Options effect{{"state", view.effect_state}};
    if (!view.effect_text.empty()) effect.emplace_back("text", view.effect_text);
    p.effect_btn->configure(effect);
  }
  if (p.no_effect_btn) p.no_effect_btn->configure({{"state", view.no_effect_state}});
}

}  // namespace kvaro::gui
