// The compact view in the real main window under Xvfb: its widgets after the build, the
// refresh mirroring the expanded screen, the mirroring of the one-click controls, the
// switch between the views with its fade and guard, and the automatic switch per mission.
#include <gtest/gtest.h>

#include "compact_fixture.hpp"
#include "gui/brand.hpp"
#include "gui/compact/compact_view.hpp"
#include "util/pytext.hpp"

namespace kvaro::testing {
namespace {

TEST_F(CompactTest, BuiltOnceWithEveryWidgetAndItsStartingState) {
  ASSERT_TRUE(KvaroAppTestAccess::compact_frame(*app));
  EXPECT_EQ(app->view_mode(), "expanded");
  EXPECT_EQ(KvaroAppTestAccess::compact_frame(*app)->winfo_manager(), "");
  for (auto* p : std::initializer_list<const void*>{
           w().scroll.get(),       w().status.get(),       w().dot.get(),          w().last.get(),
           w().leds.get(),         w().balance_box.get(),  w().profit_box.get(),   w().balance.get(),
           w().profit.get(),       w().goal_lbl.get(),     w().stop_lbl.get(),     w().goal_bar.get(),
           w().moment.get(),       w().moment_title.get(), w().moment_close.get(), w().moment_text.get(),
           w().controls_box.get(), w().start.get(),        w().stop.get(),         w().check.get(),
           w().effect.get(),       w().no_effect.get(),    w().step_no.get(),      w().step.get()})
    EXPECT_NE(p, nullptr);
  ASSERT_EQ(w().history.size(), 7u);
  ASSERT_EQ(w().chips.size(), 6u);
  EXPECT_EQ(w().moment_pady, (std::pair<int, int>{10, 0}));
  EXPECT_EQ(text_of(w().status), "EM ESPERA");
  EXPECT_EQ(text_of(w().last), "--");
  for (const auto& h : w().history) EXPECT_EQ(text_of(h), "");
  EXPECT_EQ(w().moment->winfo_manager(), "");
  EXPECT_EQ(w().check->winfo_manager(), "");
  EXPECT_EQ(w().start->cget("state").text(), "normal");
  EXPECT_EQ(w().stop->cget("state").text(), "disabled");
  EXPECT_EQ(text_of(w().step_no), "1");
  EXPECT_EQ(KvaroAppTestAccess::compact_pop_sizes(*app), (std::pair<int, int>{58, 68}));
}

TEST_F(CompactTest, RefreshShowsNumbersLedsMoneyAndChips) {
  show_compact();  // laid out, so the strip has a width
  KvaroAppTestAccess::last_numbers(*app) = {5, 6, 7, 8, 9, 10, 11, 12, 0};
  KvaroAppTestAccess::compact_refresh(ca(), nullptr);
  EXPECT_EQ(text_of(w().last), "0");
  EXPECT_EQ(w().last->cget("image").image(), gui::pocket_image(gui::theme::ROULETTE_GREEN, 58));
  const std::vector<std::string> want = {"12", "11", "10", "9", "8", "7", "6"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(text_of(w().history[i]), want[i]) << i;
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(gui::parse_rgb(led_fill(i)), gui::parse_rgb(gui::theme::C[i < 9 ? "brand" : "hairline"])) << i;

  // A browser mission without a proven balance waits for the table's; a loss fills the
  // bar towards the stop in the danger colour.
  app->runner().set_backend(mission::MissionBackend::chromium);
  auto refresh = [&](const EngineStatus& s) {
    KvaroAppTestAccess::compact_refresh(ca(), std::make_shared<const EngineStatus>(s));
  };
  EngineStatus s = *app->shared()->strategy_manager->status_snapshot();
  s.bankroll = 1000.0;
  s.session_profit = -25.0;
  s.bankroll_proven = false;
  refresh(s);
  EXPECT_EQ(text_of(w().balance), "Aguardando saldo da mesa");
  EXPECT_EQ(color_of(w().balance), gui::theme::C["warning"]);
  EXPECT_EQ(text_of(w().profit), brl(-25.0, 2, true));
  EXPECT_EQ(color_of(w().profit), gui::theme::C["danger"]);
  EXPECT_EQ(w().goal_bar->cget("progress_color").text(), gui::theme::C["danger"]);
  s.bankroll_proven = true;
  s.session_profit = 0.004;
  s.stop_win_amount = 0;
  refresh(s);
  EXPECT_EQ(text_of(w().balance), "R$ 1.000,00");
  EXPECT_EQ(text_of(w().profit), "R$ 0,00");
  EXPECT_EQ(color_of(w().profit), gui::theme::C["success"]);
  EXPECT_EQ(text_of(w().goal_lbl), "Meta R$ 0,00");
  EXPECT_DOUBLE_EQ(w().goal_bar->get(), 0.0);

  // A refresh in which nothing changed reconfigures nothing.
  refresh(s);
  const auto before = tk::Widget::redraw_count();
  refresh(s);
  EXPECT_EQ(tk::Widget::redraw_count(), before);

  // Chips follow the expanded cards; a key without a card gets the waiting look.
  KvaroAppTestAccess::centre_panel(*app).strat_cards["original"].status_badge->configure("text", "RECUP.");
  KvaroAppTestAccess::centre_panel(*app).strat_cards["original"].progress_lbl->configure("text", "Nível 2/2");
  KvaroAppTestAccess::centre_panel(*app).strat_cards["reraza"].status_badge->configure("text", "RASTR.");
  KvaroAppTestAccess::centre_panel(*app).strat_cards["reraza"].progress_lbl->configure("text", "4/6 ▲");
  KvaroAppTestAccess::centre_panel(*app).strat_cards.erase("divu");
  refresh(s);
  EXPECT_EQ(text_of(w().chips["original"].second), "N2/2");
  EXPECT_EQ(color_of(w().chips["original"].second), gui::theme::C["warning"]);
  EXPECT_EQ(w().chips["original"].first->cget("border_color").text(), gui::theme::C["warning"]);
  EXPECT_EQ(text_of(w().chips["reraza"].second), "4/6");
  EXPECT_EQ(color_of(w().chips["reraza"].second), gui::theme::C["reraza"]);
  EXPECT_EQ(text_of(w().chips["divu"].second), "");
  EXPECT_EQ(w().chips["divu"].first->cget("border_color").text(), gui::theme::C["hairline"]);

  // During a goal or stop moment every LED is off and the bar stays as the moment left it.
  KvaroAppTestAccess::moment_active(*app) = "goal";
  s.session_profit = -10.0;
  refresh(s);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(gui::parse_rgb(led_fill(i)), gui::parse_rgb(gui::LED_OFF)) << i;
  EXPECT_EQ(w().goal_bar->cget("progress_color").text(), gui::theme::C["success"]);
  EXPECT_EQ(text_of(w().profit), brl(-10.0, 2, true));
}

TEST_F(CompactTest, ChipStateRows) {
  auto& card = KvaroAppTestAccess::centre_panel(*app).strat_cards["divu"];
  struct Row {
    const char *badge, *progress, *text, *color;
  };
  const Row rows[] = {{"AGUARDANDO", "3/6", "", "text3"}, {"OFF", "3/6", "off", "text3"},
                      {"SINAL!", "", "sinal", "success"}, {"SINAL!", "3/6", "3/6", "success"},
                      {"RECUP.", " 1/2", "", "warning"},  {"", "2/5 x", "2/5", "divu"}};
  for (const Row& r : rows) {
    card.status_badge->configure("text", r.badge);
    card.progress_lbl->configure("text", r.progress);
    const gui::ChipState got = gui::chip_state(&card, "divu");
    EXPECT_EQ(got.text, r.text) << r.badge;
    EXPECT_EQ(got.text_color, gui::theme::C[r.color]) << r.badge;
  }
  gui::StrategyCard no_progress = card;
  no_progress.progress_lbl.reset();
  card.status_badge->configure("text", "SINAL!");
  EXPECT_EQ(gui::chip_state(&no_progress, "divu"),
            (gui::ChipState{"", gui::theme::C["text3"], gui::theme::C["hairline"]}));
  EXPECT_EQ(gui::chip_state(nullptr, "divu"), (gui::ChipState{"", gui::theme::C["text3"], gui::theme::C["hairline"]}));
}

TEST_F(CompactTest, MirrorsTheOneClickPanelAndTheStatus) {
  // The one-click panel stands in as plain widgets of the expanded view.
  auto host = tk::make<tk::Frame>(*KvaroAppTestAccess::screen_layout(*app).expanded_root);
  KvaroAppTestAccess::one_click_panel(*app).start_btn =
      tk::make<tk::Button>(*host, {{"state", "disabled"}, {"fg_color", "#123456"}});
  KvaroAppTestAccess::one_click_panel(*app).stop_btn =
      tk::make<tk::Button>(*host, {{"state", "normal"}, {"fg_color", "#654321"}, {"border_color", "#abcdef"}});
  KvaroAppTestAccess::one_click_panel(*app).msg_lbl =
      tk::make<tk::Label>(*host, {{"text", "Abra a mesa"}, {"text_color", "#fedcba"}});
  KvaroAppTestAccess::one_click_panel(*app).guide_lbls.clear();  // in place of the built panel's
  for (const char* t : {"✓ Navegador", "✓ Mesa", "▶ Saldo", "  Confirmar"})
    KvaroAppTestAccess::one_click_panel(*app).guide_lbls.push_back(tk::make<tk::Label>(*host, {{"text", t}}));
  KvaroAppTestAccess::one_click_panel(*app).check_frame = tk::make<tk::Frame>(*host);
  KvaroAppTestAccess::one_click_panel(*app).effect_btn =
      tk::make<tk::Button>(*KvaroAppTestAccess::one_click_panel(*app).check_frame, {{"state", "disabled"}});
  KvaroAppTestAccess::one_click_panel(*app).no_effect_btn =
      tk::make<tk::Button>(*KvaroAppTestAccess::one_click_panel(*app).check_frame, {{"state", "normal"}});
  KvaroAppTestAccess::screen_header(*app).main_status->configure({{"text", "● OPERANDO"}, {"text_color", "#2bd96b"}});

  app->compact_view()->sync_controls();
  EXPECT_EQ(w().start->cget("state").text(), "disabled");
  EXPECT_EQ(w().start->cget("fg_color").text(), "#123456");
  EXPECT_EQ(w().start->cget("border_color").text(), "#123456");  // no hover ring
  EXPECT_EQ(w().stop->cget("state").text(), "normal");
  EXPECT_EQ(w().stop->cget("border_color").text(), "#abcdef");
  EXPECT_EQ(text_of(w().step), "Abra a mesa");
  EXPECT_EQ(color_of(w().step), "#fedcba");
  EXPECT_EQ(text_of(w().step_no), "3");
  EXPECT_EQ(w().check->winfo_manager(), "");  // the expanded check is not shown
  EXPECT_EQ(text_of(w().status), "OPERANDO");
  EXPECT_EQ(KvaroAppTestAccess::compact_dot_color(*app), std::optional<std::string>("#2bd96b"));

  KvaroAppTestAccess::one_click_panel(*app).check_frame->pack();
  app->compact_view()->sync_controls();
  EXPECT_EQ(w().check->winfo_manager(), "pack");
  EXPECT_EQ(w().effect->cget("state").text(), "disabled");
  EXPECT_EQ(w().no_effect->cget("state").text(), "normal");

  // A moment on show keeps the status and the dot.
  KvaroAppTestAccess::moment_active(*app) = "stop";
  KvaroAppTestAccess::screen_header(*app).main_status->configure({{"text", "● EM ESPERA"}, {"text_color", "#b8bdcc"}});
  app->compact_view()->sync_controls();
  EXPECT_EQ(text_of(w().status), "OPERANDO");
  KvaroAppTestAccess::moment_active(*app).reset();
  app->compact_view()->sync_controls();
  EXPECT_EQ(text_of(w().status), "EM ESPERA");
  EXPECT_EQ(KvaroAppTestAccess::compact_dot_color(*app), std::optional<std::string>("#b8bdcc"));
}

TEST_F(CompactTest, DirectSwitchPacksOneRootAndRunsOneTickChain) {
  app->main_screen().toggle_config_sheet(true);
  KvaroAppTestAccess::set_view_mode(ca(), "compact");
  EXPECT_EQ(app->view_mode(), "compact");
  EXPECT_FALSE(KvaroAppTestAccess::config_sheet(*app).config_sheet_open);
  EXPECT_EQ(KvaroAppTestAccess::compact_frame(*app)->winfo_manager(), "pack");
  EXPECT_EQ(KvaroAppTestAccess::screen_layout(*app).expanded_root->winfo_manager(), "");
  settle(100);
  // No table window: the compact geometry at the screen's right edge.
  const int sw = static_cast<int>(app->interp().call({"winfo", "screenwidth", "."}).to_int());
  const int sh = static_cast<int>(app->interp().call({"winfo", "screenheight", "."}).to_int());
  const gui::WindowGeometry g = gui::window_geometry("compact", sw, sh);
  EXPECT_EQ(app->root().geometry(), fmt::format("{}x{}+{}+{}", g.width, g.height, g.x, g.y));
  ASSERT_TRUE(KvaroAppTestAccess::compact_tick_id(*app).has_value());
  // Showing it again leaves exactly one pending tick.
  KvaroAppTestAccess::set_view_mode(ca(), "compact");
  KvaroAppTestAccess::set_view_mode(ca(), "compact");
  const tk::TimerId id = *KvaroAppTestAccess::compact_tick_id(*app);
  EXPECT_TRUE(app->interp().after_pending(id));
  settle(350);
  EXPECT_FALSE(app->interp().after_pending(id));
  ASSERT_TRUE(KvaroAppTestAccess::compact_tick_id(*app).has_value());

  KvaroAppTestAccess::set_view_mode(ca(), "nonsense");
  EXPECT_EQ(app->view_mode(), "expanded");
  EXPECT_EQ(KvaroAppTestAccess::screen_layout(*app).expanded_root->winfo_manager(), "pack");
  EXPECT_EQ(KvaroAppTestAccess::compact_frame(*app)->winfo_manager(), "");
  settle(400);
  EXPECT_FALSE(KvaroAppTestAccess::compact_tick_id(*app).has_value());  // the chain ended by itself

  // "Avançado" goes back expanded with the settings sheet open.
  KvaroAppTestAccess::set_view_mode(ca(), "compact");
  KvaroAppTestAccess::compact_open_advanced(*app);
  EXPECT_EQ(app->view_mode(), "expanded");
  EXPECT_TRUE(KvaroAppTestAccess::config_sheet(*app).config_sheet_open);
}

TEST_F(CompactTest, FadedSwitchSwapsAtTheBottomAndEndsOpaque) {
  use_test_clock();
  KvaroAppTestAccess::set_view_mode(ca(), "compact");
  EXPECT_EQ(app->view_mode(), "expanded");  // still fading out
  EXPECT_EQ(*KvaroAppTestAccess::view_target(*app), "compact");
  EXPECT_TRUE(KvaroAppTestAccess::motion(*app)->is_running("view-fade"));
  advance(0.075);
  EXPECT_LT(alpha(), 1.0);
  EXPECT_GT(alpha(), 0.0);
  EXPECT_EQ(app->view_mode(), "expanded");
  advance(0.08);  // past 150 ms: swapped, fading in
  EXPECT_EQ(app->view_mode(), "compact");
  EXPECT_EQ(KvaroAppTestAccess::compact_frame(*app)->winfo_manager(), "pack");
  EXPECT_TRUE(KvaroAppTestAccess::motion(*app)->is_running("view-fade"));
  advance(0.16);
  EXPECT_FALSE(KvaroAppTestAccess::motion(*app)->is_running("view-fade"));
  EXPECT_DOUBLE_EQ(alpha(), 1.0);

  // A second request mid-fade finishes the first and the last request stays.
  KvaroAppTestAccess::set_view_mode(ca(), "expanded");
  advance(0.05);
  KvaroAppTestAccess::set_view_mode(ca(), "compact");  // the shown view: direct; the stale swap is skipped
  EXPECT_EQ(app->view_mode(), "compact");
  advance(0.2);
  advance(0.2);
  EXPECT_EQ(app->view_mode(), "compact");
  EXPECT_DOUBLE_EQ(alpha(), 1.0);
}

TEST_F(CompactTest, GuardShowsTheRequestedViewWhenTheFadeDies) {
  use_test_clock();
  KvaroAppTestAccess::set_view_mode(ca(), "compact");
  advance(0.05);
  KvaroAppTestAccess::motion(*app)->close();  // the engine stops mid-fade: swap never runs
  EXPECT_EQ(app->view_mode(), "expanded");
  EXPECT_TRUE(run_until([&] { return app->view_mode() == "compact"; }, 3000));
  EXPECT_DOUBLE_EQ(alpha(), 1.0);
}

TEST_F(CompactTest, AutomaticSwitchOncePerMission) {
  app->compact_view()->auto_compact_for_session();  // no mission yet
  EXPECT_EQ(app->view_mode(), "expanded");
  app->runner().set_mission_token(1);
  app->compact_view()->auto_compact_for_session();
  EXPECT_EQ(app->view_mode(), "compact");
  KvaroAppTestAccess::set_view_mode(ca(), "expanded");
  app->compact_view()->auto_compact_for_session();
  EXPECT_EQ(app->view_mode(), "expanded");
  app->runner().set_mission_token(2);
  app->compact_view()->auto_compact_for_session();
  EXPECT_EQ(app->view_mode(), "compact");
}

TEST_F(CompactTest, ScrollBarOnlyWhenTheContentDoesNotFit) {
  show_compact();
  auto body = std::dynamic_pointer_cast<tk::ScrollableFrame>(w().scroll);
  ASSERT_TRUE(body);
  // The body takes the window's new height on a later pass of the geometry manager (later
  // still on a busy machine): the fit is asked again until the body shows it.
  auto fits_as = [&](bool visible) {
    return run_until([&] {
      KvaroAppTestAccess::compact_fit_scroll(*app);
      return body->scrollbar_visible() == visible;
    });
  };
  resize(400, 480);
  EXPECT_TRUE(fits_as(true));
  resize(400, 1000);
  EXPECT_TRUE(fits_as(false));
  EXPECT_DOUBLE_EQ(body->scroll_fraction(), 0.0);
}

}  // namespace
}  // namespace kvaro::testing
