// Play-loop benchmarks:
// - BM_PreciseWaitLateness: 1,000 precise waits of 10 ms; reports how late each ended
//   (median and 99th percentile, in microseconds).
// - BM_OriginalPlacement: one Original bet (clear, chip, five double streets) by real
//   XTest clicks into the fixture table on a private Xvfb with openbox; reports the time
//   from the first to the last click (median, ms) and the whole placement.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "../../tests/core/playloop/playloop_support.hpp"
#include "../../tests/support/private_display.hpp"
#include "table/table_fixture.hpp"

#include <X11/Xlib.h>  // after gtest: Xlib's macros break its headers

namespace kvaro {
namespace {

using namespace playtest;
using kvaro::test::PrivateDisplay;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_PreciseWaitLateness(benchmark::State& state) {
  RecordingPlatform desk;
  ScreenRig screen(desk);
  AutoPlayer player(*screen.capture, player_options(desk, screen.dir));
  player.TEST_set_running(true);
  std::vector<double> late_us;
  const auto never = [] { return false; };
  for (auto _ : state) {
    const double start = loop_seconds();
    player.precise_wait(0.010, never);
    late_us.push_back((loop_seconds() - start - 0.010) * 1e6);
  }
  state.counters["late_p50_us"] = percentile(late_us, 0.50);
  state.counters["late_p99_us"] = percentile(late_us, 0.99);
  state.counters["late_max_us"] = percentile(late_us, 1.0);
}
BENCHMARK(BM_PreciseWaitLateness)->Iterations(1000)->Unit(benchmark::kMillisecond);

// The real desktop, noting when each click was sent.
class TimedDesk : public Platform {
 public:
  std::optional<ScreenSize> screen_size() override { return platform().screen_size(); }
  std::string foreground_window_title() override { return platform().foreground_window_title(); }
  ForegroundWindow foreground_window() override { return platform().foreground_window(); }
  void open_path(const std::filesystem::path&) override {}
  std::optional<PointerPoint> pointer_position() override { return platform().pointer_position(); }
  void click_at(int x, int y) override {
    sent.push_back(loop_seconds());
    platform().click_at(x, y);
  }
  std::vector<double> sent;
};

void BM_OriginalPlacement(benchmark::State& state) {
  PrivateDisplay x;
  if (!x.ok() || !x.start_wm()) {
    state.SkipWithError("no private X server with a window manager");
    return;
  }
  testing::FixtureTable table({"-geometry", "+60+40"});
  if (!table.ready()) {
    state.SkipWithError("fixture table did not start");
    return;
  }
  for (int i = 0; i < 250 && platform().foreground_window().title != "Mesa de Teste"; ++i) ::usleep(20000);
  TimedDesk desk;
  ScreenRig screen(desk);
  CalibrationConfig c;
  const auto at = [&](const std::string& n) {
    return ClickPosition{table.points().at(n).x, table.points().at(n).y, n};
  };
  c.chips.set("5", at("chip:5"));
  for (const char* k : {"4-9", "10-15", "16-21", "22-27", "28-33"})
    c.double_streets.set(k, at(std::string("street:") + k));
  c.clear_bet = at("clear");
  c.target_window_title = "Mesa de Teste";
  screen.capture->set_config(c);
  AutoPlayer player(*screen.capture, player_options(desk, screen.dir));
  std::vector<double> first_to_last_ms;
  for (auto _ : state) {
    desk.sent.clear();
    if (player.place_original_bet(0, 25) != PlacementOutcome::placed) {
      state.SkipWithError("placement refused");
      return;
    }
    // From the chip selection to the last street (the clear click and its pause before).
    first_to_last_ms.push_back((desk.sent.back() - desk.sent[1]) * 1000.0);
  }
  state.counters["chip_to_last_p50_ms"] = percentile(first_to_last_ms, 0.5);
  state.counters["chip_to_last_max_ms"] = percentile(first_to_last_ms, 1.0);
}
BENCHMARK(BM_OriginalPlacement)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvaro
