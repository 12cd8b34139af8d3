// The authorized plan click on the fixture casino (headed Debian chromium; run
// under xvfb-run), 20 bets of one chip and one target each, with a real journal:
//
// - driver round trips of one plan click, counted in the client, against the
//   fewest its page task allows: the snapshot's three trips (the evaluation,
//   its properties, the data's value), the native click, and the release of
//   the three handles the snapshot collected (7);
// - round trips of the preflight against its fewest: the bound frame's two
//   scripts (scale, evidence) and one footer read (3);
// - the click's own time, from the claim to the finish (the page task's queue
//   wait included), median and 99th percentile, beside a bare page evaluation
//   measured in the same run (the floor of any page task), and the mean of each
//   stage of the click's TIMING line (queue wait, lease/frame/journal checks,
//   snapshot read, checks and native click).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/runtime/test_support.hpp"
#include "reduvuze_ved/execution/plan_click_rig.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::execution {
namespace {

constexpr std::uint64_t kClickFloor = 7;
constexpr std::uint64_t kPreflightFloor = 3;

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// The mean milliseconds of `stage` over the "TIMING plan click" lines.
double stage_mean_ms(const std::vector<std::string>& lines, const std::string& stage) {
  double total = 0;
  int n = 0;
  for (const auto& line : lines) {
    if (line.find("TIMING plan click ") == std::string::npos) continue;
    const auto at = line.find(" " + stage + "=");
    if (at == std::string::npos) continue;
    total += std::stod(line.substr(at + stage.size() + 2));
    ++n;
  }
  return n ? total / n : 0.0;
}

double since_ms(SteadyClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(steady_now() - t0).count();
}

void BM_PlanClick(benchmark::State& state) {
  const auto log = test::capture("reduvuze_ved.controller", Level::Info);
  testing::PlanClickRig r;
  r.open("playtech");
  const auto page = r.b.controller->run_on_page<std::shared_ptr<pw::Page>>(
      [](const std::shared_ptr<pw::Page>& p) { return p; }, 10.0);
  const auto trips = [&] { return page->driver_round_trips(); };

  std::vector<double> click_ms, bare_ms;
  std::uint64_t click_trips = 0, clicks = 0, preflight_trips = 0, preflights = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.next_round("playtech");
    r.authorize_red(5);
    state.ResumeTiming();
    const auto before_preflight = trips();
    if (r.exec.validate_plan_execution(*r.lease) != PreflightAnswer::passed) {
      state.SkipWithError("preflight refused");
      return;
    }
    preflight_trips += trips() - before_preflight;
    ++preflights;
    state.PauseTiming();
    r.admit();
    state.ResumeTiming();
    for (std::size_t i = 0; i < r.plan->physical_locator_sequence.size(); ++i) {
      state.PauseTiming();
      r.journal->start_click(r.attempt_id, static_cast<std::int64_t>(i), r.kind(i), r.locator(i));
      state.ResumeTiming();
      const auto before = trips();
      const auto t0 = steady_now();
      const bool made = r.exec.click_locator(r.locator(i), *r.lease);
      click_ms.push_back(since_ms(t0));
      click_trips += trips() - before;
      ++clicks;
      if (!made) {
        state.SkipWithError(("click refused: " + r.exec.last_plan_click_rejection()).c_str());
        return;
      }
      state.PauseTiming();
      r.journal->complete_click(r.attempt_id, static_cast<std::int64_t>(i));
      const auto b0 = steady_now();
      r.b.controller->run_on_page<int>(
          [](const std::shared_ptr<pw::Page>& p) {
            p->main_frame()->evaluate("1 + 1", pw::JsUndefined{}, pw::Deadline::in(std::chrono::seconds(5)));
            return 0;
          },
          10.0);
      bare_ms.push_back(since_ms(b0));
      state.ResumeTiming();
    }
  }
  const double per_click = static_cast<double>(click_trips) / static_cast<double>(clicks);
  const double per_preflight = static_cast<double>(preflight_trips) / static_cast<double>(preflights);
  state.counters["trips_per_click"] = per_click;
  state.counters["trips_floor_per_click"] = static_cast<double>(kClickFloor);
  state.counters["trips_ratio"] = per_click / static_cast<double>(kClickFloor);
  state.counters["preflight_trips"] = per_preflight;
  state.counters["preflight_floor"] = static_cast<double>(kPreflightFloor);
  state.counters["click_ms_p50"] = percentile(click_ms, 0.5);
  state.counters["click_ms_p99"] = percentile(click_ms, 0.99);
  state.counters["bare_task_ms_p50"] = percentile(bare_ms, 0.5);
  for (const char* stage : {"dispatch", "audit", "snapshot", "click"})
    state.counters[std::string("stage_ms_") + stage] = stage_mean_ms(log->lines(), stage);
  state.counters["click_over_bare_p50"] = percentile(click_ms, 0.5) / percentile(bare_ms, 0.5);
}
BENCHMARK(BM_PlanClick)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvaro::execution
