// Screen-reading benchmarks:
// - BM_QuietPoll: one poll on an unchanged screen (grab of the 48 x 48 result region and
//   of the previous-result region, two thumbnails, two change tests) on the X server of
//   DISPLAY (run under Xvfb). Reports the median and the 99th percentile in ms.
// - BM_HybridRead/*: one hybrid read of a result region with 3 templates per number
//   (every number searched). "Whole": whole templates at the eleven scales (the
//   first-built arithmetic); "Core": the central part of each template at 0.9/1.0/1.1.
//   "Unprepared"/"1Thread": templates resized at every scale of every match on the
//   calling thread; "Prepared": scaled forms prepared at load, numbers scored on N
//   threads (the same scores).
// - BM_HybridRead/CorePrepared4ThreadsBusy8: the program's read with eight busy-looping
//   threads beside it.
// - BM_OcrRead/idle, BM_OcrRead/busy8: one hybrid read that reaches text recognition
//   (ring table, templates under 0.9), alone and with eight busy-looping threads beside
//   it. Run it without OMP_THREAD_LIMIT in the environment (env -u OMP_THREAD_LIMIT):
//   the program must hold text recognition's threads back by itself.
// - BM_Denoise/*: the denoising of text recognition's preparation on one enlarged
//   region image (128 x 128), OpenCV's own on one thread against ours (same bytes).
// - BM_UnsureRead/*: one match of captures the templates leave unsure, with and without
//   the comparison near the digits; BM_ColourRead/*: the same with and without the
//   colour test of unsure reads.
// - BM_Accuracy/*: reads every capture of the rendered set (text recognition off and on)
//   and prints the table right / wrong / unread per style and scale.
// The rendered set is generated into the temporary folder at the first run, and again
// whenever the generator changed
// (tests/tools/gen_screen_recognition_set.py, Debian python3 with PIL and numpy).
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include <time.h>

#include "../../tests/core/screen/recognition_sample.hpp"
#include "../support/bench_stats.hpp"
#include "../support/busy_threads.hpp"
#include "core/screen/denoise.hpp"
#include "core/screen/hybrid_reader.hpp"
#include "core/screen/ocr_reader.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/read_clarity.hpp"
#include "core/screen/screen_capture.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"

namespace fs = std::filesystem;
using namespace kvaro;

namespace {

fs::path work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "kvaro_bench_screen";
    fs::create_directories(d);
    load_screen_frame(d);
    get_logger("")->set_level(Level::Error);
    screen_log()->set_level(Level::Error);
    return d;
  }();
  return dir;
}

// The full rendered set with 3 templates per number, generated once.
fs::path rendered_set() {
  const fs::path set = work_dir() / "rendered";
  const fs::path generator = fs::path(KVARO_SOURCE_DIR) / "tests/tools/gen_screen_recognition_set.py";
  if (!fs::exists(set / "manifest.csv") || fs::last_write_time(set / "manifest.csv") < fs::last_write_time(generator)) {
    fs::remove_all(set);
    const std::string cmd = std::string("/usr/bin/python3 ") + KVARO_SOURCE_DIR +
                            "/tests/tools/gen_screen_recognition_set.py " + set.string() +
                            " --templates-per-number 3 > /dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "generator failed: %s\n", cmd.c_str());
  }
  return set;
}

