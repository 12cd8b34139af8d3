// The reactions on the real main window: each reaction's key, duration and end state on
// a hand-driven clock, reduced motion, the frame pre-drawing, the goal and stop moments
// and their trigger, the sound option and the demonstration.
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "gui/brand.hpp"
#include "reactions_fixture.hpp"

namespace kvaro::testing {
namespace reactions_window {
namespace {

namespace rx = gui::reactions;
const auto& C = gui::theme::C;

tk::Pad pad_of(const tk::Widget& w) {
  for (const auto& [k, v] : w.pack_info()) {
    if (k == "pady") return v.pad();
  }
  return {-1, -1};
}

TEST_F(ReactionsTest, TableReadPlaysOnceAndTheWaveEndsOnRestingColours) {
  open_window();
  last_numbers() = {1, 2, 3};
  ra->compact_view()->draw_leds();
  const std::string rest_status = color_of(screen_header().main_status);
  EXPECT_FALSE(KvaroAppTestAccess::react_table_read(*app, {{"result_count", 0}}));
  EXPECT_TRUE(KvaroAppTestAccess::react_table_read(*app, {{"result_count", 3}}));
  EXPECT_FALSE(KvaroAppTestAccess::react_table_read(*app, {{"result_count", 5}}));
  EXPECT_TRUE(running("leds"));
  EXPECT_TRUE(running("dot-pulse"));
  EXPECT_TRUE(running("status-pulse"));
  for (int i : {0, 5, 23}) EXPECT_EQ(led(i), rx::LED_START);
  advance(240);
  EXPECT_EQ(led(0), rx::LED_PEAK);
  EXPECT_EQ(ring_items(), 1);
  advance(1105 - 240);  // the table-read wave lasts 23 x 22 + 600 = 1106 ms
  EXPECT_TRUE(running("leds"));
  advance(2);
  EXPECT_FALSE(running("leds"));
  EXPECT_FALSE(running("dot-pulse"));
  EXPECT_FALSE(running("status-pulse"));
  EXPECT_EQ(led(0), C["brand"]);
  EXPECT_EQ(led(2), C["brand"]);
  EXPECT_EQ(led(3), C["hairline"]);
  EXPECT_EQ(ring_items(), 0);
  EXPECT_EQ(color_of(screen_header().main_status), rest_status);
  // A lost reading followed by a read one plays again.
  EXPECT_FALSE(KvaroAppTestAccess::react_table_read(*app, nlohmann::ordered_json()));
  EXPECT_TRUE(KvaroAppTestAccess::react_table_read(*app, {{"playtech_seen", true}}));
}

TEST_F(ReactionsTest, BetConfirmedMidWaveEndsItAndStartsItsOwn) {
  open_window();
  ra->_react_table_shown();
  advance(500);
  reactions().react_bet_confirmed();
  EXPECT_EQ(led(0), rx::LED_START);
  advance(1174);  // 23 x 25 + 600 = 1175 ms
  EXPECT_TRUE(running("leds"));
  advance(2);
  EXPECT_FALSE(running("leds"));
  EXPECT_EQ(led(0), C["hairline"]);
}

TEST_F(ReactionsTest, StatusGlowLeavesALabelThatWasRecoloured) {
  open_window();
  screen_header().main_status->configure("text_color", "#b8bdcc");
  KvaroAppTestAccess::react_status_pulse(*app);
  advance(225);
  EXPECT_EQ(color_of(screen_header().main_status), rx::STATUS_PULSE_COLOR);
  advance(75);
  screen_header().main_status->configure("text_color", "#f5b83d");
  advance(700);
  EXPECT_EQ(color_of(screen_header().main_status), "#f5b83d");
  // A colour that is not "#" text gives no glow at all.
  screen_header().main_status->configure("text_color", tk::ColorPair{"#000000", "#ffffff"});
  KvaroAppTestAccess::react_status_pulse(*app);
  EXPECT_FALSE(running("status-pulse"));
}

TEST_F(ReactionsTest, ReducedMotionPutsEveryReactionAtItsEndAtOnce) {
  open_window();
  reduced = true;
  last_numbers() = {7, 32};
  ra->compact_view()->draw_leds();
  ra->_react_table_shown();
  reactions().react_number();
  reactions().react_settled({StrategyKey::divu, true, 10.0, 10.0});
  EXPECT_EQ(KvaroAppTestAccess::motion(*ra)->active(), 0);
  EXPECT_FALSE(reactions().profit_counting());
  EXPECT_EQ(led(1), C["brand"]);
  EXPECT_EQ(ring_items(), 0);
  EXPECT_EQ(text_of(right_panel().profit_lbl), "Lucro: +R$ 10,00");
  EXPECT_EQ(right_panel().bankroll_card->cget("fg_color").text(), C["bg_light"]);
  EXPECT_EQ(centre_panel().last_num_lbl->cget("image").data(),
            tk::Value(gui::pocket_image(gui::theme::number_bg(32), 68)).data());
}

TEST_F(ReactionsTest, NumberPopsBothViewsAndFadesTheNewestEntries) {
  open_window();
  last_numbers() = {7, 32};
  reactions().react_number();
  for (const char* k : {"pop-exp", "pop-cmp", "hist-exp", "hist-cmp", "hist-cmp-text"}) EXPECT_TRUE(running(k)) << k;
  const auto exp_frames = gui::pocket_pop_frames(gui::theme::number_bg(32), 68, 80);
  ASSERT_EQ(exp_frames.size(), 5U);
  EXPECT_EQ(centre_panel().last_num_lbl->cget("image").data(), tk::Value(exp_frames[0]).data());
  advance(300);
  EXPECT_EQ(KvaroAppTestAccess::motion(*ra)->active(), 0);
  EXPECT_EQ(centre_panel().last_num_lbl->cget("image").data(),
            tk::Value(gui::pocket_image(C["pocket_red"], 68)).data());
  EXPECT_EQ(KvaroAppTestAccess::compact_widgets(*ra).last->cget("image").data(),
            tk::Value(gui::pocket_image(C["pocket_red"], 58)).data());
  auto chip = KvaroAppTestAccess::compact_widgets(*ra).history[0];
  EXPECT_EQ(chip->cget("image").data(), tk::Value(gui::pocket_fade_frames(C["pocket_red"], 30).back()).data());
  EXPECT_EQ(color_of(chip), C["text"]);
  EXPECT_EQ(centre_panel().history_labels[0]->cget("fg_color").text(), C["pocket_red"]);
  // One number: no chip fade; 0 fills the strip cell with the green pocket.
  last_numbers() = {0};
  reactions().react_number();
  EXPECT_FALSE(running("hist-cmp"));
  EXPECT_TRUE(running("pop-cmp"));
  advance(400);
  EXPECT_EQ(centre_panel().history_labels[0]->cget("fg_color").text(), C["pocket_green"]);
  // No numbers: nothing at all.
  last_numbers().clear();
  reactions().react_number();
  EXPECT_EQ(KvaroAppTestAccess::motion(*ra)->active(), 0);
}

TEST_F(ReactionsTest, SettledBetCountsBothLabelsAndFlashesBothCards) {
  open_window();
  reactions().react_settled({StrategyKey::rirudi, false, -25.0, 15.0});
  EXPECT_TRUE(reactions().profit_counting());
  EXPECT_EQ(text_of(right_panel().profit_lbl), "Lucro: +R$ 40,00");
  EXPECT_EQ(color_of(right_panel().profit_lbl), C["success"]);
  EXPECT_EQ(fill_of(right_panel().bankroll_card), "#4a0a1c");
  EXPECT_EQ(KvaroAppTestAccess::compact_widgets(*ra).profit_box->cget("border_color").text(), "#ff0a44");
  advance(200);
  KvaroAppTestAccess::update_display(*ra);  // the regular refresh keeps off the counting label
  const std::string mid = text_of(right_panel().profit_lbl);
  EXPECT_NE(mid, "Lucro: +R$ 40,00");
  EXPECT_NE(mid, "Lucro: R$ 0,00");
  advance(401);
  EXPECT_FALSE(reactions().profit_counting());
  EXPECT_EQ(text_of(right_panel().profit_lbl), "Lucro: +R$ 15,00");
  EXPECT_EQ(text_of(KvaroAppTestAccess::compact_widgets(*ra).profit), "+R$ 15,00");
  EXPECT_EQ(fill_of(right_panel().bankroll_card), C["bg_light"]);
  EXPECT_EQ(right_panel().bankroll_card->cget("border_color").text(), C["bg_light"]);
  EXPECT_EQ(fill_of(KvaroAppTestAccess::compact_widgets(*ra).profit_box), C["bg_card"]);
  EXPECT_EQ(KvaroAppTestAccess::compact_widgets(*ra).profit_box->cget("border_color").text(), C["hairline"]);
  // Zero: neutral in the compact view, green in the expanded one; a win flashes green.
  reactions().react_settled({StrategyKey::divu, true, 0.0, 0.0});
  EXPECT_EQ(color_of(KvaroAppTestAccess::compact_widgets(*ra).profit), C["text"]);
  EXPECT_EQ(color_of(right_panel().profit_lbl), C["success"]);
  EXPECT_EQ(fill_of(right_panel().bankroll_card), "#12402a");
  advance(700);
  // A profit that is not a number changes nothing.
  reactions().react_settled({StrategyKey::divu, true, std::nan(""), 5.0});
  reactions().react_settled({StrategyKey::divu, true, 5.0, std::numeric_limits<double>::infinity()});
  EXPECT_EQ(KvaroAppTestAccess::motion(*ra)->active(), 0);
  EXPECT_EQ(text_of(right_panel().profit_lbl), "Lucro: R$ 0,00");
}

TEST_F(ReactionsTest, PillMovesBadgeStripeAndChipAndGuardsTheChip) {
  open_window();
  auto& card = centre_panel().strat_cards.at("divu");
  card.progress_lbl->configure("text", "2/5");
  const auto before = reactions().pill_snapshot("divu", card);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->badge_text, "AGUARDANDO");
  EXPECT_EQ(before->chip_state, (gui::ChipState{"", C["text3"], C["hairline"]}));
  card.status_badge->configure({{"text", "RASTR."}, {"text_color", C["divu"]}});
  reactions().react_pill("divu", card, *before);
  EXPECT_TRUE(running("pill-divu-badge"));
  EXPECT_FALSE(running("pill-divu-stripe"));  // the stripe keeps its colour
  EXPECT_EQ(color_of(card.status_badge), before->badge_color);
  auto [chip, status] = KvaroAppTestAccess::compact_widgets(*ra).chips.at("divu");
  EXPECT_EQ(text_of(status), "2/5");
  EXPECT_TRUE(reactions().pill_animating("divu"));
  EXPECT_FALSE(reactions().pill_animating("rirudi"));
  advance(379);
  EXPECT_TRUE(reactions().pill_animating("divu"));
  advance(2);
  EXPECT_FALSE(reactions().pill_animating("divu"));
  EXPECT_EQ(color_of(card.status_badge), C["divu"]);
  EXPECT_EQ(color_of(status), C["divu"]);
  EXPECT_EQ(chip->cget("border_color").text(), C["divu"]);
  // The original strategy's level reads short on the chip.
  auto& orig = centre_panel().strat_cards.at("original");
  orig.progress_lbl->configure("text", "Nível 1/2 agora");
  orig.status_badge->configure("text", "RECUP.");
  EXPECT_EQ(rx::chip_state(&orig, "original"), (gui::ChipState{"N1/2", C["warning"], C["warning"]}));
  orig.status_badge->configure("text", "SINAL!");
  orig.progress_lbl->configure("text", "");
  EXPECT_EQ(rx::chip_state(&orig, "original").text, "sinal");
}

TEST_F(ReactionsTest, PrewarmRunsOneJobPerTickAndStopsWhenClosing) {
  open_window();
  // The main screen's own chain: nine jobs, its compact view being built with it.
  ASSERT_TRUE(run_until([this] { return KvaroAppTestAccess::prewarm_jobs_run(*app) >= 9; }, 8000));
  settle(300);
  EXPECT_EQ(KvaroAppTestAccess::prewarm_jobs_run(*app), 9U);
  gui::clear_pocket_caches();
  KvaroAppTestAccess::prewarm_jobs_run(*app) = 0;
  EXPECT_EQ(KvaroAppTestAccess::prewarm_frames_with(*app, 10, 250), 9U);
  ASSERT_TRUE(run_until([this] { return KvaroAppTestAccess::prewarm_jobs_run(*app) >= 1; }));
  EXPECT_EQ(KvaroAppTestAccess::prewarm_jobs_run(*app), 1U);  // the next one waits its 250 ms
  ASSERT_TRUE(run_until([this] { return KvaroAppTestAccess::prewarm_jobs_run(*app) >= 3; }, 8000));
  ra->shared()->closing.store(true);
  settle(800);
  EXPECT_EQ(KvaroAppTestAccess::prewarm_jobs_run(*app), 3U);
  ra->shared()->closing.store(false);
  // Without the compact view's sizes there are six jobs, without either view three.
  KvaroAppTestAccess::compact_pop_sizes(*ra) = {0, 0};
  EXPECT_EQ(KvaroAppTestAccess::prewarm_frames_with(*app, 100000, 1), 6U);
  centre_panel().pop_exp_sizes = {0, 0};
  EXPECT_EQ(KvaroAppTestAccess::prewarm_frames_with(*app, 100000, 1), 3U);
}

TEST_F(ReactionsTest, GoalMomentFollowsItsTimeline) {
  open_window();
  auto& w = KvaroAppTestAccess::compact_widgets(*ra);
  last_numbers() = {1, 2, 3, 4};
  KvaroAppTestAccess::moment_show(*app, "goal", 1234.5);
  EXPECT_EQ(reactions().moment_active(), "goal");
  EXPECT_EQ(text_of(w.status), "apostas paradas");
  EXPECT_EQ(color_of(w.status), "#8a90a3");
  EXPECT_EQ(KvaroAppTestAccess::compact_dot_color(*ra), "#8a90a3");
  advance(690);
  EXPECT_EQ(w.moment->winfo_manager(), "");
  advance(20);
  EXPECT_DOUBLE_EQ(w.goal_bar->get(), 1.0);
  EXPECT_EQ(w.moment->winfo_manager(), "pack");
  EXPECT_EQ(text_of(w.moment_title), rx::spaced("META BATIDA"));
  EXPECT_EQ(text_of(w.moment_text), "Lucro de + R$ 1.234,50 na sessão. As apostas foram paradas.");
  advance(80);  // 790 ms: every LED is off and the strip was redrawn
  for (int i : {0, 3, 23}) EXPECT_EQ(led(i), rx::LED_OFF);
  EXPECT_FALSE(running("leds"));
  advance(400);
  EXPECT_EQ(KvaroAppTestAccess::motion(*ra)->active(), 0);
  EXPECT_EQ(fill_of(w.moment), "#12402a");
  EXPECT_EQ(w.moment->cget("border_color").text(), "#2bd96b");
  EXPECT_EQ(color_of(w.moment_title), "#2bd96b");
  EXPECT_EQ(pad_of(*w.moment), (tk::Pad{10, 0}));
  // The card stays until it is cleared.
  advance(5000);
  EXPECT_EQ(w.moment->winfo_manager(), "pack");
  w.moment_close->invoke();
  EXPECT_FALSE(reactions().moment_active());
  EXPECT_EQ(w.moment->winfo_manager(), "");
  EXPECT_EQ(led(0), C["brand"]);
  EXPECT_EQ(led(4), C["hairline"]);
}

TEST_F(ReactionsTest, StopMomentDimsTheBarAndAnEarlyClearShowsNoCard) {
  open_window();
  auto& w = KvaroAppTestAccess::compact_widgets(*ra);
  KvaroAppTestAccess::moment_show(*app, "stop", -30.0);
  advance(410);
  EXPECT_DOUBLE_EQ(w.goal_bar->get(), 0.25);
  EXPECT_EQ(w.goal_bar->cget("progress_color").text(), gui::lerp_color(C["success"], C["bg_dark"], 0.65));
  EXPECT_EQ(w.goal_bar->cget("fg_color").text(), gui::lerp_color(C["hairline"], C["bg_dark"], 0.65));
  ra->_moment_clear();
  EXPECT_EQ(w.goal_bar->cget("fg_color").text(), C["hairline"]);
  advance(2000);
  EXPECT_EQ(w.moment->winfo_manager(), "");
  // Reduced motion: everything at its end at once, with no wait for the card.
  reduced = true;
  KvaroAppTestAccess::moment_show(*app, "stop", -30.0);
  EXPECT_EQ(w.moment->winfo_manager(), "pack");
  EXPECT_EQ(text_of(w.moment_text),
            "Perda de \u2212 R$ 30,00 na sessão. As apostas foram paradas para proteger sua banca.");
  EXPECT_EQ(fill_of(w.moment), "#4a0a1c");
  EXPECT_EQ(led(0), rx::LED_OFF);
}

TEST_F(ReactionsTest, MissionEndMakesOneMomentPerMission) {
  open_window();
  ra->runner().set_mission_token(1);
  reactions().moment_mission_end("PROFIT_LOCK", 10.0);
  EXPECT_FALSE(reactions().moment_active());
  EXPECT_FALSE(KvaroAppTestAccess::moment_token(*app));
  reactions().moment_mission_end("STOP_WIN", 80.0);
  EXPECT_EQ(reactions().moment_active(), "goal");
  EXPECT_EQ(KvaroAppTestAccess::moment_token(*app), 1U);
  ra->_moment_clear();
  reactions().moment_mission_end("STOP_LOSS", -80.0);
  EXPECT_FALSE(reactions().moment_active());
  ra->runner().set_mission_token(2);
  reactions().moment_mission_end("stop_loss", -80.0);
  EXPECT_EQ(reactions().moment_active(), "stop");
}

TEST_F(ReactionsTest, SoundOptionStartsOffAndStoresItsTick) {
  open_window();
  ASSERT_TRUE(KvaroAppTestAccess::sound_check(*app));
  EXPECT_FALSE(KvaroAppTestAccess::sound_check(*app)->get());
  EXPECT_FALSE(KvaroAppTestAccess::moment_sound_on(*app));
  KvaroAppTestAccess::sound_check(*app)->toggle();
  EXPECT_TRUE(settings_file().load_user_poc_settings("ana")[rx::SOUND_PREF].get<bool>());
  EXPECT_TRUE(KvaroAppTestAccess::moment_sound_on(*app));
  // A file that cannot be read is kept; the warning says so and the box keeps its tick.
  const auto file = settings_file().settings_file("ana");
  std::ofstream(file, std::ios::trunc) << "[quebrado";
  KvaroAppTestAccess::sound_check(*app)->toggle();
  KvaroAppTestAccess::sound_check(*app)->toggle();
  EXPECT_TRUE(KvaroAppTestAccess::sound_check(*app)->get());
  EXPECT_GE(count_logged("não foi possível salvar a opção de som"), 2);
  EXPECT_FALSE(KvaroAppTestAccess::moment_sound_on(*app));
}

TEST_F(ReactionsTest, DemonstrationPlaysOnItsOwnAndKeepsRealNumbers) {
  open_window();
  last_numbers() = {5, 6};
  KvaroAppTestAccess::numbers_appended(*app) = 2;
  reactions().run_demo();
  ASSERT_TRUE(demo().active);
  EXPECT_EQ(demo().after.size(), 11U);
  EXPECT_EQ(demo().banner->winfo_manager(), "pack");
  EXPECT_EQ(text_of(demo().banner), "DEMONSTRAÇÃO · nada é apostado nem gravado");
  reactions().run_demo();  // a second click changes nothing
  EXPECT_EQ(demo().after.size(), 11U);
  KvaroAppTestAccess::demo_step(*app, "n0");
  KvaroAppTestAccess::demo_step(*app, "n1");
  EXPECT_EQ(last_numbers(), (std::vector<int>{5, 6, 19, 4}));
  ra->shared()->post(mission::NumberShown{33});  // a real number arrives meanwhile
  KvaroAppTestAccess::process_gui_queue(*ra);
  KvaroAppTestAccess::demo_step(*app, "n2");
  KvaroAppTestAccess::demo_step(*app, "n3");
  EXPECT_EQ(last_numbers(), (std::vector<int>{5, 6, 19, 4, 33, 0, 27}));
  KvaroAppTestAccess::demo_step(*app, "win");
  advance(700);
  EXPECT_EQ(text_of(right_panel().profit_lbl), "Lucro: +R$ 25,00");
  KvaroAppTestAccess::demo_step(*app, "loss");
  advance(700);
  EXPECT_EQ(text_of(right_panel().profit_lbl), "Lucro: R$ 0,00");
  KvaroAppTestAccess::demo_step(*app, "goal");
  EXPECT_EQ(reactions().moment_active(), "goal");
  KvaroAppTestAccess::demo_step(*app, "end");
  EXPECT_FALSE(demo().active);
  EXPECT_TRUE(demo().after.empty());
  EXPECT_EQ(last_numbers(), (std::vector<int>{5, 6, 33}));
  EXPECT_FALSE(reactions().moment_active());
  EXPECT_EQ(demo().banner->winfo_manager(), "");
  EXPECT_FALSE(KvaroAppTestAccess::moment_token(*app));  // the demonstration never takes a mission's moment
  KvaroAppTestAccess::demo_step(*app, "n0");             // a late timer does nothing
  EXPECT_EQ(last_numbers(), (std::vector<int>{5, 6, 33}));
}

TEST_F(ReactionsTest, DemonstrationStepsFollowTheirTimersAndEndByThemselves) {
  open_window();
  reduced = true;
  last_numbers() = {12};
  const auto t0 = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  reactions().run_demo();
  ASSERT_TRUE(run_until([&] { return last_numbers().size() == 2; }, 10000));
  EXPECT_GE(since(), 2000);
  EXPECT_EQ(last_numbers().back(), 19);
  ASSERT_TRUE(run_until([&] { return last_numbers().size() == 5; }, 10000));
  EXPECT_GE(since(), 5900);
  EXPECT_EQ(last_numbers(), (std::vector<int>{12, 19, 4, 0, 27}));
  ASSERT_TRUE(run_until([&] { return reactions().moment_active() == "goal"; }, 15000));
  EXPECT_GE(since(), 12200);
  ASSERT_TRUE(run_until([&] { return reactions().moment_active() == "stop"; }, 15000));
  EXPECT_GE(since(), 16400);
  ASSERT_TRUE(run_until([&] { return !demo().active; }, 15000));
  EXPECT_GE(since(), 20600);
  EXPECT_EQ(last_numbers(), (std::vector<int>{12}));
  EXPECT_FALSE(reactions().moment_active());
}

TEST_F(ReactionsTest, DemonstrationWithAFullListPutsBackWhatItPushedOut) {
  open_window();
  last_numbers().clear();
  for (int i = 0; i < 100; ++i) last_numbers().push_back(i % 37);
  KvaroAppTestAccess::numbers_appended(*app) = 250;
  const std::vector<int> before = last_numbers();
  reactions().run_demo();
  for (const char* s : {"n0", "n1"}) KvaroAppTestAccess::demo_step(*app, s);
  ra->shared()->post(mission::NumberShown{36});
  KvaroAppTestAccess::process_gui_queue(*ra);
  KvaroAppTestAccess::demo_step(*app, "n2");
  ASSERT_EQ(last_numbers().size(), 100U);
  KvaroAppTestAccess::demo_finish(*app);
  std::vector<int> expected(before.begin() + 1, before.end());
  expected.push_back(36);
  EXPECT_EQ(last_numbers(), expected);
}

TEST_F(ReactionsTest, DemonstrationRefusedOrEndedByAMission) {
  open_window();
  ra->shared()->is_running.store(true);
  reactions().run_demo();
  ra->shared()->is_running.store(false);
  EXPECT_FALSE(demo().active);
  EXPECT_NE(log_text().find("Ver animações: pare a missão antes da demonstração."), std::string::npos);
  last_numbers() = {8};
  reactions().run_demo();
  KvaroAppTestAccess::demo_step(*app, "n0");
  KvaroAppTestAccess::demo_step(*app, "goal");
  KvaroAppTestAccess::one_click_stage(*ra) = gui::one_click::OneClickStage::detect;  // a one-click start in the middle
  KvaroAppTestAccess::demo_step(*app, "stop");
  EXPECT_FALSE(demo().active);
  EXPECT_FALSE(reactions().moment_active());
  EXPECT_EQ(last_numbers(), (std::vector<int>{8}));
  KvaroAppTestAccess::one_click_stage(*ra).reset();
}

}  // namespace
}  // namespace reactions_window
}  // namespace kvaro::testing
