// Frame times of the compact view's busiest moment under Xvfb
// (xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/compact/bench_compact):
//   BM_CompactBusyFrames  10 s at 60 frames a second; every frame recolours the 24
//                         LED segments as a travelling wave, moves the goal bar, and
//                         changes the profit card's text and colours, then lets Tk
//                         draw (update idletasks). Counters: median_ms, p99_ms, worst_ms
//                         of the frame's own work (goal: p99 under 16 ms).
//   BM_CompactRefreshUnchanged  one refresh of the compact view with nothing changed
//                         (counter redraws: widgets reconfigured per refresh, goal 0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "../../tests/gui/app_test_access.hpp"
#include "../support/bench_stats.hpp"
#include "../support/window_bench.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/compact/compact_view.hpp"
#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "util/pytext.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using kvaro::testing::KvaroAppTestAccess;

class BenchApp : public kvaro::gui::KvaroApp {
 public:
  using kvaro::gui::KvaroApp::KvaroApp;
};

// The main window over a fresh profile, shown in the compact view with 30 numbers.
std::unique_ptr<BenchApp> make_compact_app(const fs::path& app_dir) {
  kvaro::gui::set_reduced_motion(true);  // the switch itself is not measured
  auto app = kvaro::bench::start_window_app<BenchApp>(app_dir);
  if (!app) return nullptr;
  for (int i = 0; i < 30; ++i) KvaroAppTestAccess::last_numbers(*app).push_back((i * 7) % 37);
  KvaroAppTestAccess::set_view_mode(*app, kvaro::gui::VIEW_COMPACT);
  app->interp().run_for(300);
  KvaroAppTestAccess::compact_refresh(*app, nullptr);
  return app;
}

void BM_CompactBusyFrames(benchmark::State& state) {
  const fs::path dir = kvaro::bench::bench_dir("kvaro-bench-compact");
  auto app = make_compact_app(dir);
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  kvaro::gui::CompactWidgets& w = KvaroAppTestAccess::compact_widgets(*app);
  const std::string brand = kvaro::gui::theme::C["brand"], off = kvaro::gui::theme::C["hairline"];
  std::vector<double> frames;
  for (auto _ : state) {
    frames.clear();
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 600; ++f) {
      const auto due = start + std::chrono::microseconds(16667LL * f);
      std::this_thread::sleep_until(due);
      const auto t0 = std::chrono::steady_clock::now();
      // LED wave: a bright crest travels along the strip.
      for (int i = 0; i < kvaro::gui::LED_COUNT; ++i) {
        const double d = std::fabs(i - std::fmod(f * 0.4, kvaro::gui::LED_COUNT));
        const std::string c = kvaro::gui::lerp_color(off, brand, std::max(0.0, 1.0 - d / 4.0));
        w.leds->itemconfigure("led" + std::to_string(i), {{"fill", c}, {"outline", c}});
      }
      // The bar fills and the profit card counts and flashes.
      w.goal_bar->set((f % 120) / 120.0);
      w.profit->configure({{"text", kvaro::brl(f * 0.5, 2, true)},
                           {"text_color", f % 2 ? kvaro::gui::theme::C["success"] : kvaro::gui::theme::C["text"]}});
      w.profit_box->configure(
          {{"fg_color", kvaro::gui::lerp_color("#2bd96b", kvaro::gui::theme::C["bg_card"], (f % 30) / 30.0)}});
      app->interp().call({"update", "idletasks"});
      frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      app->interp().update();
    }
  }
  kvaro::bench::report_frame_times(state, frames);
  app.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_CompactBusyFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CompactRefreshUnchanged(benchmark::State& state) {
  const fs::path dir = kvaro::bench::bench_dir("kvaro-bench-compact-r");
  auto app = make_compact_app(dir);
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  KvaroAppTestAccess::compact_refresh(*app, nullptr);
  const std::uint64_t before = kvaro::tk::Widget::redraw_count();
  std::int64_t n = 0;
  for (auto _ : state) {
    KvaroAppTestAccess::compact_refresh(*app, nullptr);
    ++n;
  }
  state.counters["redraws"] = static_cast<double>(kvaro::tk::Widget::redraw_count() - before) /
                              static_cast<double>(std::max<std::int64_t>(1, n));
  app.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_CompactRefreshUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
