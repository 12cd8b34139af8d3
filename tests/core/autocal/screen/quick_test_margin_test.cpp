// The run's quick test before the template pass against the flat theme, the table
// only the template pass finds, on the real screen of the accuracy matrix: drawn at
// scales between the pass's factors (0.75, 0.85 and 1.15, where the shrunk template
// fits the table worst) at three places, the flat reference's shrunk score stays
// well above the floor under which a reference is ruled out, and the run still finds
// the table; with the other themes on the screen and no flat table it scores lower.
#include <opencv2/imgcodecs.hpp>

#include "autocal_screen_fixture.hpp"
#include "core/autocal/board_locator.hpp"
#include "core/autocal/fingerprint.hpp"

namespace kvaro::testing {
namespace {

TEST_F(AutocalScreen, TheQuickTestKeepsAFlatTableAtScalesBetweenThePassFactors) {
  const auto fp = load_fingerprint("flat", root / "todas");
  ASSERT_TRUE(fp);
  const cv::Mat reference = cv::imread(fp->reference_image_path(root / "todas").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(reference.empty());
  BoardLocator locator;
  double lowest_present = 1.0;
  for (const char* scale : {"0.75", "0.85", "1.15"}) {
    const auto [w0, h0] = kThemeSize.at("flat");
    const double f = std::stod(scale);
    for (const auto [column, row] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 2}}) {
      const std::string at = place(column, row, static_cast<int>(w0 * f), static_cast<int>(h0 * f));
      SCOPED_TRACE(std::string("flat x") + scale + " " + at);
      FixtureTable table({"-theme", "flat", "-scale", scale, "-geometry", at});
      ASSERT_TRUE(table.ready());
      ASSERT_TRUE(settle(table));
      const PreparedScreen screen(grab_fullscreen());
      const auto score = locator.coarse_template_score(screen, reference);
      ASSERT_TRUE(score);
      std::cerr << "flat x" << scale << " " << at << ": busca reduzida " << *score << "\n";
      lowest_present = std::min(lowest_present, *score);
      const auto found = locator.locate_by_template(screen, reference, true);
      ASSERT_TRUE(found);
      EXPECT_TRUE(found->confident()) << found->score;
    }
  }
  double highest_absent = -1.0;
  for (const std::string& theme : {std::string("classic"), std::string("royal")}) {
    FixtureTable table({"-theme", theme, "-scale", "1.0", "-geometry", place(1, 1, 700, 420)});
    ASSERT_TRUE(table.ready());
    ASSERT_TRUE(settle(table));
    const auto score = locator.coarse_template_score(PreparedScreen(grab_fullscreen()), reference);
    ASSERT_TRUE(score);
    std::cerr << "sem a mesa flat (" << theme << "): busca reduzida " << *score << "\n";
    highest_absent = std::max(highest_absent, *score);
  }
  std::cerr << "flat presente: mínimo " << lowest_present << "; ausente: máximo " << highest_absent << "\n";
  EXPECT_GE(lowest_present, kCoarseFloor + 0.3);  // measured: 0.98 and more
  EXPECT_LT(highest_absent, lowest_present);
}

}  // namespace
}  // namespace kvaro::testing
