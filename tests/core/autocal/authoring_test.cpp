// Authoring a fingerprint from one's own screenshot and calibration, then finding that
// table again at another place and scale.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "autocal_images.hpp"
#include "autocal_support.hpp"
#include "core/autocal/authoring.hpp"
#include "core/autocal/auto_calibrator.hpp"
#include "core/autocal/fingerprint_checks.hpp"

namespace kvaro {
namespace {

using autocaltest::read_text;
using autocaltest::screen_with;
using autocaltest::TempDir;
using autocaltest::textured_board;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// A calibration made on a screen showing the board at (200, 100), scale 1.
ordered_json screen_calibration() {
  return {{"roi_result", {{"x", 240}, {"y", 130}, {"width", 60}, {"height", 40}, {"name", "resultado"}}},
          {"roi_result_previous", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}},
          {"chips", {{"5", {{"x", 300}, {"y", 460}, {"name", "ficha_5"}}}, {"50", {{"x", 0}, {"y", 0}}}}},
          {"dozens", {{"1-12", {{"x", 400}, {"y", 250}}}}},
          {"clear_bet", {{"x", 700}, {"y", 480}}},
          {"delay_after_result", 3.0}};
}

TEST(Authoring, MovesSetPointsIntoTheCropAndRefusesPointsOutsideIt) {
  const ordered_json moved = calibration_in_crop(screen_calibration(), {200, 100, 640, 420});
  EXPECT_EQ(moved["roi_result"]["x"], 40);
  EXPECT_EQ(moved["roi_result"]["y"], 30);
  EXPECT_EQ(moved["roi_result_previous"]["x"], 0) << "unset stays unset";
  EXPECT_EQ(moved["chips"]["5"], (ordered_json{{"x", 100}, {"y", 360}, {"name", "ficha_5"}}));
  EXPECT_EQ(moved["chips"]["50"], (ordered_json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(moved["clear_bet"]["x"], 500);

  for (const CropRect crop : {CropRect{200, 100, 400, 420}, CropRect{250, 100, 640, 420}, CropRect{300, 460, 100, 100}})
    EXPECT_THROW(calibration_in_crop(screen_calibration(), crop), std::invalid_argument)
        << crop.x << "," << crop.y << "," << crop.width;
}

// The calibration with every set point and region moved by (dx, dy).
ordered_json shifted(ordered_json c, int dx, int dy) {
  auto move = [&](ordered_json& p) {
    if (p["x"] == 0 && p["y"] == 0) return;
    p["x"] = p["x"].get<int>() + dx;
    p["y"] = p["y"].get<int>() + dy;
  };
  for (const char* key : {"roi_result", "roi_result_previous", "clear_bet"}) move(c[key]);
  for (const char* table : {"chips", "dozens"})
    for (auto& [k, p] : c[table].items()) move(p);
  return c;
}

// A fingerprint is written only when its points lie on its own picture and the run's
// locator finds that picture on the screenshot where the points say; otherwise
// nothing at all is written.
TEST(Authoring, RefusesAFingerprintOffItsPictureOrItsBoardAndWritesNothing) {
  const cv::Mat board = textured_board(640, 420, 31);
  const cv::Mat shot = screen_with(board, 1920, 1080, {200, 100}, 1.0);
  cv::Mat two_tables = shot.clone();
  board.copyTo(two_tables(cv::Rect(1000, 500, board.cols, board.rows)));
  ordered_json off_picture = screen_calibration();
  off_picture["chips"]["5"]["x"] = 200 + 640 + 30;
  struct Case {
    const char* what;
    const cv::Mat& screen;
    CropRect crop;
    ordered_json calibration;
    const char* said;
  };
  const Case cases[] = {
      {"a point 30 px off the picture", shot, {200, 100, 640, 420}, off_picture, "chips 5 em (870, 460) fica fora"},
      {"the crop of one of two like tables",
       two_tables,
       {1000, 500, 640, 420},
       shifted(screen_calibration(), 800, 400),
       "não fica onde os pontos da calibração dizem"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    try {
      author_fingerprint(c.screen, c.crop, c.calibration, "Mesa", "", "", dir.path());
      ADD_FAILURE() << c.what << ": written";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << c.what << ": " << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.what;
  }
}

// What a fingerprint's result region must show is what tables show: every committed
// capture of a result display holding a number, of every style and scale (shifted,
// blurred, compressed, under an overlay or highlighted), shows its number.
TEST(Authoring, EveryCommittedResultDisplayHoldingANumberShowsOne) {
  const fs::path sample = fs::path(KVARO_SOURCE_DIR) / "tests/fixtures/screen/recognition_sample";
  std::ifstream manifest(sample / "manifest.csv");
  std::string line;
  std::getline(manifest, line);
  int read = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string file, column;
    std::getline(fields, file, ',');
    for (int i = 0; i < 5; ++i) std::getline(fields, column, ',');
    if (std::stoi(column) < 0) continue;  // a placeholder or an empty face
    const cv::Mat capture = cv::imread((sample / file).string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(capture.empty()) << file;
    const ResultDisplayReading r = read_result_display(capture, cv::Rect(0, 0, capture.cols, capture.rows));
    EXPECT_TRUE(r.shows_number) << file << ": " << r.why;
    ++read;
  }
  EXPECT_GT(read, 1000);
}

TEST(Authoring, AuthoredFingerprintCalibratesTheTableElsewhere) {
  TempDir dir;
  const cv::Mat board = textured_board(640, 420, 31);
  const cv::Mat shot = screen_with(board, 1920, 1080, {200, 100}, 1.0);
  EXPECT_THROW(author_fingerprint(shot, {1500, 900, 640, 420}, screen_calibration(), "x", "", "", dir.path()),
               std::invalid_argument);
  const fs::path json = author_fingerprint(shot, {200, 100, 640, 420}, screen_calibration(), "Minha Mesa", "Cassino",
                                           "teste", dir.path());
  EXPECT_EQ(json, dir.path() / "MinhaMesa.json");
  const cv::Mat reference = cv::imread((dir.path() / "MinhaMesa.png").string());
  EXPECT_EQ(cv::norm(reference, board, cv::NORM_INF), 0);
  const auto fp = load_fingerprint("MinhaMesa", dir.path());
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->reference_size, ordered_json::array({640, 420}));
  EXPECT_EQ(fp->description, "teste");
  EXPECT_EQ(fp->chips, (ordered_json{{"5", {{"x", 100}, {"y", 360}}}}));

  const cv::Point at{900, 500};
  const double scale = 1.2;
  AutoCalibrator cal(nullptr,
                     {.fingerprints_dir = dir.path(), .calibration_file = dir.path() / "calibration.json", .grab = {}});
  const auto r = cal.run(false, {}, screen_with(board, 1920, 1080, at, scale));
  ASSERT_TRUE(r.success) << r.message;
  EXPECT_EQ(r.message, fmt::format("Mesa 'Cassino' localizada (orb, {} inliers)", r.inliers));
  const ordered_json& c = *r.calibration;
  EXPECT_NEAR(c["chips"]["5"]["x"].get<double>(), at.x + scale * 100, 2.0);
  EXPECT_NEAR(c["chips"]["5"]["y"].get<double>(), at.y + scale * 360, 2.0);
  EXPECT_NEAR(c["dozens"]["1-12"]["x"].get<double>(), at.x + scale * 200, 2.0);
  EXPECT_NEAR(c["clear_bet"]["y"].get<double>(), at.y + scale * 380, 2.0);
  EXPECT_NEAR(c["roi_result"]["width"].get<double>(), scale * 60, 2.0);
}

}  // namespace
}  // namespace kvaro
