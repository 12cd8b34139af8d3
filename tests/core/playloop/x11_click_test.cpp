// Real clicks: XTest under a private Xvfb into the fixture table, which logs each click's
// area, order and time. The chip-then-targets sequence of every strategy, the pacing,
// the fail-safe corner, and the casino window lost in the middle of a bet.
#include <gtest/gtest.h>

#include <X11/Xlib.h>  // after gtest: Xlib's macros break its headers

#include <algorithm>
#include <fstream>
#include <thread>

#include "x11_click_rig.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
using namespace playtest;
using namespace clickrig;

[[maybe_unused]] ::testing::Environment* const kDeskEnvironment =
    ::testing::AddGlobalTestEnvironment(new DeskEnvironment);

TEST(PlayLoopClicks, ChipThenTargetsForEveryStrategy) {
  ClickRig rig;
  if (!rig.start()) GTEST_SKIP() << "no private X server with a window manager";
  AutoPlayer& p = *rig.player;
  struct Case {
    const char* what;
    std::string base_chip;
    std::function<PlacementOutcome()> place;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"divu black 10", "5", [&] { return p.place_divu_bet("black", 10); }, {"clear", "chip:5", "black", "black"}},
      {"rirudi low 5", "5", [&] { return p.place_rirudi_bet("low", 5); }, {"clear", "chip:5", "low"}},
      {"reraza odd 2.5", "2.5", [&] { return p.place_reraza_bet("odd", 2.5); }, {"clear", "chip:2.5", "odd"}},
      {"ardelo 1 and 3",
       "5",
       [&] {
         return p.place_ardelo_bet({1, 3}, 5, 10);
       },
       {"clear", "chip:5", "dozen:1-12", "dozen:25-36"}},
      {"rerive column 2 at 10",
       "5",
       [&] { return p.place_rerive_bet({2}, 10, 10); },
       {"clear", "chip:5", "column:col_2", "column:col_2"}},
      {"original level 0",
       "5",
       [&] { return p.place_original_bet(0, 25); },
       {"clear", "chip:5", "street:4-9", "street:10-15", "street:16-21", "street:22-27", "street:28-33"}},
      {"greedy 25 on two dozens",
       "",
       [&] {
         return p.place_ardelo_bet({1, 2}, 25, 50);
       },
       {"clear", "chip:20", "dozen:1-12", "dozen:13-24", "chip:5", "dozen:1-12", "dozen:13-24"}},
  };
  for (const auto& c : cases) {
    rig.clear_log();
    rig.screen->capture->update_config([&](CalibrationConfig& cfg) { cfg.bet_chip = c.base_chip; });
    EXPECT_EQ(c.place(), PlacementOutcome::placed) << c.what;
    const auto got = rig.clicks(c.expected.size());
    EXPECT_EQ(areas(got), c.expected) << c.what;
    if (std::string(c.what) == "greedy 25 on two dozens") {
      // Sent 0.12 s after the clear click, 0.1 s after each chip, 0.03 s after each
      // target, with no pause of the mouse layer's own.
      const auto& sent = rig.desktop->sent;
      ASSERT_GE(sent.size(), 7u);
      const std::vector<double> gap{0.12, 0.1, 0.03, 0.03, 0.1, 0.03};
      const std::size_t first = sent.size() - 7;
      // A pause of the mouse layer's own would lengthen every gap alike; a busy
      // machine lengthens some of them. So the shortest overshoot must stay small.
      double least_over = 1e9;
      for (std::size_t i = 0; i < gap.size(); ++i) {
        const double d = sent[first + i + 1] - sent[first + i];
        EXPECT_GE(d, gap[i]) << c.what << " click " << i + 1;
        least_over = std::min(least_over, d - gap[i]);
      }
      EXPECT_LT(least_over, 0.05) << c.what;
    }
  }
}

TEST(PlayLoopClicks, PointerInACornerRefusesTheBetBeforeAnyClick) {
  ClickRig rig;
  if (!rig.start()) GTEST_SKIP() << "no private X server with a window manager";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 0, 0);
  XSync(d, False);
  XCloseDisplay(d);
  ScopedLogCapture log;
  rig.clear_log();
  EXPECT_EQ(rig.player->place_divu_bet("red", 5), PlacementOutcome::refused);
  EXPECT_TRUE(log.cap->has("ERROR", "Erro aposta Divu: Fail-safe acionado: ponteiro do mouse no canto da tela (0, 0)"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(rig.clicks(0).empty());
  // Away from the corner the same bet goes out.
  d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 400, 400);
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_EQ(rig.player->place_divu_bet("red", 5), PlacementOutcome::placed);
  EXPECT_EQ(areas(rig.clicks(3)), (std::vector<std::string>{"clear", "chip:5", "red"}));
}

TEST(PlayLoopClicks, CasinoWindowLostOnTheThirdClickStopsTheBet) {
  ClickRig rig;
  if (!rig.start()) GTEST_SKIP() << "no private X server with a window manager";
  ScopedLogCapture log;
  rig.clear_log();
  rig.desktop->change_title_after = 3;  // clear, chip, first street
  EXPECT_EQ(rig.player->place_original_bet(0, 25), PlacementOutcome::partial);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(areas(rig.clicks(3)), (std::vector<std::string>{"clear", "chip:5", "street:4-9"}));
  EXPECT_TRUE(log.cap->has("ERROR", "Erro aposta Original: Janela perdeu foco durante operação"));
  EXPECT_TRUE(rig.screen->capture->safety_mode_active());
}

TEST(PlayLoopClicks, RetryWrapperRetriesARefusalButNeverAPartialBet) {
  ClickRig rig;
  if (!rig.start()) GTEST_SKIP() << "no private X server with a window manager";
  AutoPlayer& p = *rig.player;
  ScopedLogCapture log;
  // Window lost on the third click: chips are on the table, so no second attempt.
  rig.clear_log();
  rig.desktop->change_title_after = 3;
  int calls = 0;
  EXPECT_EQ(p.safe_bet_execute([&] {
    ++calls;
    return p.place_original_bet(0, 25);
  }),
            PlacementOutcome::partial);
  EXPECT_EQ(calls, 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(areas(rig.clicks(3)), (std::vector<std::string>{"clear", "chip:5", "street:4-9"}));
  EXPECT_FALSE(log.cap->has("WARNING", "retry em 200ms"));

  // Refused before any click (the casino window is not in front), then placed once
  // the window is back: one wait of 0.2 s between the attempts.
  rig.table->command("title " + std::string(kTableTitle));
  for (int i = 0; i < 250 && platform().foreground_window().title != kTableTitle; ++i) ::usleep(20000);
  rig.clear_log();
  rig.screen->capture->update_config([](CalibrationConfig& c) { c.target_window_title = "Outra Mesa"; });
  calls = 0;
  double first = 0, second = 0;
  EXPECT_EQ(p.safe_bet_execute([&] {
    if (++calls == 1) {
      first = loop_seconds();
      return p.place_divu_bet("red", 5);
    }
    second = loop_seconds();
    rig.screen->capture->update_config([](CalibrationConfig& c) { c.target_window_title = kTableTitle; });
    return p.place_divu_bet("red", 5);
  }),
            PlacementOutcome::placed);
  EXPECT_EQ(calls, 2);
  EXPECT_GE(second - first, AutoPlayer::kRetryWaitS);
  EXPECT_TRUE(log.cap->has("WARNING", "Tentativa 1 falhou, retry em 200ms..."));
  EXPECT_EQ(areas(rig.clicks(3)), (std::vector<std::string>{"clear", "chip:5", "red"}));
}

}  // namespace
}  // namespace kvaro
