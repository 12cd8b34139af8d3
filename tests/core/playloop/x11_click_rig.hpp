#pragma once
// The rig of the real-click tests: one private Xvfb with openbox for the test process,
// the fixture table logging each click, the table's calibration, and a desktop that
// can take the table out of the front after a given click.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "../../support/private_display.hpp"
#include "playloop_support.hpp"
#include "table/table_fixture.hpp"

namespace kvaro::clickrig {

using namespace std::chrono_literals;
using namespace playtest;
using test::PrivateDisplay;

inline constexpr const char* kTableTitle = "Mesa de Teste";

// The calibration of the fixture table, read from its layout.
inline CalibrationConfig fixture_calibration(const testing::FixtureTable& table) {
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
// Each test file registers it once:
//   ::testing::AddGlobalTestEnvironment(new clickrig::DeskEnvironment);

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

inline std::vector<std::string> areas(const std::vector<testing::TableClick>& clicks) {
  std::vector<std::string> out;
  for (const auto& c : clicks) out.push_back(c.area);
  return out;
}

}  // namespace kvaro::clickrig
