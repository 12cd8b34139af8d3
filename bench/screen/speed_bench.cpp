// The screen reader's speed on a rendered set, in a form that builds on older trees too,
// so that bench/screen/speed_ratio.py can run an older tree's build beside this one, in
// turns, and report each figure as a ratio:
// - BM_Read/sure, BM_Read/unsure: one hybrid read (text recognition off) of captures the
//   templates read sure (the badge at 100 %) and unsure (thin digits over a ring and over
//   video at 125 and 150 %), alone and with eight busy-looping threads beside it (busy8);
//   the median and the 99th percentile in ms (KVARO_BENCH_FORMS_AFRESH: see
//   forget_blurred_forms).
// - BM_File/<table>/<n>: filing one template (save_template, as detection's automatic
//   collection does) into a table holding n templates of every other number: the time the
//   call takes (what the detection path waits), and where the tree applies the table's
//   limits later, also the time until they are in force (in_force_ms).
// - BM_Load/<table>: loading a table of three templates a number: the constructor, and
//   the time until the table's limits are in force (in_force_ms; the first read waits
//   for them); <table>_kept: the same where an earlier load kept the table's limits.
// - BM_FiledLimits: on every table of the set, the limits in force after its last
//   templates are filed one after another (where the tree derives them after the filing)
//   against those the same files set when loaded; "differ" counts the tables whose
//   limits differ in any field, bit for bit.
// The set: KVARO_SCREEN_SET (made by tests/tools/gen_screen_recognition_set.py with
// --templates-per-number 3).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "../support/bench_stats.hpp"
#include "../support/busy_threads.hpp"
#include "core/screen/hybrid_reader.hpp"
#include "core/screen/pil_image.hpp"
#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"

namespace fs = std::filesystem;
using namespace kvaro;

namespace {

fs::path set_dir() {
  static const fs::path set = [] {
    const char* s = std::getenv("KVARO_SCREEN_SET");
    const fs::path work = fs::temp_directory_path() / ("kvaro_bench_speed_" + std::to_string(::getpid()));
    fs::create_directories(work);
    load_screen_frame(work);
    get_logger("")->set_level(Level::Error);
    screen_log()->set_level(Level::Error);
    return s ? fs::path(s) : fs::path();
  }();
  return set;
}

fs::path scratch() { return fs::temp_directory_path() / ("kvaro_bench_speed_" + std::to_string(::getpid())); }

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

cv::Mat capture(const std::string& table, const std::string& name) {
  return read_image_file((set_dir() / "captures" / table / (name + ".png")).string());
}

using bench::BusyThreads;

void report(benchmark::State& state, const std::vector<double>& ms, const char* prefix = "") {
  if (ms.empty()) return;
  state.counters[std::string(prefix) + "p50_ms"] = bench::percentile(ms, 0.5);
  state.counters[std::string(prefix) + "p99_ms"] = bench::percentile(ms, 0.99);
}

// Where the tree keeps the blurred pass's forms for later reads, empties them: with
// KVARO_BENCH_FORMS_AFRESH set, every read meets its blurred templates for the first time.
// This benchmark repeats eight captures, whose reads find every form kept after the first
// round; the rendered set's captures, read one after another, find about a third kept.
template <class M>
void forget_blurred_forms(M& m) {
  static const bool afresh = std::getenv("KVARO_BENCH_FORMS_AFRESH") != nullptr;
  if constexpr (requires { m.library()->blurred_forms.clear(); })
    if (afresh) m.library()->blurred_forms.clear();
}

// Waits until the limits of every filing so far are in force, where the tree applies them
// after the filing returns.
template <class M>
void wait_for_limits(M& m) {
  if constexpr (requires { m.wait_for_limits(); }) m.wait_for_limits();
}

void BM_Read(benchmark::State& state, bool sure, int busy_threads) {
  if (set_dir().empty()) {
    state.SkipWithError("set KVARO_SCREEN_SET");
    return;
  }
  struct Table {
    std::string name;
    std::vector<std::string> captures;
  };
  const std::vector<Table> tables =
      sure ? std::vector<Table>{{"badge_100", {"4_normal_jpeg", "17_normal_jpeg", "26_normal_jpeg", "33_normal_jpeg"}}}
           : std::vector<Table>{
                 {"ring_125", {"1_normal_jpeg", "2_normal_blur", "7_normal_jpeg", "2_normal_light"}},
                 {"videoring_150", {"1_normal_jpeg", "1_normal_light", "7_normal_jpeg", "17_normal_blur"}}};
  std::vector<std::unique_ptr<MultiScaleTemplateMatcher>> matchers;
  std::vector<std::pair<MultiScaleTemplateMatcher*, cv::Mat>> reads;
  for (const auto& t : tables) {
    matchers.push_back(std::make_unique<MultiScaleTemplateMatcher>(set_dir() / "templates" / t.name));
    // A read is timed with its table's limits in force: the load is BM_Load's.
    wait_for_limits(*matchers.back());
    for (const auto& c : t.captures) reads.emplace_back(matchers.back().get(), capture(t.name, c));
  }
  std::vector<double> ms;
  size_t i = 0;
  const BusyThreads busy(busy_threads);
  for (auto _ : state) {
    const auto& [m, img] = reads[i++ % reads.size()];
    HybridReaders r;
    r.template_match = [m = m](const cv::Mat& image) { return m->match(image); };
    r.ocr_read = [](const cv::Mat&) { return MatchResult{}; };
    forget_blurred_forms(*m);
    const auto t0 = std::chrono::steady_clock::now();
    auto h = match_hybrid(img, r);
    ms.push_back(ms_since(t0));
    benchmark::DoNotOptimize(h);
  }
  report(state, ms);
}
BENCHMARK_CAPTURE(BM_Read, sure, true, 0)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, sure_busy8, true, 8)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, unsure, false, 0)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, unsure_busy8, false, 8)->Iterations(400)->Unit(benchmark::kMillisecond);

