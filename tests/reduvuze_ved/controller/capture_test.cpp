// The controller's image helpers, detector, metrics and stage timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "reduvuze_ved/controller/capture.hpp"
#include "reduvuze_ved/controller/detector.hpp"
#include "reduvuze_ved/controller/metrics.hpp"

namespace kvaro {
namespace {

using E = ROIBox::Element;
using Seq = std::optional<std::vector<E>>;

TEST(ROIBoxTest, FromTupleConvertsLikeTheConfigurationAndRefusesUnusableRegions) {
  struct Case {
    Seq in;
    std::optional<ROIBox> out;
  };
  const ROIBox box{10, 20, 300, 40};
  const std::vector<Case> cases = {
      {Seq{{E{std::int64_t{10}}, E{std::int64_t{20}}, E{std::int64_t{300}}, E{std::int64_t{40}}}}, box},
      {std::nullopt, std::nullopt},
      {Seq{std::vector<E>{}}, std::nullopt},
      {Seq{{E{std::int64_t{10}}, E{std::int64_t{20}}, E{std::int64_t{300}}}}, std::nullopt},
      {Seq{{E{std::int64_t{10}}, E{std::int64_t{20}}, E{std::string("abc")}, E{std::int64_t{40}}}}, std::nullopt},
      {Seq{{E{std::int64_t{10}}, E{std::int64_t{20}}, E{std::int64_t{0}}, E{std::int64_t{40}}}}, std::nullopt},
      {Seq{{E{std::int64_t{-1}}, E{std::int64_t{0}}, E{std::int64_t{5}}, E{std::int64_t{5}}}}, std::nullopt},
      {Seq{{E{10.9}, E{20.2}, E{300.7}, E{40.0}}}, box},
      {Seq{{E{std::string("10")}, E{std::string(" 20 ")}, E{std::string("+300")}, E{std::string("4_0")}}}, box},
      {Seq{{E{std::string("10.5")}, E{std::string("20")}, E{std::string("300")}, E{std::string("40")}}}, std::nullopt},
      {Seq{{E{std::int64_t{10}}, E{std::int64_t{20}}, E{std::int64_t{300}}, E{std::int64_t{40}}, E{std::int64_t{99}}}},
       box},
      {Seq{{E{-0.5}, E{std::int64_t{0}}, E{std::int64_t{5}}, E{std::int64_t{5}}}}, ROIBox{0, 0, 5, 5}},
      {Seq{{E{true}, E{false}, E{std::int64_t{5}}, E{std::int64_t{5}}}}, ROIBox{1, 0, 5, 5}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ROIBox::from_tuple(cases[i].in), cases[i].out) << i;
  EXPECT_EQ(box.as_tuple(), std::make_tuple(10, 20, 300, 40));
}

TEST(CropFrame, ClampsToTheFrameAndSharesPixels) {
  cv::Mat frame(100, 200, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat same = crop_frame(frame, std::nullopt);
  EXPECT_EQ(same.data, frame.data);
  struct Case {
    ROIBox box;
    int rows, cols, row0, col0;
  };
  for (const auto& c : std::vector<Case>{{{150, 80, 100, 50}, 20, 50, 80, 150},
                                         {{250, 10, 20, 20}, 20, 0, 10, 200},
                                         {{10, 120, 20, 20}, 0, 20, 100, 10},
                                         {{-10, 5, 30, 10}, 10, 20, 5, 0}}) {
    const cv::Mat crop = crop_frame(frame, c.box);
    if (c.rows == 0 || c.cols == 0) {
      EXPECT_TRUE(crop.empty());  // a window without rows or columns is an empty matrix here
      continue;
    }
    EXPECT_EQ(crop.rows, c.rows);
    EXPECT_EQ(crop.cols, c.cols);
    EXPECT_EQ(crop.channels(), 3);
    EXPECT_EQ(crop.data, frame.ptr(c.row0, c.col0));  // a window, no copy
  }
}

TEST(DecodePngBytes, ReadsPngAndJpegInRgbOrderAndRefusesNonImages) {
  cv::Mat bgra(4, 6, CV_8UC4, cv::Scalar(255, 0, 0, 128));  // blue, half transparent
  std::vector<std::uint8_t> png, jpg, grey;
  cv::imencode(".png", bgra, png);
  cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 255)), jpg);  // red
  cv::imencode(".png", cv::Mat(3, 5, CV_8UC1, cv::Scalar(77)), grey);
  cv::Mat a = decode_png_bytes(png);
  ASSERT_EQ(a.type(), CV_8UC3);
  EXPECT_EQ(a.rows, 4);
  EXPECT_EQ(a.cols, 6);
  EXPECT_EQ(a.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
  cv::Mat b = decode_png_bytes(jpg);
  EXPECT_GT(b.at<cv::Vec3b>(4, 4)[0], 240);
  EXPECT_LT(b.at<cv::Vec3b>(4, 4)[2], 20);
  cv::Mat g = decode_png_bytes(grey);
  EXPECT_EQ(g.at<cv::Vec3b>(1, 1), cv::Vec3b(77, 77, 77));
  const std::vector<std::uint8_t> junk = {'n', 'o', 't'};
  EXPECT_THROW(decode_png_bytes(junk), std::runtime_error);
  EXPECT_THROW(decode_png_bytes(std::span<const std::uint8_t>()), std::runtime_error);
  EXPECT_THROW(decode_png_bytes(std::span<const std::uint8_t>(png.data(), png.size() / 2)), std::runtime_error);
}

class FixedRecognizer : public TextRecognizer {
 public:
  explicit FixedRecognizer(nlohmann::json d) : d_(std::move(d)) {}
  nlohmann::json read(const cv::Mat&) override { return d_; }

