// Frame time of the busiest moment on the reactions' side, run under Xvfb
// (xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/reactions/bench_reactions):
//   BM_BusiestMoment/parts:7/frames:600  10 s at 60 frames a second while a goal moment (LED switch-off
//                     over a 24-LED strip, goal bar fill, card entrance), a settled bet
//                     (both counts, both card flashes), a number pop with its history
//                     fades and a strategy pill transition run together, restarted
//                     every 1.2 s. A frame is one engine tick plus Tk's redraw of what it
//                     changed ("update idletasks"). Counters: median_ms, p99_ms, worst_ms
//                     (goal: p99 under 16 ms). parts 1, 2 and 4 run the moment, the
//                     settled bet, and the number with the pill alone for 3 s each.
// The compact view's widgets here are a stand-in of the same shape (24 LED rectangles,
// status dot, number ring, seven history chips, profit card, strategy chips, goal bar,
// moment card).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "../../tests/gui/app_test_access.hpp"
#include "../support/bench_stats.hpp"
#include "../support/window_bench.hpp"
#include "core/engine/strategy_manager.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/main_screen/main_screen.hpp"
#include "gui/motion.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using kvaro::testing::KvaroAppTestAccess;

namespace tk = kvaro::tk;
namespace gui = kvaro::gui;

class BenchApp : public gui::KvaroApp {
 public:
  using gui::KvaroApp::KvaroApp;
};

// Frames come from the loop below, not from Tk timers.
class LoopFrames : public gui::FrameScheduler {
 public:
  std::uint64_t after(int, std::function<void()>) override { return ++next_; }
  void after_cancel(std::uint64_t) override {}

 private:
  std::uint64_t next_ = 0;
};

void build_compact_stand_in(BenchApp& app) {
  const auto& C = gui::theme::C;
  auto& w = KvaroAppTestAccess::compact_widgets(app);
  KvaroAppTestAccess::compact_frame(app) =
      tk::make<tk::Frame>(app.root(), {{"fg_color", C["bg_dark"]}, {"width", 360}});
  KvaroAppTestAccess::compact_frame(app)->place({{"x", 0}, {"y", 0}});
  auto scroll = tk::make<tk::Frame>(*KvaroAppTestAccess::compact_frame(app), {{"fg_color", C["bg_dark"]}});
  scroll->pack({{"fill", "both"}});
  w.scroll = scroll;
  w.leds = tk::make<tk::Canvas>(*scroll, {{"width", 300}, {"height", 10}});
  w.leds->pack();
  w.dot = tk::make<tk::Canvas>(*scroll, {{"width", 30}, {"height", 30}});
  w.dot->pack();
  w.status = tk::make<tk::Label>(*scroll, {{"text", "EM ESPERA"}});
  w.status->pack();
  w.last = tk::make<tk::Label>(*scroll, {{"width", 68}, {"height", 68}, {"text", "7"}});
  w.last->pack();
  for (int i = 0; i < 7; ++i) {
    w.history.push_back(tk::make<tk::Label>(*scroll, {{"width", 30}, {"height", 30}, {"text", "1"}}));
    w.history.back()->pack({{"side", "left"}});
  }
  w.profit_box = tk::make<tk::Frame>(
      *scroll, {{"fg_color", C["bg_card"]}, {"border_color", C["hairline"]}, {"border_width", 1}, {"height", 50}});
  w.profit_box->pack();
  w.profit = tk::make<tk::Label>(*w.profit_box, {{"text", "R$ 0,00"}});
  w.profit->pack();
  for (const char* k : {"divu", "rirudi", "reraza", "ardelo", "rerive", "original"}) {
    auto chip = tk::make<tk::Frame>(*scroll, {{"fg_color", C["bg_card"]}, {"border_width", 1}, {"height", 28}});
    chip->pack();
    auto lbl = tk::make<tk::Label>(*chip, {{"text", ""}});
    lbl->pack();
    w.chips[k] = {chip, lbl};
  }
  w.goal_bar = tk::make<tk::ProgressBar>(*scroll, {{"progress_color", C["success"]}, {"fg_color", C["hairline"]}});
  w.goal_bar->pack();
  w.moment = tk::make<tk::Frame>(*scroll, {{"fg_color", C["bg_dark"]}, {"border_width", 1}, {"height", 70}});
  w.moment_title = tk::make<tk::Label>(*w.moment, {{"text", ""}});
  w.moment_title->pack();
  w.moment_close = tk::make<tk::Button>(*w.moment, {{"text", "×"}, {"width", 24}});
  w.moment_close->pack();
  w.moment_text = tk::make<tk::Label>(*w.moment, {{"text", ""}, {"wraplength", 300}});
  w.moment_text->pack();
  w.controls_box = tk::make<tk::Frame>(*scroll, {{"height", 40}});
  w.controls_box->pack();
  KvaroAppTestAccess::compact_pop_sizes(app) = {58, 68};
  app.compact_view()->draw_leds();
}

