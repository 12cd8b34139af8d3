// The board locator on synthetic screens: the ORB pass finds a textured table at
// any place and scale, the template pass a flat one; the thresholds, the inputs it
// accepts and the road without the image libraries.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "autocal_images.hpp"
#include "autocal_support.hpp"
#include "core/autocal/board_locator.hpp"

namespace kvaro {
namespace {

using autocaltest::flat_board;
using autocaltest::LogLines;
using autocaltest::screen_with;
using autocaltest::TempDir;
using autocaltest::textured_board;
namespace fs = std::filesystem;

// Where reference point (u, v) lands on a screen built by screen_with.
cv::Point2d expected(cv::Point at, double scale, double u, double v) { return {at.x + scale * u, at.y + scale * v}; }

void expect_maps_within_2px(const LocateResult& r, cv::Point at, double scale, const cv::Mat& board) {
  const double w = board.cols, h = board.rows;
  for (const auto& [u, v] : {std::pair{0.0, 0.0}, {w, 0.0}, {w, h}, {0.0, h}, {w / 2, h / 2}, {w / 3, h - 50}}) {
    const MappedPoint p = apply_homography_point(r.H, u, v);
    const cv::Point2d want = expected(at, scale, u, v);
    EXPECT_NEAR(p.x, want.x, 2.0) << "(" << u << "," << v << ") scale " << scale;
    EXPECT_NEAR(p.y, want.y, 2.0) << "(" << u << "," << v << ") scale " << scale;
  }
}

TEST(LocatorThresholds, RatioTestAndConfidence) {
  // Strictly below 0.75 of the second distance; a single neighbour is skipped.
  EXPECT_EQ(ratio_test({{10, 20}, {15, 20}, {14.9f, 20}, {5}, {}, {0, 0}, {0, 1}}),
            (std::vector<std::size_t>{0, 2, 6}));
  std::vector<std::vector<float>> twelve(12, {10.f, 40.f});
  EXPECT_GE(ratio_test(twelve).size(), static_cast<std::size_t>(MIN_GOOD_MATCHES));
  twelve[3] = {30.f, 40.f};
  EXPECT_LT(ratio_test(twelve).size(), static_cast<std::size_t>(MIN_GOOD_MATCHES));

  struct Case {
    int inliers, good;
    bool confident;
  };
  for (const auto& c : {Case{15, 50, true}, Case{14, 50, false}, Case{15, 51, false}, Case{40, 40, true}}) {
    LocateResult r;
    r.inliers = c.inliers;
    r.good_matches = c.good;
    r.score = static_cast<double>(c.inliers) / c.good;
    EXPECT_EQ(r.confident(), c.confident) << c.inliers << "/" << c.good;
  }
}

TEST(Locator, OrbFindsATexturedTableAtAnyPlaceAndScale) {
  const cv::Mat board = textured_board(640, 420, 7);
  BoardLocator locator;
  ASSERT_TRUE(locator.is_available());
  struct Case {
    cv::Point at;
    double scale;
  };
  for (const auto& c : {Case{{300, 200}, 1.0}, Case{{40, 500}, 0.8}, Case{{1000, 100}, 1.25}, Case{{700, 60}, 1.5}}) {
    const cv::Mat screen = screen_with(board, 1920, 1080, c.at, c.scale);
    LogLines log("Kvaro.BoardLocator");
    const auto r = locator.locate(screen, board);
    ASSERT_TRUE(r) << c.scale;
    EXPECT_EQ(r->method, "orb");
    EXPECT_TRUE(r->confident());
    EXPECT_EQ(r->screen_size, (PixelSize{1920, 1080}));
    EXPECT_EQ(r->reference_size, (PixelSize{640, 420}));
    EXPECT_EQ(log.count("ORB localize: inliers=", "INFO"), 1);
    EXPECT_EQ(log.count("Template localize"), 0) << "a confident ORB result skips the template pass";
    expect_maps_within_2px(*r, c.at, c.scale, board);
  }
}

TEST(Locator, PreparedScreenGivesTheSameResultsAsAFreshLocate) {
  const cv::Mat present = textured_board(600, 400, 11);
  const cv::Mat screen = screen_with(present, 1920, 1080, {500, 300}, 1.1);
  const PreparedScreen prepared(screen);
  BoardLocator locator;
  for (const cv::Mat& ref : {present, textured_board(600, 400, 99), flat_board(400, 260)}) {
    const auto fresh = locator.locate(screen, ref);
    const auto reused = locator.locate(prepared, ref);
    ASSERT_EQ(fresh.has_value(), reused.has_value());
    if (fresh) {
      EXPECT_EQ(*fresh, *reused);
    }
  }
}

// The patch refit places the table to within half a pixel where the matched mapping
// was several pixels off (moved, scaled, tilted), keeps the mapping when the table is
// not where it says, and refuses a reference with too few corners.
TEST(Locator, RefinementPlacesTheTableToAFractionOfAPixel) {
  const cv::Mat board = textured_board(640, 420, 7);
  cv::Mat board_grey, screen_grey;
  cv::cvtColor(board, board_grey, cv::COLOR_BGR2GRAY);
  const cv::Point at{412, 233};
  const double scale = 0.8;
  cv::cvtColor(screen_with(board, 1920, 1080, at, scale), screen_grey, cv::COLOR_BGR2GRAY);
  const Homography truth{scale, 0, static_cast<double>(at.x), 0, scale, static_cast<double>(at.y), 0, 0, 1};
  auto map = [](const Homography& H, double x, double y) {
    const double w = H[6] * x + H[7] * y + H[8];
    return cv::Point2d((H[0] * x + H[1] * y + H[2]) / w, (H[3] * x + H[4] * y + H[5]) / w);
  };
  for (const Homography& off :
       {Homography{scale, 0, at.x + 4.0, 0, scale, at.y - 3.0, 0, 0, 1},
        Homography{scale * 1.012, 0.004, at.x - 2.0, -0.003, scale * 0.99, at.y + 5.0, 0, 0, 1},
        Homography{scale, 0, at.x + 1.0, 0, scale, static_cast<double>(at.y), 2e-6, -3e-6, 1}}) {
    const auto refined = refine_homography(screen_grey, board_grey, off);
    ASSERT_TRUE(refined);
    for (const auto& [u, v] : {std::pair{0.0, 0.0}, {640.0, 0.0}, {640.0, 420.0}, {0.0, 420.0}, {320.0, 210.0}})
      EXPECT_LT(cv::norm(map(*refined, u, v) - map(truth, u, v)), 0.5) << u << "," << v;
  }
  // Mapped onto the bare desktop: nothing matches there.
  EXPECT_FALSE(refine_homography(screen_grey, board_grey, Homography{1, 0, 1000, 0, 1, 500, 0, 0, 1}));
  EXPECT_FALSE(refine_homography(screen_grey, cv::Mat(100, 100, CV_8UC1, cv::Scalar(40)), truth));
}

// The run's quick test rules out a textured table that is not on the screen without
// any full-size correlation, and finds one that is where the full pass does (the
// full-size correlation near the shrunk screen's best places: the same place and
// scale, the score to float rounding).
TEST(Locator, QuickTestRulesOutAnAbsentTableAndKeepsAPresentOne) {
  const cv::Mat flat = flat_board(400, 260);
  const cv::Mat screen = screen_with(flat, 1280, 720, {310, 230}, 1.25);
  const PreparedScreen prepared(screen);
  BoardLocator locator;
  {
    LogLines log("Kvaro.BoardLocator");
    const auto quick = locator.locate(prepared, flat, true);
    const auto full = locator.locate(prepared, flat);
    ASSERT_TRUE(quick && full);
    EXPECT_EQ(quick->H, full->H);
    EXPECT_EQ(quick->method, "template");
    EXPECT_EQ(quick->inliers, full->inliers);
    EXPECT_NEAR(quick->score, full->score, 1e-4);
    EXPECT_EQ(log.count("busca reduzida"), 0);
  }
  const cv::Mat absent = textured_board(600, 400, 99);
  const auto coarse = locator.coarse_template_score(prepared, absent);
  ASSERT_TRUE(coarse);
  EXPECT_LT(*coarse, kCoarseFloor);
  EXPECT_GT(*locator.coarse_template_score(prepared, flat), 0.9);
  LogLines log("Kvaro.BoardLocator");
  const auto r = locator.locate(prepared, absent, true);
  EXPECT_TRUE(!r || !r->confident());
  EXPECT_EQ(log.count("Template localize: busca reduzida score=", "DEBUG"), 1) << log.all();
  EXPECT_EQ(log.count("Template localize: score="), 0);
  EXPECT_FALSE(locator.locate_by_template(prepared, absent, true));
  // A reference too small to be judged shrunk is left to the full pass.
  EXPECT_FALSE(locator.coarse_template_score(prepared, cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3))));
}

// A flat table between the template pass's factors (where the shrunk template fits it
// worst) keeps a shrunk score far above the floor, so the quick test never rules it
// out, and the run finds it (measured: 0.97 and more; a flat reference absent from
// this desktop scores 0.46 to 0.58).
TEST(Locator, TheQuickTestKeepsAFlatTableBetweenThePassFactors) {
  BoardLocator locator;
  for (const cv::Size size : {cv::Size(400, 260), cv::Size(300, 200), cv::Size(560, 360)}) {
    const cv::Mat flat = flat_board(size.width, size.height);
    for (const double scale : {0.75, 0.85, 1.15}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " x" + std::to_string(scale));
      const PreparedScreen prepared(screen_with(flat, 1280, 720, {310, 230}, scale));
      const auto score = locator.coarse_template_score(prepared, flat);
      ASSERT_TRUE(score);
      EXPECT_GE(*score, kCoarseFloor + 0.3);
      const auto found = locator.locate_by_template(prepared, flat, true);
      ASSERT_TRUE(found);
      EXPECT_TRUE(found->confident());
    }
  }
}

TEST(Locator, TemplatePassFindsAFlatTable) {
  const cv::Mat board = flat_board(400, 260);
  const cv::Point at{610, 330};
  const cv::Mat screen = screen_with(board, 1920, 1080, at, 1.25);
  BoardLocator locator;
  LogLines log("Kvaro.BoardLocator");
  const auto r = locator.locate(screen, board);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "template");
  EXPECT_TRUE(r->confident());
  EXPECT_EQ(r->inliers, MIN_INLIERS);
  EXPECT_EQ(r->H, (Homography{1.25, 0, 610, 0, 1.25, 330, 0, 0, 1}));
  EXPECT_EQ(log.count(" scale=1.25 offset=(610,330)", "INFO"), 1) << log.all();
  EXPECT_TRUE(template_area_looks_like_reference(PreparedScreen(screen), board, *r));

  // A locator whose min_inliers is under 15 never makes a template result confident.
  BoardLocator low(10);
  const auto weak = low.locate(screen, board);
  ASSERT_TRUE(weak);
  EXPECT_FALSE(weak->confident());
  EXPECT_EQ(weak->inliers, 10);
}