 private:
  nlohmann::json d_;
};

struct EnvSwitch {
  explicit EnvSwitch(const char* v) {
    if (v)
      ::setenv("REDUVUZE_VED_ENABLE_OCR", v, 1);
    else
      ::unsetenv("REDUVUZE_VED_ENABLE_OCR");
  }
  ~EnvSwitch() { ::unsetenv("REDUVUZE_VED_ENABLE_OCR"); }
};

TEST(Detector, InertUnlessSwitchedOnAndUnavailableForGoodAfterAFailedLoad) {
  const cv::Mat frame(10, 10, CV_8UC3);
  for (const char* off : {static_cast<const char*>(nullptr), "", "false", "0", "enabled"}) {
    EnvSwitch env(off);
    int loads = 0;
    ReduvuzeVEDDetector d(0.55, [&] {
      ++loads;
      return std::make_unique<FixedRecognizer>(nlohmann::json::array({{0, "17", 0.9}}));
    });
    const auto r = d.detect_hybrid(frame);
    EXPECT_EQ(r.number, std::nullopt);
    EXPECT_EQ(r.method, "ocr_unavailable");
    EXPECT_EQ(loads, 0);
  }
  for (const char* on : {" SIM ", "True", "1", "on", "yes"}) {
    EnvSwitch env(on);
    EXPECT_TRUE(ocr_switch_from_environment()) << on;
  }
  EnvSwitch env("1");
  ReduvuzeVEDDetector none;  // the program's loader: no recognition library in the build
  EXPECT_EQ(none.detect_hybrid(frame).method, "ocr_unavailable");
  int loads = 0;
  ReduvuzeVEDDetector failing(0.55, [&]() -> std::unique_ptr<TextRecognizer> {
    ++loads;
    throw std::runtime_error("missing");
  });
  EXPECT_EQ(failing.detect_hybrid(frame).method, "ocr_unavailable");
  EXPECT_EQ(failing.detect_hybrid(frame).method, "ocr_unavailable");
  EXPECT_EQ(loads, 1);
  ReduvuzeVEDDetector reading(0.55, [] {
    return std::make_unique<FixedRecognizer>(nlohmann::json::array({{0, "14", 0.30}}));
  });
  const auto r = reading.detect_hybrid(frame);  // below min_confidence, still handed on unfiltered
  EXPECT_EQ(r.number, 14);
  EXPECT_DOUBLE_EQ(r.confidence, 0.30);
  EXPECT_EQ(r.method, "ocr");
  EXPECT_EQ(reading.detect_with_template(frame).method, "template");
}

TEST(Detector, BestNumberOfTheDetections) {
  using J = nlohmann::json;
  struct Case {
    J detections;
    std::optional<int> number;
    double confidence;
  };
  const std::vector<Case> cases = {
      {J::array({{0, "17", 0.8}, {0, "23", 0.8}}), 17, 0.8},
      {J::array({{0, "17", 0.6}, {0, "23", 0.9}}), 23, 0.9},
      {J::array({{0, "5 12", 0.7}}), 5, 0.7},
      {J::array({{0, "07", 0.9}, {0, "37", 0.9}}), std::nullopt, 0.0},
      {J::array({{0, "8", 0.0}}), std::nullopt, 0.0},
      {J::array({{0, "9"}, {0, "x", "abc"}, {0, "R$12", 0.5}}), 12, 0.5},
      {J::array({{0, "5-17 100 12a x5 36", 0.4}}), 5, 0.4},
      {J::array({{0,
                  "\xc3\xa9"
                  "5 0",
                  0.4}}),
       0, 0.4},
      {J::array(), std::nullopt, 0.0},
      {J(nullptr), std::nullopt, 0.0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto r = best_ocr_detection(cases[i].detections);
    EXPECT_EQ(r.number, cases[i].number) << i;
    EXPECT_DOUBLE_EQ(r.confidence, cases[i].confidence) << i;
    EXPECT_EQ(r.method, "ocr");
  }
  EXPECT_EQ(roulette_numbers_in("5-17 0 36 37"), (std::vector<int>{5, 17, 0, 36}));
}

TEST(StageTimerTest, SummaryRoundsEachFigureHalfToEven) {
  std::vector<double> readings = {10.0, 10.0034, 10.0156};
  std::size_t i = 0;
  StageTimer t("plan submit", [&] { return readings[i++]; });
  EXPECT_EQ(t.summary(), "TIMING plan submit:  total=0ms");
  t.mark("validate_table");
  t.mark("compile");
  EXPECT_EQ(t.summary(), "TIMING plan submit: validate_table=3ms compile=12ms total=16ms");
  readings = {0.0, 0.001, 0.003, 0.004};
  i = 0;
  StageTimer h("x", [&] { return readings[i++]; });
  h.mark("a");
  h.mark("a");
  h.mark("b");
  EXPECT_EQ(h.summary(), "TIMING x: a=1ms a=2ms b=1ms total=4ms");
  EXPECT_EQ(h.stages.size(), 3u);
}

TEST(Metrics, SnapshotAndFileText) {
  double wall = 1000.0;
  ReduvuzeVEDMetrics m([&] { return wall; });
  auto s = m.snapshot();
  EXPECT_EQ(s.size(), 14u);
  EXPECT_DOUBLE_EQ(s["uptime_seconds"].get<double>(), 0.001);
  m.record_frame(-5.0, true, 17, "ocr");
  m.record_frame(30.0, false, 3, "ocr");
  m.record_frame(10.0, true, std::nullopt, "ocr");
  m.record_error();
  m.record_click(0);
  m.record_click(-3);
  m.record_click();
  wall = 1002.0;
  const auto dir = std::filesystem::temp_directory_path() / ("kvaro-metrics-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto file = dir / "deep" / "metrics.json";
  m.save(file.string());
  m.save(file.string());
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            "{\n  \"frames\": 3,\n  \"detections\": 2,\n  \"errors\": 1,\n  \"detection_rate\": 0.6666666666666666,\n"
            "  \"avg_latency_ms\": 13.333333333333334,\n  \"fps\": 1.5,\n  \"uptime_seconds\": 2.0,\n"
            "  \"last_number\": null,\n  \"last_method\": \"ocr\",\n  \"bet_count\": 0,\n  \"clicks_total\": 1,\n"
            "  \"bet_latency_avg_ms\": 0.0,\n  \"clicks_per_bet\": 0.0,\n  \"last_bet_at\": null\n}");
  m.record_bet(20.0, 3);
  s = m.snapshot();
  EXPECT_EQ(s["clicks_per_bet"].get<double>(), 4.0);
  EXPECT_EQ(s["last_bet_at"].get<double>(), 1002.0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kvaro
