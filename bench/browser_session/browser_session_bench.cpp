// The browser block on the Tk thread, run under Xvfb
// (xvfb-run -a build/bench/browser_session/bench_browser_session):
//   BM_ApplyStatusUnchanged  one _apply_chromium_status of the snapshot already shown
//                            (goal: under the main screen's 200 us refresh budget);
//                            counter floor_us = one bare snapshot_status in the same run
//   BM_StopWhileACommandRuns the operator's stop (stop_mission on the Tk thread) while
//                            another thread holds the session's command lease for
//                            `held_ms`, as a clicking submission does: median and worst of
//                            20 stops, and the ratio of the median to the held time
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <vector>

#include "../../tests/gui/app_test_access.hpp"
#include "../support/window_bench.hpp"
#include "gui/browser_session/browser_state.hpp"
#include "gui/tk/widget.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "util/steady_clock.hpp"

namespace fs = std::filesystem;

namespace {

using kvaro::testing::KvaroAppTestAccess;

class BenchApp : public kvaro::gui::KvaroApp {
 public:
  using kvaro::gui::KvaroApp::KvaroApp;
};

// The window with a session made for the built-in address (its browser not opened),
// one for the whole run (the program folder is fixed once per process).
BenchApp* window_app() {
  static const fs::path dir = kvaro::bench::bench_dir("kvaro-bench-browser");
  static std::unique_ptr<BenchApp> app = [] {
    auto made = kvaro::bench::start_window_app<BenchApp>(dir);
    if (made && !KvaroAppTestAccess::commit_chromium_bet_address(*made)) made.reset();
    return made;
  }();
  return app.get();
}

double seconds_since(kvaro::SteadyClock::time_point start) {
  return std::chrono::duration<double>(kvaro::steady_now() - start).count();
}

void BM_ApplyStatusUnchanged(benchmark::State& state) {
  BenchApp* app = window_app();
  if (!app) {
    state.SkipWithError("no browser session in the window");
    return;
  }
  const auto session = KvaroAppTestAccess::chromium(*app).session();
  const std::optional<kvaro::session::SessionStatus> shown = session->snapshot_status();
  KvaroAppTestAccess::apply_chromium_status(*app, shown, "");
  const std::uint64_t before = kvaro::tk::Widget::redraw_count();
  for (auto _ : state) KvaroAppTestAccess::apply_chromium_status(*app, shown, "");
  state.counters["redraws"] = benchmark::Counter(static_cast<double>(kvaro::tk::Widget::redraw_count() - before) /
                                                 static_cast<double>(state.iterations()));
  const auto start = kvaro::steady_now();
  constexpr int kFloorRuns = 10000;
  for (int i = 0; i < kFloorRuns; ++i) benchmark::DoNotOptimize(session->snapshot_status());
  state.counters["floor_us"] = seconds_since(start) * 1e6 / kFloorRuns;
}
BENCHMARK(BM_ApplyStatusUnchanged)->Unit(benchmark::kMicrosecond);

void BM_StopWhileACommandRuns(benchmark::State& state) {
  BenchApp* app = window_app();
  if (!app) {
    state.SkipWithError("no browser session in the window");
    return;
  }
  const auto session = KvaroAppTestAccess::chromium(*app).session();
  const auto held = std::chrono::milliseconds(state.range(0));
  std::vector<double> waits;
  for (auto _ : state) {
    waits.clear();
    for (int i = 0; i < 20; ++i) {
      std::atomic<bool> inside{false};
      std::thread command([&] {
        session->command(kvaro::session::LeaseOptions{}, [&](std::int64_t) {
          inside = true;
          std::this_thread::sleep_for(held);
        });
      });
      while (!inside.load()) std::this_thread::yield();
      const auto start = kvaro::steady_now();
      KvaroAppTestAccess::stop_reduvuze_ved(*app);
      waits.push_back(seconds_since(start) * 1e3);
      command.join();
      app->interp().run_for(20);  // the stop's own browser command reports back
    }
  }
  std::sort(waits.begin(), waits.end());
  const double median = (waits[9] + waits[10]) / 2;
  state.counters["median_ms"] = median;
  state.counters["worst_ms"] = waits.back();
  state.counters["held_ms"] = static_cast<double>(held.count());
  state.counters["ratio"] = median / static_cast<double>(held.count());
}
BENCHMARK(BM_StopWhileACommandRuns)->Arg(20)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