TEST(Locator, TemplateScalesSkipTooSmallAndTooLargeTemplates) {
  BoardLocator locator;
  const cv::Mat screen = screen_with(cv::Mat(), 400, 300, {}, 1);
  {
    // 39 wide: 0.5 gives 19 (skipped), matching starts at 0.6 (23 wide).
    LogLines log("Kvaro.BoardLocator");
    const auto r =
        locator._template_fallback(screen, cv::Mat(200, 39, CV_8UC3, cv::Scalar(1, 2, 3)), {39, 200}, {400, 300});
    ASSERT_TRUE(r);
    EXPECT_GE(r->H[0], 0.6);
    EXPECT_EQ(r->good_matches, MIN_INLIERS);
  }
  {
    LogLines log("Kvaro.BoardLocator");
    EXPECT_FALSE(locator._template_fallback(screen, cv::Mat(700, 900, CV_8UC3), {900, 700}, {400, 300}));
    EXPECT_TRUE(log.lines().empty());
  }
  {
    LogLines log("Kvaro.BoardLocator");
    EXPECT_FALSE(
        locator._template_fallback(cv::Mat(300, 400, CV_8UC1), cv::Mat(50, 50, CV_8UC3), {50, 50}, {400, 300}));
    EXPECT_EQ(log.count("Falha no template fallback: ", "WARNING"), 1);
  }
}

TEST(Locator, FlatReferenceDoesNotLookLikeAFlatWallpaper) {
  const cv::Mat board = flat_board(400, 260);
  const cv::Mat wallpaper(1080, 1920, CV_8UC3, cv::Scalar(90, 150, 70));
  const PreparedScreen prepared(wallpaper);
  LocateResult fake;
  fake.H = {1, 0, 100, 0, 1, 100, 0, 0, 1};
  fake.reference_size = {400, 260};
  fake.method = "template";
  EXPECT_FALSE(template_area_looks_like_reference(prepared, board, fake));
  fake.H = {1, 0, 1800, 0, 1, 100, 0, 0, 1};  // beyond the right edge
  EXPECT_FALSE(template_area_looks_like_reference(prepared, board, fake));
}

