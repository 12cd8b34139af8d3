// One display refresh of the main screen with a full engine status and 100 numbers held,
// run under Xvfb (xvfb-run -a build/bench/main_screen/bench_main_screen):
//   BM_RefreshUnchanged   nothing changed since the last pass (goal: no widget redrawn,
//                         under 200 us); counter redraws = widgets redrawn per pass
//   BM_RefreshAllChanged  bankroll, numbers, strip, bars and every card changed per pass
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "../../tests/gui/app_test_access.hpp"
#include "../support/window_bench.hpp"
#include "core/engine/strategy_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using kvaro::testing::KvaroAppTestAccess;

class BenchApp : public kvaro::gui::KvaroApp {
 public:
  using kvaro::gui::KvaroApp::KvaroApp;
};

std::vector<int> numbers_from(int seed) {
  std::vector<int> out;
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
  for (int i = 0; i < 100; ++i) {
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<int>((x >> 8) % 37));
  }
  return out;
}

// The main window over a fresh profile, its engine fed 100 numbers.
std::unique_ptr<BenchApp> make_app(const fs::path& app_dir) {
  auto app = kvaro::bench::start_window_app<BenchApp>(app_dir);
  if (!app) return nullptr;
  app->interp().run_for(300);
  for (int n : numbers_from(1)) {
    app->shared()->strategy_manager->process_number(n);
    KvaroAppTestAccess::last_numbers(*app).push_back(n);
  }
  KvaroAppTestAccess::update_display(*app);
  return app;
}

void BM_RefreshUnchanged(benchmark::State& state) {
  const fs::path dir = kvaro::bench::bench_dir("kvaro-bench-screen");
  auto app = make_app(dir);
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  const std::uint64_t before = kvaro::tk::Widget::redraw_count();
  for (auto _ : state) KvaroAppTestAccess::update_display(*app);
  state.counters["redraws"] = benchmark::Counter(static_cast<double>(kvaro::tk::Widget::redraw_count() - before) /
                                                 static_cast<double>(state.iterations()));
  KvaroAppTestAccess::on_closing(*app);
  app.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMicrosecond);

void BM_RefreshAllChanged(benchmark::State& state) {
  const fs::path dir = kvaro::bench::bench_dir("kvaro-bench-screen2");
  auto app = make_app(dir);
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  const std::vector<int> lists[2] = {numbers_from(1), numbers_from(2)};
  const kvaro::StrategySet actives[2] = {kvaro::StrategySet::all(), kvaro::StrategySet{"divu"}};
  int flip = 0;
  const std::uint64_t before = kvaro::tk::Widget::redraw_count();
  for (auto _ : state) {
    state.PauseTiming();
    flip ^= 1;
    KvaroAppTestAccess::last_numbers(*app) = lists[flip];
    app->shared()->strategy_manager->set_bankroll(flip ? 1500.0 : 2750.25);
    app->shared()->strategy_manager->set_active_strategies(actives[flip]);
    state.ResumeTiming();
    KvaroAppTestAccess::update_display(*app);
  }
  state.counters["redraws"] = benchmark::Counter(static_cast<double>(kvaro::tk::Widget::redraw_count() - before) /
                                                 static_cast<double>(state.iterations()));
  KvaroAppTestAccess::on_closing(*app);
  app.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_RefreshAllChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