// A copy of `table` with `per_number` templates of every number but `filed` (the first
// three its own, the others captures of it), none of `filed`.
fs::path table_copy(const std::string& table, int per_number, int filed) {
  const fs::path dir = scratch() / (table + "_" + std::to_string(per_number));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const char* extra[] = {"normal_clean", "highlighted_clean"};
  for (int n = 0; n < kNumbers; ++n) {
    if (n == filed) continue;
    for (int i = 0; i < per_number; ++i) {
      const fs::path to = dir / ("num_" + std::to_string(n) + "_" + std::to_string(i) + ".png");
      if (i < 3)
        fs::copy_file(set_dir() / "templates" / table / to.filename(), to);
      else
        fs::copy_file(set_dir() / "captures" / table / (std::to_string(n) + "_" + extra[i - 3] + ".png"), to);
    }
  }
  return dir;
}

void BM_File(benchmark::State& state, const std::string& table, int per_number) {
  if (set_dir().empty()) {
    state.SkipWithError("set KVARO_SCREEN_SET");
    return;
  }
  constexpr int kFiled = 17;
  const cv::Mat img = capture(table, std::to_string(kFiled) + "_normal_jpeg");
  std::vector<double> call_ms, in_force_ms;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = table_copy(table, per_number, kFiled);
    auto m = std::make_unique<MultiScaleTemplateMatcher>(dir);
    wait_for_limits(*m);  // the filing alone is timed, not the loaded table's limits
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const bool saved = m->save_template(kFiled, img, 0.95, "ocr");
    call_ms.push_back(ms_since(t0));
    wait_for_limits(*m);
    in_force_ms.push_back(ms_since(t0));
    state.PauseTiming();
    if (!saved) state.SkipWithError("the template was not filed");
    m.reset();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  report(state, call_ms);
  report(state, in_force_ms, "in_force_");
}
BENCHMARK_CAPTURE(BM_File, ring_125_3, "ring_125", 3)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_File, ring_125_5, "ring_125", 5)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_File, badge_100_3, "badge_100", 3)->Iterations(7)->Unit(benchmark::kMillisecond);

// Whether two tables' limits and colour groups are alike, bit for bit (NaN alike NaN).
template <class Library>
bool same_limits(const Library& a, const Library& b);