TEST(Locator, InputsAndTheirConversions) {
  BoardLocator locator;
  const cv::Mat grey(10, 12, CV_8UC1, cv::Scalar(7));
  EXPECT_EQ(locator._to_bgr(grey).data, grey.data);
  EXPECT_TRUE(locator._to_bgr(std::monostate{}).empty());

  LibraryImage rgba{.width = 2, .height = 1, .channels = 4, .pixels = {10, 20, 30, 255, 1, 2, 3, 0}};
  const cv::Mat bgr = locator._to_bgr(rgba);
  ASSERT_EQ(bgr.type(), CV_8UC3);
  EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));
  EXPECT_EQ(bgr.at<cv::Vec3b>(0, 1), cv::Vec3b(3, 2, 1));
  const cv::Mat expanded = locator._to_bgr(LibraryImage{.width = 1, .height = 1, .channels = 1, .pixels = {9}});
  EXPECT_EQ(expanded.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));
  LogLines log("Kvaro.BoardLocator");
  EXPECT_TRUE(locator._to_bgr(LibraryImage{.width = 1, .height = 1, .channels = 2, .pixels = {9, 9}}).empty());
  EXPECT_TRUE(log.lines().empty());

  TempDir dir;
  autocaltest::write_text(dir / "nota.txt", "não é imagem");
  const cv::Mat board = textured_board(300, 200, 3);
  cv::imwrite((dir / "mesa.png").string(), board);
  EXPECT_EQ(cv::norm(locator._to_bgr(dir / "mesa.png"), board, cv::NORM_INF), 0);
  for (const char* bad : {"nota.txt", "ausente.png"}) {
    EXPECT_TRUE(locator._to_bgr(dir / bad).empty());
    EXPECT_EQ(log.count(std::string("Não foi possível ler imagem: ") + (dir / bad).string(), "WARNING"), 1);
  }
  // Both conversions run, the screen's first, before either is tested.
  const auto lines_before = log.lines().size();
  EXPECT_FALSE(locator.locate(dir / "ausente.png", dir / "nota.txt"));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), lines_before + 2);
  EXPECT_NE(lines[lines_before].find("ausente.png"), std::string::npos);
  EXPECT_FALSE(locator.locate(std::monostate{}, board));

  // A grey or an empty screen array is refused by both passes' grey conversion.
  for (const cv::Mat& screen : {cv::Mat(300, 400, CV_8UC1, cv::Scalar(3)), cv::Mat()}) {
    const auto orb_failures = log.count("Falha no ORB homography: ", "WARNING");
    const auto template_failures = log.count("Falha no template fallback: ", "WARNING");
    EXPECT_FALSE(locator.locate(screen, board));
    EXPECT_EQ(log.count("Falha no ORB homography: ", "WARNING"), orb_failures + 1);
    EXPECT_EQ(log.count("Falha no template fallback: ", "WARNING"), template_failures + 1);
  }
}

TEST(Locator, FeaturelessReferenceLeavesTheDecisionToTheTemplatePass) {
  BoardLocator locator;
  const cv::Mat plain(100, 100, CV_8UC3, cv::Scalar(40, 40, 40));
  const cv::Mat screen = screen_with(textured_board(500, 300, 5), 1280, 720, {100, 100}, 1.0);
  LogLines log("Kvaro.BoardLocator");
  EXPECT_FALSE(locator._orb_homography(screen, plain, {100, 100}, {1280, 720}));
  EXPECT_TRUE(log.lines().empty()) << log.all();
  const auto r = locator.locate(screen, plain);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "template");
}

TEST(Locator, WithoutTheImageLibrariesNothingIsLocated) {
  int checks = 0;
  BoardLocator locator(MIN_INLIERS, [&]() -> std::optional<std::string> {
    ++checks;
    return "No module named 'cv2'";
  });
  LogLines log("Kvaro.BoardLocator");
  EXPECT_FALSE(locator.is_available());
  EXPECT_FALSE(locator.locate(textured_board(300, 200, 1), textured_board(300, 200, 1)));
  EXPECT_EQ(log.count("cv2/numpy indisponível — localizador desabilitado: No module named 'cv2'", "INFO"), 2);

  // Once the libraries load, they are not tried again.
  bool present = false;
  BoardLocator later(MIN_INLIERS, [&]() -> std::optional<std::string> {
    ++checks;
    if (present) return std::nullopt;
    return "ausente";
  });
  EXPECT_FALSE(later.is_available());
  present = true;
  const int before = checks;
  EXPECT_TRUE(later.is_available());
  EXPECT_TRUE(later.is_available());
  EXPECT_EQ(checks, before + 1);
}

}  // namespace
}  // namespace kvaro
