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

#include "core/profiles/data_manager.hpp"
#include "core/runtime/paths.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/compact/compact_view.hpp"
#include "gui/gui_log.hpp"
#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "util/pytext.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path staged() { return fs::path(KVARO_BINARY_DIR) / "kvaro"; }

class BenchApp : public kvaro::gui::KvaroApp {
 public:
  using kvaro::gui::KvaroApp::_compact_refresh;
  using kvaro::gui::KvaroApp::_set_view_mode;
  using kvaro::gui::KvaroApp::KvaroApp;
};

// The main window over a fresh profile, shown in the compact view with 30 numbers.
std::unique_ptr<BenchApp> make_compact_app(const fs::path& app_dir) {
  fs::create_directories(app_dir);
  kvaro::set_launch_facts({.packaged = false, .resource_dir = staged(), .app_dir = app_dir});
  kvaro::gui::theme::set_assets_dir(staged() / "assets");
  kvaro::gui::set_log_sink([](kvaro::gui::LogLevel, const std::string&, const std::string&) {});
  kvaro::gui::set_reduced_motion(true);  // the switch itself is not measured
  {
    kvaro::DataManager dm(app_dir / "data");
    dm.activate_profile("ana", true);
    dm.clear_active_profile();
  }
  kvaro::gui::KvaroAppOptions options;
  options.data_dir = app_dir / "data";
  auto app = std::make_unique<BenchApp>(options);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!app->main_built() && std::chrono::steady_clock::now() < end) app->interp().run_for(10);
  if (!app->main_built()) return nullptr;
  for (int i = 0; i < 30; ++i) app->last_numbers.push_back((i * 7) % 37);
  app->_set_view_mode(kvaro::gui::VIEW_COMPACT);
  app->interp().run_for(300);
  app->_compact_refresh(nullptr);
  return app;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(p * v.size())) - 1);
  return v[i];
}

void BM_CompactBusyFrames(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("kvaro-bench-compact-" + std::to_string(::getpid()));
  auto app = make_compact_app(dir);
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  kvaro::gui::CompactWidgets& w = app->_compact_widgets;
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
  state.counters["median_ms"] = percentile(frames, 0.5);
  state.counters["p99_ms"] = percentile(frames, 0.99);
  state.counters["worst_ms"] = *std::max_element(frames.begin(), frames.end());
  state.counters["frames"] = static_cast<double>(frames.size());
  app.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_CompactBusyFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CompactRefreshUnchanged(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("kvaro-bench-compact-r-" + std::to_string(::getpid()));
  auto app = make_compact_app(dir);
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  app->_compact_refresh(nullptr);
  const std::uint64_t before = kvaro::tk::Widget::redraw_count();
  std::int64_t n = 0;
  for (auto _ : state) {
    app->_compact_refresh(nullptr);
    ++n;
  }
  state.counters["redraws"] = static_cast<double>(kvaro::tk::Widget::redraw_count() - before) /
                              static_cast<double>(std::max<std::int64_t>(1, n));
  app.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_CompactRefreshUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
