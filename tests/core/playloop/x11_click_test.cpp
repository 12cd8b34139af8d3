// Real clicks: XTest under a private Xvfb into the fixture table, which logs each click's
// area, order and time. The chip-then-targets sequence of every strategy, the pacing,
// the fail-safe corner, and the casino window lost in the middle of a bet.
#include <gtest/gtest.h>

#include <X11/Xlib.h>  // after gtest: Xlib's macros break its headers

#include <algorithm>
#include <fstream>
#include <thread>

#include "../../support/private_display.hpp"
#include "playloop_support.hpp"
#include "table/table_fixture.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
using namespace playtest;
using test::PrivateDisplay;

constexpr const char* kTableTitle = "Mesa de Teste";

// The calibration of the fixture table, read from its layout.
CalibrationConfig fixture_calibration(const testing::FixtureTable& table) {
  CalibrationConfig c;
  const auto& pts = table.points();
  const auto at = [&](const std::string& name, const std::string& label) {
    const auto& p = pts.at(name);
    return ClickPosition{p.x, p.y, label};
  };
  for (const std::string& d : {"0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"})
    c.chips.set(d, at("chip:" + d, "ficha_" + d));
  c.red_position = at("red", "vermelho");
  c.black_position = at("black", "preto");
  c.low_position = at("low", "baixo_1_18");
  c.high_position = at("high", "alto_19_36");
  c.even_position = at("even", "par");
  c.odd_position = at("odd", "impar");
  for (const char* k : {"4-9", "10-15", "16-21", "22-27", "28-33"})
    c.double_streets.set(k, at(std::string("street:") + k, k));
  for (const char* k : {"1-12", "13-24", "25-36"}) c.dozens.set(k, at(std::string("dozen:") + k, k));
  for (const char* k : {"col_1", "col_2", "col_3"}) c.columns.set(k, at(std::string("column:") + k, k));
  c.clear_bet = at("clear", "limpar");
  c.confirm_bet = at("confirm", "confirmar");
  c.target_window_title = kTableTitle;
  return c;
}

// The real desktop; after `change_title_after` clicks it has the fixture table retitle
// itself, so the real foreground-window query sees another window in front.
class TitleChangingPlatform : public Platform {
 public:
  TitleChangingPlatform(Platform& real, testing::FixtureTable& table) : real_(real), table_(table) {}
  std::optional<ScreenSize> screen_size() override { return real_.screen_size(); }
  std::string foreground_window_title() override { return real_.foreground_window_title(); }
  ForegroundWindow foreground_window() override { return real_.foreground_window(); }
  RgbImage grab_rect(int l, int t, int r, int b) override { return real_.grab_rect(l, t, r, b); }
  void open_path(const std::filesystem::path& p) override { real_.open_path(p); }
  std::optional<PointerPoint> pointer_position() override { return real_.pointer_position(); }
  void click_at(int x, int y) override {
    sent.push_back(loop_seconds());
    real_.click_at(x, y);
    if (++clicks_ == change_title_after) {
      // Wait until the click reached the table before it goes away.
      std::this_thread::sleep_for(100ms);
      table_.command("title Editor de Texto");
    }
  }
  int change_title_after = -1;
  std::vector<double> sent;  // when each click was sent

 private:
  Platform& real_;
  testing::FixtureTable& table_;
  int clicks_ = 0;
};

// One private server with its window manager for the whole test process: the X
// connections the program keeps stay valid from one test to the next.
class DeskEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { desk.reset(); }
  static bool ready() {
    if (!desk) {
      desk = std::make_unique<PrivateDisplay>();
      up = desk->ok() && desk->start_wm();
    }
    return up;
  }
  static inline std::unique_ptr<PrivateDisplay> desk;
  static inline bool up = false;
};
[[maybe_unused]] ::testing::Environment* const kDeskEnvironment =
    ::testing::AddGlobalTestEnvironment(new DeskEnvironment);

struct ClickRig {
  std::filesystem::path dir = screentest::temp_dir("clicks");
  std::string log = (dir / "clicks.log").string();
  std::unique_ptr<testing::FixtureTable> table;
  std::unique_ptr<TitleChangingPlatform> desktop;
  std::unique_ptr<ScreenRig> screen;
  std::unique_ptr<AutoPlayer> player;

  bool start() {
    if (!DeskEnvironment::ready()) return false;
    table = std::make_unique<testing::FixtureTable>(std::vector<std::string>{"-clicks", log, "-geometry", "+60+40"});
    if (!table->ready()) return false;
    // The table must be the window in front before any bet.
    for (int i = 0; i < 250 && platform().foreground_window().title != kTableTitle; ++i) ::usleep(20000);
    desktop = std::make_unique<TitleChangingPlatform>(platform(), *table);
    screen = std::make_unique<ScreenRig>(*desktop);
    screen->capture->set_config(fixture_calibration(*table));
    player = std::make_unique<AutoPlayer>(*screen->capture, player_options(*desktop, screen->dir));
    return platform().foreground_window().title == kTableTitle;
  }
  ~ClickRig() {
    player.reset();
    screen.reset();
    table.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The clicks the table logged, once `n` have arrived (or after 3 s).
  std::vector<testing::TableClick> clicks(std::size_t n) {
    std::vector<testing::TableClick> got;
    for (int i = 0; i < 150; ++i) {
      got = testing::FixtureTable::read_clicks(log);
      if (got.size() >= n) break;
      std::this_thread::sleep_for(20ms);
    }
    return got;
  }
  void clear_log() { std::ofstream(log, std::ios::trunc); }
};

std::vector<std::string> areas(const std::vector<testing::TableClick>& clicks) {
  std::vector<std::string> out;
  for (const auto& c : clicks) out.push_back(c.area);
  return out;
}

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

}  // namespace
}  // namespace kvaro