double cpu_ms_of(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void report_percentiles(benchmark::State& state, const std::vector<double>& ms) {
  if (ms.empty()) return;
  state.counters["p50_ms"] = bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = bench::percentile(ms, 0.99);
}

void BM_QuietPoll(benchmark::State& state) {
  const fs::path dir = work_dir() / "poll";
  ScreenCaptureSetup s;
  s.config_dir = dir / "config";
  s.templates_dir = dir / "templates";
  s.model_path = dir / "none.onnx";
  s.ocr_available = false;
  ScreenCapture sc(s);
  sc.update_config([](CalibrationConfig& c) {
    c.roi_result = {200, 150, 48, 48, "resultado"};
    c.roi_result_previous = {260, 150, 48, 48, "resultado_anterior"};
  });
  try {
    sc.has_roi_changed(sc.capture_roi());
    sc.has_roi_previous_changed(sc.capture_roi_previous());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = sc.detect_new_result_v2();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(r);
  }
  if (sc.diag("roi_unchanged") != sc.diag("polls")) state.SkipWithError("a poll was not quiet");
  report_percentiles(state, ms);
}
BENCHMARK(BM_QuietPoll)->Iterations(2000)->Unit(benchmark::kMicrosecond);

using bench::BusyThreads;

void BM_HybridRead(benchmark::State& state, bool whole, bool prepared, int threads, int busy_threads = 0) {
  const fs::path set = rendered_set();
  // whole: the first-built arithmetic (whole templates at the eleven scales).
  MatcherOptions o = whole ? MatcherOptions::whole_templates() : MatcherOptions{};
  o.prepared_scales = prepared;
  o.threads = threads;
  MultiScaleTemplateMatcher m(set / "templates/badge_100", o);
  EasyOCRReader ocr(false);
  HybridReaders r;
  r.template_match = [&](const cv::Mat& img) { return m.match(img); };
  r.ocr_read = [&](const cv::Mat& img) { return ocr.read_number(img); };
  std::vector<cv::Mat> images;
  for (int n : {4, 17, 26, 33})
    images.push_back(
        read_image_file((set / ("captures/badge_100/" + std::to_string(n) + "_normal_jpeg.png")).string()));
  std::vector<double> ms;
  size_t i = 0;
  const BusyThreads busy(busy_threads);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto h = match_hybrid(images[i++ % images.size()], r);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(h);
  }
  report_percentiles(state, ms);
}
BENCHMARK_CAPTURE(BM_HybridRead, WholeTemplates1Thread, true, false, 1)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HybridRead, WholePrepared4Threads, true, true, 4)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HybridRead, Core1ThreadUnprepared, false, false, 1)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HybridRead, CorePrepared1Thread, false, true, 1)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HybridRead, CorePrepared4Threads, false, true, 4)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HybridRead, CorePrepared8Threads, false, true, 8)->Iterations(400)->Unit(benchmark::kMillisecond);
// The program's read (default options) with eight busy-looping threads beside it.
BENCHMARK_CAPTURE(BM_HybridRead, CorePrepared4ThreadsBusy8, false, true, 4, 8)
    ->Iterations(400)
    ->Unit(benchmark::kMillisecond);

// Reads the templates leave unsure (thin digits over a ring, where a look-alike may score
// as high) under the options `o`.
void time_unsure_reads(benchmark::State& state, const MatcherOptions& o) {
  const fs::path set = rendered_set();
  MultiScaleTemplateMatcher m(set / "templates/ring_125", o);
  std::vector<cv::Mat> images;
  for (const char* name : {"1_normal_jpeg", "2_normal_blur", "7_normal_jpeg", "2_normal_light"})
    images.push_back(read_image_file((set / "captures/ring_125" / (std::string(name) + ".png")).string()));
  std::vector<double> ms;
  size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = m.match(images[i++ % images.size()]);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(r);
  }
  report_percentiles(state, ms);
}

// With and without the comparison near the digits of the best numbers, and without the
// comparison where two look-alikes' templates differ.
void BM_UnsureRead(benchmark::State& state, bool near_digits, bool pair = true) {
  MatcherOptions o;
  o.local_score = near_digits;
  o.pair_difference = pair;
  time_unsure_reads(state, o);
}
BENCHMARK_CAPTURE(BM_UnsureRead, NearDigits, true)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnsureRead, TemplatesOnly, false)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UnsureRead, NearDigitsNoPairs, true, false)->Iterations(400)->Unit(benchmark::kMillisecond);

