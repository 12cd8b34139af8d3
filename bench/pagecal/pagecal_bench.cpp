// The page-structure calibration's costs:
// - BM_AutoCalibrate50MB: the offline pipeline over a 50 MB bet dump (10,000
//   snapshots of 60 located elements), page map, side file and the rewritten
//   calibration included, against nlohmann's bare parse of the same lines in the
//   same run (goal: within 1.5x). Counter "ratio" = pipeline / parse.
// - BM_AutoCalibrateLive: one live run from the collector's snapshot to the
//   baseline and the calibration file written and synced (goal: median under 30 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/pagecal/dom_calibrator.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;
using kvaro::pagecal::Json;

const fs::path& work_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kvaro_pagecal_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The 60 locators of the synthetic table: 6 spots, 3 dozens, 3 columns, 6 lines,
// 10 chips and 32 other located elements; (locator, x, y, w, h).
struct Box {
  std::string loc;
  double x, y, w, h;
};
const std::vector<Box>& page() {
  static const std::vector<Box> boxes = [] {
    std::vector<Box> b;
    const char* spots[] = {"red", "black", "1to18", "19to36", "even", "odd"};
    for (int i = 0; i < 6; ++i)
      b.push_back({std::string("betPlace.spots50x50-") + spots[i], 40.0 + 95 * i, 420, 90, 41});
    const char* dozens[] = {"1st12", "2nd12", "3rd12"};
    for (int i = 0; i < 3; ++i)
      b.push_back({std::string("betPlace.dozen-") + dozens[i], 40.5 + 190 * i, 370, 185.5, 40});
    for (int i = 0; i < 3; ++i) b.push_back({"betPlace.column-" + std::to_string(i + 1), 615, 120.0 + 80 * i, 33, 75});
    for (int a : {1, 4, 10, 16, 22, 28}) {
      std::string nums;
      for (int n = a; n < a + 6; ++n) nums += (nums.empty() ? "" : "-") + std::to_string(n);
      b.push_back({"betPlace.line-" + nums, 52 + 18.75 * (a - 1), 348, 12, 12});
    }
    int k = 0;
    for (int cents : {50, 100, 250, 500, 2000, 5000, 10000, 50000, 200000, 500000})
      b.push_back({"chipsPanel.chip" + std::to_string(cents), 100.0 + 48 * k++, 520, 44, 44});
    for (int i = 0; i < 32; ++i) b.push_back({"ui.element-" + std::to_string(i), 10.0 * i, 5, 30, 12});
    return b;
  }();
  return boxes;
}

const fs::path& dump_50mb() {
  static const fs::path p = [] {
    fs::path f = work_dir() / "bet_dump.jsonl";
    std::mt19937 rng(51);
    std::uniform_int_distribution<int> jitter(-3, 3);
    std::string text;
    text.reserve(52u << 20);
    for (int s = 0; s < 10000; ++s) {
      Json cands = Json::array();
      for (const Box& b : page()) {
        cands.push_back({{"tag", "div"},
                         {"x", b.x + jitter(rng) * 0.25},
                         {"y", b.y + jitter(rng) * 0.25},
                         {"w", b.w},
                         {"h", b.h},
                         {"data", {{"automationLocator", b.loc}}}});
      }
      text += Json{{"frame", "https://mesa.invalid/iframe"}, {"meta", {{"sx", 0}, {"sy", 0}}}, {"candidates", cands}}
                  .dump();
      text += "\n";
    }
    kvaro::atomic_write_file(f, text);
    return f;
  }();
  return p;
}

// Five hand-marked anchors on screen = 1.25 * css + (100, 200).
Json calibration() {
  auto pt = [](const Box& b) {
    return Json{{"x", std::lround(1.25 * (b.x + b.w / 2) + 100)},
                {"y", std::lround(1.25 * (b.y + b.h / 2) + 200)},
                {"name", "p"}};
  };
  const auto& p = page();
  return {{"red_position", pt(p[0])},
          {"black_position", pt(p[1])},
          {"dozens", {{"1-12", pt(p[6])}}},
          {"columns", {{"col_1", pt(p[9])}}},
          {"double_streets", {{"4-9", pt(p[13])}}}};
}

double bare_parse_seconds(const std::string& text) {
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t pos = 0, n = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    if (nl > pos) {
      auto v = nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                     text.begin() + static_cast<std::ptrdiff_t>(nl));
      n += v.size();
    }
    pos = nl + 1;
  }
  benchmark::DoNotOptimize(n);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_AutoCalibrate50MB(benchmark::State& state) {
  const fs::path dump = dump_50mb();
  const fs::path cal = work_dir() / "calibration.json";
  std::vector<double> ours, floor;
  for (auto _ : state) {
    // The floor reads the file too, as the pipeline does.
    const auto r0 = std::chrono::steady_clock::now();
    const std::string text = kvaro::read_file(dump);
    const double read_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
    floor.push_back(read_s + bare_parse_seconds(text));
    kvaro::atomic_write_file(cal, kvaro::pagecal::file_text(calibration()));
    const auto t0 = std::chrono::steady_clock::now();
    const Json rep = kvaro::pagecal::auto_calibrate(dump, cal, work_dir() / "playtech_dom_map.json",
                                                    work_dir() / "calibration_auto.json");
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (rep.contains("error")) state.SkipWithError(rep["error"].get<std::string>().c_str());
    state.SetIterationTime(ours.back());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(floor.begin(), floor.end());
  state.counters["pipeline_s"] = ours[ours.size() / 2];
  state.counters["bare_parse_s"] = floor[floor.size() / 2];
  state.counters["ratio"] = ours[ours.size() / 2] / floor[floor.size() / 2];
}
BENCHMARK(BM_AutoCalibrate50MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AutoCalibrateLive(benchmark::State& state) {
  const fs::path cal = work_dir() / "calibration_live.json";
  const fs::path base = work_dir() / "live_baseline.json";
  Json locs = Json::array();
  for (const Box& b : page()) locs.push_back({{"loc", b.loc}, {"x", b.x}, {"y", b.y}, {"w", b.w}, {"h", b.h}});
  const Json snap = {{"locators", locs},
                     {"table_url", "https://mesa.invalid/iframe"},
                     {"top_geom", {{"sx", 0}, {"sy", 0}, {"dpr", 1}, {"has_top", true}}},
                     {"frames", 2}};
  std::vector<double> times;
  for (auto _ : state) {
    kvaro::atomic_write_file(cal, kvaro::pagecal::file_text(calibration()));
    std::filesystem::remove(base);
    const auto t0 = std::chrono::steady_clock::now();
    const Json rep = kvaro::pagecal::auto_calibrate_live(snap, cal, base);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (rep.contains("error")) state.SkipWithError(rep["error"].get<std::string>().c_str());
    state.SetIterationTime(times.back() / 1000.0);
  }
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
}
BENCHMARK(BM_AutoCalibrateLive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(51);

}  // namespace