std::unique_ptr<BenchApp> make_app(const fs::path& app_dir) {
  auto app = kvaro::bench::start_window_app<BenchApp>(app_dir);
  if (!app) return nullptr;
  build_compact_stand_in(*app);
  app->interp().run_for(1500);  // the frame pre-drawing chain ends
  return app;
}

// Which reactions a burst starts (the argument of the benchmark).
enum BurstParts { kMoment = 1, kSettled = 2, kNumberAndPill = 4, kAll = 7 };

// One burst: the chosen reactions of the busiest moment at once.
void start_burst(BenchApp& app, int round, int parts) {
  app._moment_clear();
  if (parts & kNumberAndPill) {
    KvaroAppTestAccess::last_numbers(app).push_back(round % 37);
    KvaroAppTestAccess::reactions(app).react_number();
  }
  if (parts & kSettled)
    KvaroAppTestAccess::reactions(app).react_settled(
        {kvaro::StrategyKey::divu, round % 2 == 0, 25.0, 25.0 * (round % 5)});
  const auto& card = app.main_screen().strategy_cards().at("divu");
  if (!(parts & kNumberAndPill)) {
  } else if (auto before = KvaroAppTestAccess::reactions(app).pill_snapshot("divu", card)) {
    const bool on = round % 2 == 0;
    card.status_badge->configure(
        {{"text", on ? "SINAL!" : "AGUARDANDO"}, {"text_color", gui::theme::C[on ? "success" : "text3"]}});
    KvaroAppTestAccess::reactions(app).react_pill("divu", card, *before);
  }
  if (parts & kMoment) KvaroAppTestAccess::moment_show(app, round % 2 == 0 ? "goal" : "stop", 100.0);
}

void BM_BusiestMoment(benchmark::State& state) {
  const fs::path dir = kvaro::bench::bench_dir("kvaro-bench-reactions");
  auto app = make_app(dir);
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  LoopFrames frames;
  KvaroAppTestAccess::motion(*app) =
      std::make_unique<gui::Motion>(frames, gui::monotonic_seconds, [] { return false; });
  const int parts = static_cast<int>(state.range(0));
  const int frame_count = static_cast<int>(state.range(1));
  std::vector<double> ms;
  for (auto _ : state) {
    ms.clear();
    const auto t0 = std::chrono::steady_clock::now();
    auto next = t0;
    int round = 0;
    for (int frame = 0; frame < frame_count; ++frame) {
      if (frame % 72 == 0) start_burst(*app, round++, parts);
      const auto a = std::chrono::steady_clock::now();
      KvaroAppTestAccess::motion(*app)->tick();
      app->interp().call({tk::Obj("update"), tk::Obj("idletasks")});
      const auto b = std::chrono::steady_clock::now();
      ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
  }
  kvaro::bench::report_frame_times(state, ms);
  app.reset();
  fs::remove_all(dir);
}
// {parts, frames}: everything for 10 s, then each group alone for 3 s.
BENCHMARK(BM_BusiestMoment)
    ->ArgNames({"parts", "frames"})
    ->Args({kAll, 600})
    ->Args({kMoment, 180})
    ->Args({kSettled, 180})
    ->Args({kNumberAndPill, 180})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
