// The browser block's work on the Tk thread, run under Xvfb in the offline runner
// (xvfb-run -a -s "-screen 0 1920x1080x24" build/tests/support/kvaro_offline_run --
//  build/bench/browser_session/bench_browser_session):
//   BM_ApplyStatusUnchanged  one _apply_chromium_status of the snapshot already shown
//                            (goal: under the main screen's 200 us refresh budget);
//                            counter floor_us = one bare snapshot_status in the same run
//   BM_StopWhileASubmissionClicks the operator's stop while a real submission clicks: the
//                            real session with Debian's chromium on the fixture casino's
//                            Playtech table, a Divu bet submitted while bets are open,
//                            each spot click held `click_block_ms` by the table. Once the
//                            casino's bet book logs the first click, the benchmark's
//                            thread runs stop_mission, then close, as the window runs
//                            them on its Tk thread. Per stop: how long stop_mission
//                            waited, the whole stop (stop_mission and close), and the
//                            submission's own duration in the same round. Over 20 stops:
//                            the median and worst of each, the ratio of the median waits
//                            to the median submission, and how long stop_mission ran on
//                            once the submission had returned. A fresh session and
//                            browser for every stop (a closed session does not reopen).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/gui/app_test_access.hpp"
#include "../../tests/reduvuze_ved/session/session_browser_fixture.hpp"
#include "../support/bench_stats.hpp"
#include "../support/window_bench.hpp"
#include "core/engine/strategy_manager.hpp"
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

// One round of the real stop: the session tests' own casino fixture, driven by hand.
class StopRound final : public kvaro::test::SessionOnCasino {
 public:
  using SessionOnCasino::casino;
  using SessionOnCasino::s;

  ~StopRound() override {
    if (set_up_) TearDown();
  }
  void TestBody() override {}
  // The browser on the Playtech table, each spot click held `click_block_ms`, a mission
  // with real bets on over an open round; false when any step fails.
  bool ready(int click_block_ms) {
    set_up_ = true;
    SetUp();
    if (!s) return false;
    s->open_browser();
    open_table("playtech");
    casino.set_fault("click_block_ms", click_block_ms);
    if (!wait_in_table("window.casinoState.faults.click_block_ms === " + std::to_string(click_block_ms))) return false;
    s->detect_table();
    casino.open_bets("playtech");
    if (!wait_in_table("document.body.dataset.phase === 'open'")) return false;
    kvaro::session::MissionRequest mission;
    mission.bankroll = std::int64_t{1000};
    s->start_mission(mission);
    return s->enable_real().state == kvaro::session::SessionState::real_enabled;
  }

 private:
  bool set_up_ = false;
};

// Divu alone, whose recommendation after two reds is a bet on black.
std::unique_ptr<kvaro::StrategyManager> engine_after_two_reds() {
  auto engine = std::make_unique<kvaro::StrategyManager>();
  engine->set_bankroll(1000.0);
  engine->set_active_strategies(kvaro::StrategySet::of(std::vector<std::string>{"divu"}));
  engine->configure({{"divu_consecutive", 2}});
  engine->start_session();
  engine->process_number(1);
  engine->process_number(3);
  return engine;
}

void BM_StopWhileASubmissionClicks(benchmark::State& state) {
  const int click_block_ms = static_cast<int>(state.range(0));
  constexpr int kStops = 20;
  std::vector<double> stop_ms, whole_ms, submission_ms, after_ms;
  std::map<std::string, int> outcomes;
  int late = 0;  // stops that came after the submission had ended
  for (auto _ : state) {
    for (int i = 0; i < kStops; ++i) {
      StopRound round;
      if (!round.ready(click_block_ms)) return state.SkipWithError("no open round with real bets on");
      const auto engine = engine_after_two_reds();
      const kvaro::Recommendation rec = engine->get_bet_recommendation();
      const kvaro::session::SessionStatus seen = round.s->snapshot_status();
      kvaro::session::SubmissionRequest request;
      request.profit = std::int64_t{0};
      request.expected_status = &seen;
      request.recommendation_guard = engine.get();
      request.result_at = kvaro::monotonic_seconds();
      std::optional<kvaro::session::SubmissionReceipt> receipt;
      std::string failure;
      kvaro::SteadyClock::time_point submitted, returned;
      std::thread submission([&] {
        submitted = kvaro::steady_now();
        try {
          receipt.emplace(round.s->submit_recommendation(kvaro::plan::RecommendationInput(rec), request));
        } catch (const std::exception& e) {
          failure = e.what();
        }
        returned = kvaro::steady_now();
      });
      if (!round.casino.wait_for_book(1, std::chrono::seconds(30))) {
        submission.join();
        return state.SkipWithError("the submission clicked nothing");
      }
      const auto start = kvaro::steady_now();
      try {
        round.s->stop_mission();
      } catch (const std::exception&) {
        // A refused stop still waited for the lease; close below ends the session.
      }
      const auto stopped = kvaro::steady_now();
      try {
        round.s->close();
      } catch (const std::exception&) {
      }
      const auto closed = kvaro::steady_now();
      submission.join();
      late += returned < start;
      ++outcomes[receipt ? std::string(to_text(receipt->outcome)) + ":" + receipt->reason_code : "threw:" + failure];
      stop_ms.push_back(std::chrono::duration<double, std::milli>(stopped - start).count());
      whole_ms.push_back(std::chrono::duration<double, std::milli>(closed - start).count());
      submission_ms.push_back(std::chrono::duration<double, std::milli>(returned - submitted).count());
      after_ms.push_back(std::chrono::duration<double, std::milli>(stopped - returned).count());
    }
  }
  using kvaro::bench::percentile;
  const double submission_median = percentile(submission_ms, 0.5);
  state.counters["click_block_ms"] = click_block_ms;
  state.counters["stop_median_ms"] = percentile(stop_ms, 0.5);
  state.counters["stop_worst_ms"] = percentile(stop_ms, 1.0);
  state.counters["stop_close_median_ms"] = percentile(whole_ms, 0.5);
  state.counters["stop_close_worst_ms"] = percentile(whole_ms, 1.0);
  state.counters["submission_median_ms"] = submission_median;
  state.counters["submission_worst_ms"] = percentile(submission_ms, 1.0);
  state.counters["stop_ratio"] = percentile(stop_ms, 0.5) / submission_median;
  state.counters["stop_close_ratio"] = percentile(whole_ms, 0.5) / submission_median;
  // How long stop_mission ran on once the submission had returned.
  state.counters["stop_after_submission_median_ms"] = percentile(after_ms, 0.5);
  state.counters["stops_after_the_submission"] = late;
  std::string seen;
  for (const auto& [outcome, n] : outcomes) seen += outcome + "=" + std::to_string(n) + " ";
  state.SetLabel(seen);
}
BENCHMARK(BM_StopWhileASubmissionClicks)->Arg(0)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