// kept: the table's limits kept by an earlier load (MatcherOptions::limits_store): one
// untimed load keeps them, each timed load takes them, and the limits it puts in force
// are checked against those the untimed load measured.
void BM_Load(benchmark::State& state, const std::string& table, bool kept) {
  if (set_dir().empty()) {
    state.SkipWithError("set KVARO_SCREEN_SET");
    return;
  }
  MatcherOptions options;
  std::shared_ptr<const TemplateLibrary> measured;
  if (kept) {
    options.limits_store = scratch() / ("limits_" + table + ".json");
    fs::remove(options.limits_store);
    const MultiScaleTemplateMatcher first(set_dir() / "templates" / table, options);
    measured = first.library();
  }
  std::vector<double> ms, in_force_ms;
  bool alike = true;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    MultiScaleTemplateMatcher m(set_dir() / "templates" / table, options);
    ms.push_back(ms_since(t0));
    wait_for_limits(m);
    in_force_ms.push_back(ms_since(t0));
    benchmark::DoNotOptimize(m.get_total_templates());
    if (measured) alike = alike && same_limits(*measured, *m.library());
  }
  if (!alike) state.SkipWithError("the kept limits differ from those measured");
  report(state, ms);
  report(state, in_force_ms, "in_force_");
}
BENCHMARK_CAPTURE(BM_Load, badge_100, "badge_100", false)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, ring_125, "ring_125", false)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, videoring_150, "videoring_150", false)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, badge_100_kept, "badge_100", true)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, ring_125_kept, "ring_125", true)->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, videoring_150_kept, "videoring_150", true)->Iterations(7)->Unit(benchmark::kMillisecond);

// Whether two tables' limits and colour groups are alike, bit for bit (NaN alike NaN).
template <class Library>
bool same_limits(const Library& a, const Library& b) {
  auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y)); };
  const auto &l = a.limits, &m = b.limits;
  bool alike = l.derived == m.derived && l.self_reads == m.self_reads;
  for (auto [x, y] : {std::pair{l.stray.true_side, m.stray.true_side},
                      {l.own_ink.true_side, m.own_ink.true_side},
                      {l.share.true_side, m.share.true_side},
                      {l.nested.true_side, m.nested.true_side},
                      {l.accept.true_side, m.accept.true_side},
                      {l.local.true_side, m.local.true_side},
                      {l.stray.limit, m.stray.limit},
                      {l.own_ink.limit, m.own_ink.limit},
                      {l.share.limit, m.share.limit},
                      {l.nested.limit, m.nested.limit},
                      {l.accept.limit, m.accept.limit},
                      {l.local.limit, m.local.limit},
                      {l.pick_share.limit, m.pick_share.limit}})
    alike = alike && same(x, y);
  for (int n = 0; n < kNumbers; ++n) alike = alike && same(l.blend_unexplained[n], m.blend_unexplained[n]);
  const auto &c = a.colours, &d = b.colours;
  alike = alike && c.derived == d.derived && same(c.gap, d.gap) && same(c.spread, d.spread) &&
          same(c.margin, d.margin) && c.group == d.group && c.centre == d.centre && c.separation == d.separation &&
          c.weight.size() == d.weight.size() && (c.weight.empty() || cv::norm(c.weight, d.weight, cv::NORM_INF) == 0.0);
  return alike;
}

template <class M>
void filed_limits(benchmark::State& state) {
  if constexpr (requires(M & m) { m.wait_for_limits(); }) {
    int tables = 0, differ = 0;
    for (auto _ : state) {
      for (const auto& e : fs::directory_iterator(set_dir() / "templates")) {
        const fs::path dir = scratch() / "filed";
        fs::remove_all(dir);
        fs::copy(e.path(), dir);
        // The last template of six numbers, filed back one after another (the file
        // stored again, then the template published, as the shared templates' pass does).
        std::vector<std::pair<int, fs::path>> later;
        for (int n : {0, 1, 7, 11, 17, 36}) {
          for (int i = 4; i >= 0; --i) {
            const fs::path f = dir / ("num_" + std::to_string(n) + "_" + std::to_string(i) + ".png");
            if (!fs::exists(f)) continue;
            later.emplace_back(n, f);
            fs::remove(f);
            break;
          }
        }
        M m(dir);
        for (const auto& [n, f] : later) {
          fs::copy_file(e.path() / f.filename(), f);
          m.publish_template(n, read_image_file(f.string()));
        }
        m.wait_for_limits();
        const M loaded(dir);
        ++tables;
        if (!same_limits(*m.library(), *loaded.library())) {
          ++differ;
          std::fprintf(stderr, "limits differ: %s\n", e.path().filename().c_str());
        }
      }
    }
    state.counters["tables"] = tables;
    state.counters["differ"] = differ;
  } else {
    state.SkipWithError("this tree derives the limits inside the filing");
  }
}

void BM_FiledLimits(benchmark::State& state) {
  if (set_dir().empty()) {
    state.SkipWithError("set KVARO_SCREEN_SET");
    return;
  }
  filed_limits<MultiScaleTemplateMatcher>(state);
}
BENCHMARK(BM_FiledLimits)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
