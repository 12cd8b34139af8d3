// The CPU a table's load costs, in a form that builds on older trees too (it needs the
// matcher's header alone), so that bench/screen/speed_ratio.py can run an older tree's
// build beside this one, in turns, and report the figures as ratios.
//
// BM_LoadCpu/<table>: a matcher made on the table's templates folder until its limits are
// in force (where the tree applies them after the constructor returns): cpu_ms is the CPU
// of every thread of the process over that span, wall_ms its time. No limits file is
// given, so every load measures the limits afresh. <table>_kept, for every table of the
// set: the same where an untimed load kept the table's limits for its next load. A tree
// that keeps no limits loads every table as its first time, and its _kept row measures
// that load (labelled so): speed_ratio.py then pairs a table's kept load on this tree with
// its one kind of load on the older tree.
// cpu_ms counts the spinning of OpenCV's idle workers after each of their loops too, which
// an older tree that leaves its loops to them pays many times over its own work, and more
// the more cores stand idle: with OPENCV_FOR_THREADS_NUM=1 both trees run every OpenCV
// loop on its caller, and cpu_ms is the work alone.
// The set: KVARO_SCREEN_SET (made by tests/tools/gen_screen_recognition_set.py with
// --templates-per-number 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/screen/screen_frame.hpp"
#include "core/screen/template_matcher.hpp"

namespace fs = std::filesystem;
using namespace kvaro;

namespace {

fs::path scratch() { return fs::temp_directory_path() / ("kvaro_bench_load_" + std::to_string(::getpid())); }

fs::path set_dir() {
  static const fs::path set = [] {
    const char* s = std::getenv("KVARO_SCREEN_SET");
    fs::create_directories(scratch());
    load_screen_frame(scratch());
    get_logger("")->set_level(Level::Error);
    screen_log()->set_level(Level::Error);
    return s ? fs::path(s) : fs::path();
  }();
  return set;
}

double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

template <class M>
void wait_for_limits(M& m) {
  if constexpr (requires { m.wait_for_limits(); }) m.wait_for_limits();
}

template <class Options>
bool keep_limits(Options& options, const std::string& table) {
  if constexpr (requires { options.limits_store; }) {
    options.limits_store = scratch() / ("limits_" + table + ".json");
    fs::remove(options.limits_store);
    MultiScaleTemplateMatcher first(set_dir() / "templates" / table, options);
    wait_for_limits(first);
    return true;
  } else {
    return false;
  }
}

void BM_LoadCpu(benchmark::State& state, const std::string& table, bool kept) {
  if (set_dir().empty()) {
    state.SkipWithError("set KVARO_SCREEN_SET");
    return;
  }
  MatcherOptions options;
  if (kept && !keep_limits(options, table)) state.SetLabel("keeps no limits: a first load");
  std::vector<double> cpu, wall;
  for (auto _ : state) {
    const double c0 = cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    {
      MultiScaleTemplateMatcher m(set_dir() / "templates" / table, options);
      wait_for_limits(m);
      benchmark::DoNotOptimize(m.get_total_templates());
      cpu.push_back(cpu_ms() - c0);
      wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  state.counters["cpu_ms"] = median(cpu);
  state.counters["wall_ms"] = median(wall);
}
BENCHMARK_CAPTURE(BM_LoadCpu, badge_100, "badge_100", false)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadCpu, ring_125, "ring_125", false)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadCpu, movingring_150, "movingring_150", false)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadCpu, gradbadge_100, "gradbadge_100", false)->Iterations(3)->Unit(benchmark::kMillisecond);

// Every table of the set, its limits kept (registered before the run, from the set's
// templates folder).
[[maybe_unused]] const bool kept_registered = [] {
  const char* s = std::getenv("KVARO_SCREEN_SET");
  if (!s) return false;
  std::error_code ec;
  std::vector<std::string> tables;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(s) / "templates", ec))
    if (e.is_directory(ec)) tables.push_back(e.path().filename().string());
  std::sort(tables.begin(), tables.end());
  for (const std::string& table : tables)
    benchmark::RegisterBenchmark(("BM_LoadCpu/" + table + "_kept").c_str(), BM_LoadCpu, table, true)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  return !tables.empty();
}();

}  // namespace
