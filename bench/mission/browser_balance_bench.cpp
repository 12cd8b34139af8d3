// The browser mission's balance step before each selection, per spin: the mission
// runner's refresh_attempt_balance (the session's table balance read, the binding of the
// session's selection into the engine, the balance handed to the engine) on a real
// session over Debian's chromium on the fixture casino's Playtech table. The floor in the
// same run is the session's balance read alone; the client's bare evaluate is measured
// beside both, so the read is also given in driver round trips. Blocks alternate, so a
// change of machine load falls on every side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/engine/strategy_manager.hpp"
#include "mission/mission_runner.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "support/browser_test_setup.hpp"
#include "support/fixture_casino.hpp"

namespace {

using namespace kvaro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

void BM_RefreshAttemptBalancePerSpin(benchmark::State& state) {
  test::FixtureCasino casino;
  std::string tmpl = (std::filesystem::temp_directory_path() / "kvaro-balance-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::filesystem::path dir = tmpl;
  ReduvuzeVEDConfig config = test::browser_test_config(dir, casino.lobby_url(), 1280, 720);
  config.load_extension = false;
  session::SessionOptions options;
  options.packaged = false;
  options.controller_factory = [](const ReduvuzeVEDConfig& c) {
    return session::make_controller_browser(c, test::browser_test_platform());
  };
  auto s = std::make_shared<session::SingleTableSession>(config, std::move(options));
  auto shared = std::make_shared<mission::AppShared>();
  shared->strategy_manager = std::make_shared<StrategyManager>();
  auto runner = std::make_shared<mission::MissionRunner>(shared);
  try {
    s->open_browser();
    const std::string url = casino.table_url("playtech");
    s->browser()->controller()->run_on_page<int>(
        [url](const std::shared_ptr<pw::Page>& p) {
          p->navigate(url, pw::LoadState::load, pw::Deadline::in(15s));
          return 0;
        },
        20.0);
    casino.wait_for_table("playtech", 10s);
    s->detect_table();
    session::MissionRequest mission;
    mission.bankroll = std::int64_t{1000};
    s->start_mission(mission);
    shared->strategy_manager->start_session();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const session::MissionValue pct(shared->strategy_manager->status_snapshot()->stop_loss_pct);
  constexpr int kBlock = 5;
  double refresh_ns = 0, floor_ns = 0, evaluate_ns = 0;
  std::int64_t spins = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBlock; ++i) runner->refresh_attempt_balance(s);
    refresh_ns += nanos(Clock::now() - t0);
    state.PauseTiming();
    t0 = Clock::now();
    for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(s->refresh_attempt_balance(pct));
    floor_ns += nanos(Clock::now() - t0);
    t0 = Clock::now();
    for (int i = 0; i < kBlock; ++i) s->browser()->controller()->evaluate("() => 1");
    evaluate_ns += nanos(Clock::now() - t0);
    state.ResumeTiming();
    spins += kBlock;
  }
  state.counters["refresh_ms"] = refresh_ns / spins / 1e6;
  state.counters["floor_read_ms"] = floor_ns / spins / 1e6;
  state.counters["ratio_to_floor"] = refresh_ns / floor_ns;
  state.counters["bare_evaluate_ms"] = evaluate_ns / spins / 1e6;
  state.counters["refresh_in_round_trips"] = refresh_ns / evaluate_ns;
  s->close();
  test::kill_browsers_of(dir);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RefreshAttemptBalancePerSpin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
