// The image-based calibration's costs on synthetic screens built here:
// - BM_LocateTextured: BoardLocator::locate of a textured table (ORB pass, confident);
// - BM_BareOpenCV: the same pair through OpenCV alone (detectAndCompute of both, knnMatch,
//   ratio test, findHomography), the floor the locator is held to (goal: within 1.2x);
// - BM_RunTenFingerprints: AutoCalibrator::run over 10 fingerprints, one on screen (goal < 1 s);
// - BM_FlatTemplate: a flat table that only the template pass finds (goal < 3 s);
// - BM_LoadFingerprint/0: what the run does with each listed fingerprint before
//   locating it (the record read, its picture decoded); /1: the same with the checks
//   that refuse a fingerprint off its picture (fingerprint_refusal), whose cost per
//   fingerprint is /1 over /0; /2: a fingerprint whose result region lies 30 px
//   beside its pocket, refused (the search for the number beside it).
// Each at 1920x1080 (table at scale 1.0) and 2560x1440 (table at scale 1.33). "Time" is
// wall time; "CPU" is the whole process's (every OpenCV worker thread counted), which a
// shared, loaded machine disturbs less.
//
//   cmake --build build --target bench_autocal && build/bench/autocal/bench_autocal
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "autocal_images.hpp"
#include "core/autocal/auto_calibrator.hpp"
#include "core/autocal/fingerprint_checks.hpp"
#include "core/screen/opencv_threads.hpp"

namespace {

namespace fs = std::filesystem;
using kvaro::autocaltest::flat_board;
using kvaro::autocaltest::screen_with;
using kvaro::autocaltest::textured_board;

struct Screen {
  int w, h;
  double scale;
};
Screen screen_of(const benchmark::State& state) {
  return state.range(0) == 1920 ? Screen{1920, 1080, 1.0} : Screen{2560, 1440, 1.33};
}

const cv::Mat& board() {
  static const cv::Mat b = textured_board(640, 420, 21);
  return b;
}

void BM_LocateTextured(benchmark::State& state) {
  const Screen s = screen_of(state);
  const cv::Mat screen = screen_with(board(), s.w, s.h, {400, 250}, s.scale);
  kvaro::BoardLocator locator;
  for (auto _ : state) {
    auto r = locator.locate(screen, board());
    if (!r || !r->confident()) state.SkipWithError("not located");
    benchmark::DoNotOptimize(r);
  }
}

void BM_BareOpenCV(benchmark::State& state) {
  const Screen s = screen_of(state);
  const cv::Mat screen = screen_with(board(), s.w, s.h, {400, 250}, s.scale);
  for (auto _ : state) {
    cv::Mat g1, g2, d1, d2;
    cv::cvtColor(board(), g1, cv::COLOR_BGR2GRAY);
    cv::cvtColor(screen, g2, cv::COLOR_BGR2GRAY);
    std::vector<cv::KeyPoint> k1, k2;
    auto orb = cv::ORB::create(2000);
    orb->detectAndCompute(g1, cv::noArray(), k1, d1);
    orb->detectAndCompute(g2, cv::noArray(), k2, d2);
    std::vector<std::vector<cv::DMatch>> knn;
    cv::BFMatcher(cv::NORM_HAMMING).knnMatch(d1, d2, knn, 2);
    std::vector<cv::Point2f> src, dst;
    for (const auto& m : knn)
      if (m.size() >= 2 && m[0].distance < 0.75f * m[1].distance) {
        src.push_back(k1[static_cast<std::size_t>(m[0].queryIdx)].pt);
        dst.push_back(k2[static_cast<std::size_t>(m[0].trainIdx)].pt);
      }
    cv::Mat mask;
    cv::Mat H = cv::findHomography(src, dst, cv::RANSAC, 5.0, mask);
    benchmark::DoNotOptimize(H);
  }
}

// A folder of 10 fingerprints: the table on screen and nine others of other layouts.
const fs::path& ten_fingerprints() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kvaro-bench-autocal-" + std::to_string(std::random_device{}()));
    fs::create_directories(d);
    const nlohmann::ordered_json calibration = {{"roi_result", {{"x", 40}, {"y", 30}, {"width", 60}, {"height", 40}}},
                                                {"chips", {{"5", {{"x", 100}, {"y", 360}}}}},
                                                {"dozens", {{"1-12", {{"x", 200}, {"y", 120}}}}}};
    for (int i = 0; i < 10; ++i) {
      cv::Mat b = i == 7 ? board() : textured_board(560 + 10 * i, 380, 100 + static_cast<unsigned>(i), 5 + i % 4, 3);
      if (i != 7) {  // a result pocket where the calibration's region is, as on a table
        b = b.clone();
        cv::rectangle(b, cv::Rect(40, 30, 60, 40), cv::Scalar(30, 20, 192), cv::FILLED);
        cv::putText(b, std::to_string(i + 10), cv::Point(52, 58), cv::FONT_HERSHEY_SIMPLEX, 0.7,
                    cv::Scalar(255, 255, 255), 2, cv::LINE_AA);
      }
      const std::string name = "mesa" + std::to_string(i);
      cv::imwrite((d / (name + ".png")).string(), b);
      kvaro::save_fingerprint(
          kvaro::derive_from_calibration(calibration, name + ".png",
                                         {static_cast<double>(b.cols), static_cast<double>(b.rows)}, name),
          d);
    }
    return d;
  }();
  return dir;
}