// With and without the colour test of unsure reads (the ring's pockets are drawn in their
// numbers' colours).
void BM_ColourRead(benchmark::State& state, bool colour) {
  MatcherOptions o;
  o.colour_groups = colour;
  time_unsure_reads(state, o);
}
BENCHMARK_CAPTURE(BM_ColourRead, on, true)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColourRead, off, false)->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_OcrRead(benchmark::State& state, int busy_threads) {
  if (std::getenv("OMP_THREAD_LIMIT")) {
    state.SkipWithError("run without OMP_THREAD_LIMIT in the environment");
    return;
  }
  const fs::path set = rendered_set();
  MultiScaleTemplateMatcher m(set / "templates/ring_100");
  EasyOCRReader ocr;
  if (!ocr.ensure_initialized()) {
    state.SkipWithError("Tesseract not available");
    return;
  }
  int ocr_reads = 0;
  // The reading thread's CPU time in each of the read's two steps.
  std::vector<double> match_cpu_ms, ocr_cpu_ms;
  HybridReaders r;
  r.template_match = [&](const cv::Mat& img) {
    const double c0 = cpu_ms_of(CLOCK_THREAD_CPUTIME_ID);
    MatchResult t = m.match(img);
    match_cpu_ms.push_back(cpu_ms_of(CLOCK_THREAD_CPUTIME_ID) - c0);
    return t;
  };
  r.ocr_read = [&](const cv::Mat& img) {
    ++ocr_reads;
    const double c0 = cpu_ms_of(CLOCK_THREAD_CPUTIME_ID);
    MatchResult o = ocr.read_number(img);
    ocr_cpu_ms.push_back(cpu_ms_of(CLOCK_THREAD_CPUTIME_ID) - c0);
    return o;
  };
  // The captures of the ring table that the templates alone do not settle.
  std::vector<cv::Mat> images;
  for (const auto& c : screentest::read_manifest(set)) {
    if (c.style != "ring" || c.scale != 100 || c.expected < 0 || images.size() >= 16) continue;
    const cv::Mat img = read_image_file((set / c.file).string());
    const MatchResult t = m.match(img);
    if ((t.number && is_sure_score(t.score)) || t.look_alike || t.no_digits) continue;
    // ...and that the hybrid read does not take on the templates' lead alone.
    bool asked = false;
    HybridReaders probe = r;
    probe.ocr_read = [&](const cv::Mat&) {
      asked = true;
      return MatchResult{};
    };
    (void)match_hybrid(img, probe);
    if (asked) images.push_back(img);
  }
  if (images.empty()) {
    state.SkipWithError("no capture reaches text recognition");
    return;
  }
  std::vector<double> ms, cpu_ms, process_cpu_ms;
  size_t i = 0;
  ocr_reads = 0;
  match_cpu_ms.clear();
  ocr_cpu_ms.clear();
  std::optional<BusyThreads> busy;
  busy.emplace(busy_threads);
  for (auto _ : state) {
    const double cpu0 = cpu_ms_of(CLOCK_THREAD_CPUTIME_ID), process0 = cpu_ms_of(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = std::chrono::steady_clock::now();
    auto h = match_hybrid(images[i++ % images.size()], r);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu_ms.push_back(cpu_ms_of(CLOCK_THREAD_CPUTIME_ID) - cpu0);
    process_cpu_ms.push_back(cpu_ms_of(CLOCK_PROCESS_CPUTIME_ID) - process0);
    benchmark::DoNotOptimize(h);
  }
  busy.reset();
  if (ocr_reads != static_cast<int>(ms.size())) state.SkipWithError("a read did not reach text recognition");
  report_percentiles(state, ms);
  // The wall time follows the share of a busy machine the read gets; the CPU time of
  // the reading thread is what a change to the read itself moves. The process's CPU
  // time also counts helper threads a read waits on, but with busy threads beside it
  // it counts theirs too, so it is reported for the idle run only.
  state.counters["cpu_p50_ms"] = bench::percentile(cpu_ms, 0.5);
  state.counters["cpu_p99_ms"] = bench::percentile(cpu_ms, 0.99);
  state.counters["match_cpu_p50_ms"] = bench::percentile(match_cpu_ms, 0.5);
  state.counters["ocr_cpu_p50_ms"] = bench::percentile(ocr_cpu_ms, 0.5);
  if (busy_threads == 0) state.counters["process_cpu_p50_ms"] = bench::percentile(process_cpu_ms, 0.5);
  state.counters["max_ms"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
}
BENCHMARK_CAPTURE(BM_OcrRead, idle, 0)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OcrRead, busy8, 8)->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_Denoise(benchmark::State& state, bool opencv) {
  cv::Mat img(128, 128, CV_8UC1);
  cv::RNG(5).fill(img, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(img, img, cv::Size(5, 5), 0);
  tbb::task_arena this_thread_only(1);
  for (auto _ : state) {
    cv::Mat out;
    this_thread_only.execute([&] {
      if (opencv)
        cv::fastNlMeansDenoising(img, out, 10, 7, 21);
      else
        out = fast_nl_means_grey(img, 10, 7, 21);
    });
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK_CAPTURE(BM_Denoise, opencv, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Denoise, ours, false)->Unit(benchmark::kMillisecond);

void BM_Accuracy(benchmark::State& state, bool with_ocr) {
  const fs::path set = rendered_set();
  const auto captures = screentest::read_manifest(set);
  std::map<std::string, std::unique_ptr<MultiScaleTemplateMatcher>> matchers;
  EasyOCRReader ocr(with_ocr && screen_frame().EASYOCR_OK);
  // Captures without a number, by kind: the numberless pocket placeholder, the bare
  // region, and the blend of two numbers mid-change (which detection's confirming
  // second read settles).
  struct Tally {
    int right = 0, wrong = 0, unread = 0, shown = 0;
    std::map<std::string, std::pair<int, int>> no_number;  // state: (read as a number, total)
  };
  std::map<std::string, Tally> by_table;
  Tally all;
  for (auto _ : state) {
    for (const auto& c : captures) {
      const std::string table = c.style + "_" + std::to_string(c.scale);
      auto& m = matchers[table];
      if (!m) m = std::make_unique<MultiScaleTemplateMatcher>(set / "templates" / table);
      HybridReaders r;
      r.template_match = [&](const cv::Mat& img) { return m->match(img); };
      r.ocr_read = [&](const cv::Mat& img) { return ocr.read_number(img); };
      const HybridReading h = match_hybrid(read_image_file((set / c.file).string()), r);
      const bool read = h.number && h.confidence >= 0.85;
      for (Tally* t : {&by_table[table], &all}) {
        if (c.expected < 0) {
          auto& [reads, total] = t->no_number[c.state];
          ++total;
          if (read) ++reads;
          continue;
        }
        ++t->shown;
        if (!read)
          ++t->unread;
        else if (*h.number == c.expected)
          ++t->right;
        else
          ++t->wrong;
      }
    }
  }
  std::printf("\n%-12s %6s %6s %6s %6s %8s | %s\n", with_ocr ? "OCR on" : "OCR off", "shown", "right", "wrong",
              "unread", "right%", "read as a number: placeholder, empty, transition");
  auto line = [](const std::string& name, Tally& t) {
    auto nn = [&](const char* s) {
      const auto& [reads, total] = t.no_number[s];
      return std::to_string(reads) + " of " + std::to_string(total);
    };
    std::printf("%-12s %6d %6d %6d %6d %7.2f%% | %s, %s, %s\n", name.c_str(), t.shown, t.right, t.wrong, t.unread,
                100.0 * t.right / std::max(1, t.shown), nn("placeholder").c_str(), nn("empty").c_str(),
                nn("transition").c_str());
  };
  for (auto& [k, t] : by_table) line(k, t);
  line("all", all);
  state.counters["right"] = all.right;
  state.counters["wrong"] = all.wrong;
  state.counters["unread"] = all.unread;
  state.counters["placeholder_read"] = all.no_number["placeholder"].first;
}
BENCHMARK_CAPTURE(BM_Accuracy, ocr_off, false)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Accuracy, ocr_on, true)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
