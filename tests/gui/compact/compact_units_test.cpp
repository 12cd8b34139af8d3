// The compact view's pure rules: window geometry, placement plan, move rule, LED
// geometry and colours, guide step number, status marker, stop label, path matching.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gui/app/theme.hpp"
#include "gui/compact/compact_view.hpp"
#include "gui/compact/window_placement.hpp"

namespace kvaro::gui {
namespace {

TEST(CompactGeometry, WindowGeometryTable) {
  struct Row {
    int w, h;
    WindowGeometry compact, expanded;
  };
  const Row rows[] = {
      {1920, 1080, {400, 700, 1504, 170, 380, 480}, {1040, 650, 440, 195, 820, 520}},
      {1366, 768, {400, 658, 950, 35, 380, 480}, {1040, 648, 163, 40, 820, 520}},
      {1280, 720, {400, 610, 864, 35, 380, 480}, {1040, 600, 120, 40, 820, 520}},
      {800, 500, {400, 480, 384, 0, 380, 480}, {800, 500, 0, 0, 800, 500}},
      {360, 400, {360, 400, 0, 0, 360, 400}, {360, 400, 0, 0, 360, 400}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    EXPECT_EQ(window_geometry("compact", r.w, r.h), r.compact);
    EXPECT_EQ(window_geometry("expanded", r.w, r.h), r.expanded);
    EXPECT_EQ(window_geometry("anything", r.w, r.h), r.expanded);
  }
  // Scale 1.25 on a 1920 x 1080 screen is 1536 x 864 logical: the compact text's
  // position is 1120 x 1.25 = 1400 and 62.5 x ... rounded half to even.
  const WindowGeometry g = window_geometry("compact", 1536, 864);
  EXPECT_EQ(round_half_even(g.x * 1.25), 1400);
  EXPECT_EQ(round_half_even(g.y * 1.25), 78);
}

TEST(CompactGeometry, RoundingHalvesGoToEven) {
  EXPECT_EQ(round_half_even(8 * 1.0625), 8);  // 8.5
  EXPECT_EQ(round_half_even(32 * 1.0625), 34);
  EXPECT_EQ(round_half_even(400 * 1.25), 500);
  EXPECT_EQ(round_half_even(26 * 1.25), 32);  // 32.5
  EXPECT_EQ(round_half_even(26 * 1.75), 46);  // 45.5
  EXPECT_EQ(round_half_even(77.5), 78);
}

TEST(CompactPlacement, PlanTable) {
  const ScreenRect work{0, 0, 1920, 1040};
  struct Row {
    ScreenRect table;
    int outer;
    bool maximized, allow;
    Placement want;
  };
  const Row rows[] = {
      {{0, 0, 1280, 1040}, 1040, false, true, {1288, 0, 1040, "direita", std::nullopt}},
      {{1000, 0, 1512, 1040}, 1040, false, true, {1520, 0, 1040, "direita", std::nullopt}},
      {{640, 0, 1920, 1040}, 1040, false, true, {232, 0, 1040, "esquerda", std::nullopt}},
      {{408, 0, 1600, 1040}, 1040, false, true, {0, 0, 1040, "esquerda", std::nullopt}},
      {{300, 100, 1600, 900}, 800, false, true, {1308, 100, 800, "direita (mesa movida)", 0}},
      {{300, 100, 1600, 900}, 800, false, false, {1520, 100, 800, "sobre a mesa", std::nullopt}},
      {{0, 0, 1280, 1040}, 1040, true, true, {1520, 0, 1040, "sobre a mesa", std::nullopt}},
      {{0, 0, 1280, 1040}, 1200, false, true, {1288, 0, 1040, "direita", std::nullopt}},
      {{0, -20, 1280, 700}, 720, false, true, {1288, 0, 720, "direita", std::nullopt}},
      {{0, 500, 1280, 1200}, 700, false, true, {1288, 340, 700, "direita", std::nullopt}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want.side + " " + std::to_string(r.table.left));
    EXPECT_EQ(plan_placement(r.table, work, 400, r.outer, 8, r.maximized, r.allow), r.want);
  }
  // A work area of no height gives a height of 1.
  EXPECT_EQ(plan_placement({0, 0, 500, 500}, {0, 0, 1920, 0}, 400, 800, 8).outer_height, 1);
}

TEST(CompactPlacement, TableMovesOnlyWithoutPendingAttempt) {
  EXPECT_TRUE(may_move_table(std::nullopt));
  for (const char* s : {"", "confirmed", "settled"})
    EXPECT_TRUE(may_move_table(journal::attempt_state_from_text(s))) << s;
  for (const char* s : {"admitted", "click_started", "click_completed", "clicks_completed", "uncertain"})
    EXPECT_FALSE(may_move_table(journal::attempt_state_from_text(s))) << s;
}

TEST(CompactPlacement, ExecutablesCompareAsResolvedFiles) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kvaro-exe-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "lib");
  { std::ofstream(dir / "lib" / "chromium") << "x"; }
  fs::create_symlink(dir / "lib" / "chromium", dir / "chromium-link");
  EXPECT_TRUE(same_executable((dir / "chromium-link").string(), (dir / "lib" / "chromium").string()));
  EXPECT_TRUE(same_executable((dir / "lib" / ".." / "lib" / "chromium").string(), (dir / "lib/chromium").string()));
  // Letter case is part of a Linux file name.
  EXPECT_FALSE(same_executable((dir / "lib" / "Chromium").string(), (dir / "lib" / "chromium").string()));
  EXPECT_FALSE(same_executable("", (dir / "lib" / "chromium").string()));
  fs::remove_all(dir);
}

TEST(CompactPlacement, NoBrowserNamedFindsNothing) {
  EXPECT_FALSE(find_table_window(TableBrowser{}).has_value());
  EXPECT_FALSE(find_table_window(TableBrowser{.executable_path = std::string(), .pids = {}}).has_value());
}

TEST(CompactLeds, SegmentGeometryAndColours) {
  const auto s1 = led_segment(1, 300, 8);
  EXPECT_DOUBLE_EQ(s1[0], 12.625);
  EXPECT_DOUBLE_EQ(s1[2], 22.25);
  EXPECT_DOUBLE_EQ(s1[1], 1.0);
  EXPECT_DOUBLE_EQ(s1[3], 7.0);
  EXPECT_DOUBLE_EQ(led_segment(23, 300, 8)[2], 300.0);
  EXPECT_DOUBLE_EQ(led_segment(0, 72, 8)[2], 0.125);

  const auto five = led_colors_lit(5);
  ASSERT_EQ(five.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(five[i], theme::C[i < 5 ? "brand" : "hairline"]) << i;
  for (const auto& c : led_colors_lit(30)) EXPECT_EQ(c, theme::C["brand"]);
  for (const auto& c : led_colors_lit(0)) EXPECT_EQ(c, theme::C["hairline"]);
}

TEST(CompactTexts, GuideStepStatusAndStop) {
  EXPECT_EQ(guide_step_number({"✓ a", "✓ b", "▶ c", "  d"}), 3);
  EXPECT_EQ(guide_step_number({"✓ a", "✓ b", "✓ c"}), 3);
  EXPECT_EQ(guide_step_number({"  a", "  b"}), 1);
  EXPECT_EQ(guide_step_number({}), 1);

  EXPECT_EQ(strip_status_marker("● EM ESPERA"), "EM ESPERA");
  EXPECT_EQ(strip_status_marker("EM ESPERA"), "EM ESPERA");
  EXPECT_EQ(strip_status_marker("●EM"), "●EM");

  EXPECT_EQ(stop_label_text(10.0, 100.0), "Stop 10% · R$ 100,00");
  EXPECT_EQ(stop_label_text(0.125 * 100, 0.0), "Stop 12% · R$ 0,00");
  EXPECT_EQ(stop_label_text(0.135 * 100, 0.0), "Stop 14% · R$ 0,00");
  EXPECT_EQ(stop_label_text(0.0, 0.0), "Stop 0% · R$ 0,00");
}

}  // namespace
}  // namespace kvaro::gui