void BM_RunTenFingerprints(benchmark::State& state) {
  const Screen s = screen_of(state);
  const cv::Mat screen = screen_with(board(), s.w, s.h, {400, 250}, s.scale);
  for (auto _ : state) {
    kvaro::AutoCalibrator cal(nullptr, {.fingerprints_dir = ten_fingerprints(),
                                        .calibration_file = ten_fingerprints() / "calibration.json",
                                        .grab = {}});
    const auto r = cal.run(false, {}, screen);
    if (!r.success || r.fingerprint != "mesa7") state.SkipWithError("wrong table");
  }
}

void BM_FlatTemplate(benchmark::State& state) {
  const Screen s = screen_of(state);
  const cv::Mat flat = flat_board(400, 260);
  const cv::Mat screen = screen_with(flat, s.w, s.h, {600, 300}, s.scale);
  kvaro::BoardLocator locator;
  for (auto _ : state) {
    auto r = locator.locate(screen, flat);
    if (!r || r->method != "template" || !r->confident()) state.SkipWithError("not located by the template pass");
    benchmark::DoNotOptimize(r);
  }
}

// A fingerprint with every kind of point (30 of them), its picture showing a 17 in
// its result pocket.
const fs::path& full_fingerprint() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kvaro-bench-fingerprint-" + std::to_string(std::random_device{}()));
    fs::create_directories(d);
    cv::Mat picture = board().clone();
    cv::rectangle(picture, cv::Rect(20, 20, 48, 48), cv::Scalar(25, 25, 25), cv::FILLED);
    cv::putText(picture, "17", cv::Point(28, 52), cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(255, 255, 255), 2,
                cv::LINE_AA);
    cv::imwrite((d / "mesa.png").string(), picture);
    auto point = [](int x, int y) { return nlohmann::ordered_json{{"x", x}, {"y", y}}; };
    nlohmann::ordered_json c = {{"roi_result", {{"x", 20}, {"y", 20}, {"width", 48}, {"height", 48}}},
                                {"roi_result_previous", {{"x", 78}, {"y", 20}, {"width", 48}, {"height", 48}}}};
    for (int i = 0; i < 10; ++i) c["chips"][std::to_string(i + 1)] = point(40 + 58 * i, 380);
    for (int i = 0; i < 5; ++i) c["double_streets"][std::to_string(6 * i + 4)] = point(60 + 110 * i, 200);
    for (int i = 0; i < 3; ++i) c["dozens"][std::to_string(12 * i + 1)] = point(100 + 200 * i, 260);
    for (int i = 0; i < 3; ++i) c["columns"]["col_" + std::to_string(i + 1)] = point(100 + 200 * i, 310);
    int i = 0;
    for (const char* key : {"red_position", "black_position", "low_position", "high_position", "even_position",
                            "odd_position", "confirm_bet", "clear_bet"})
      c[key] = point(50 + 70 * i++, 140);
    kvaro::save_fingerprint(kvaro::derive_from_calibration(c, "mesa.png", {640, 420}, "mesa"), d);
    c["roi_result"]["x"] = 50;  // 30 px right of the pocket: refused
    kvaro::save_fingerprint(kvaro::derive_from_calibration(c, "mesa.png", {640, 420}, "longe"), d);
    return d;
  }();
  return dir;
}

void BM_LoadFingerprint(benchmark::State& state) {
  kvaro::install_opencv_thread_backend();  // as the program's main() does
  const bool check = state.range(0) >= 1, refused = state.range(0) == 2;
  kvaro::BoardLocator locator;
  for (auto _ : state) {
    const auto fp = kvaro::load_fingerprint(refused ? "longe" : "mesa", full_fingerprint());
    const cv::Mat picture = fp ? locator._to_bgr(fp->reference_image_path(full_fingerprint())) : cv::Mat();
    if (picture.empty()) state.SkipWithError("not loaded");
    if (check && kvaro::fingerprint_refusal(*fp, picture).has_value() != refused)
      state.SkipWithError(refused ? "not refused" : "refused");
    benchmark::DoNotOptimize(picture.data);
  }
}

BENCHMARK(BM_LocateTextured)
    ->Arg(1920)
    ->Arg(2560)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_BareOpenCV)
    ->Arg(1920)
    ->Arg(2560)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_RunTenFingerprints)
    ->Arg(1920)
    ->Arg(2560)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_LoadFingerprint)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_FlatTemplate)
    ->Arg(1920)
    ->Arg(2560)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
