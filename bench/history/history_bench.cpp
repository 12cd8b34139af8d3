// The history's heaviest work: a HYBRID backtest over 100,000 spins (reported
// as spins per second) and the whole insights build over the same history
// (analysis, baseline, folds, holdout and the recommended replay; seconds).
#include <benchmark/benchmark.h>

#include "core/history/backtester.hpp"
#include "core/history/insights.hpp"
#include "core/statistics/python_random.hpp"

namespace {

constexpr std::size_t kSpins = 100'000;

const std::vector<int>& history() {
  static const std::vector<int> spins = [] {
    kvaro::PythonRandom rng(20260618);
    std::vector<int> out(kSpins);
    for (int& x : out) x = static_cast<int>(rng.randrange(37));
    return out;
  }();
  return spins;
}

// One call: the engine's own consecutive-loss stop (6 losses in a row, not a
// BacktestConfig setting) ends a HYBRID run after a few hundred spins.
void BM_RunBacktestHybridOneCall(benchmark::State& state) {
  const auto& spins = history();
  kvaro::BacktestConfig cfg;  // all six strategies: HYBRID
  std::int64_t replayed = 0;
  for (auto _ : state) {
    const kvaro::BacktestResult r = kvaro::run_backtest(spins, cfg);
    benchmark::DoNotOptimize(r.profit);
    replayed += r.spins;
    state.counters["replayed"] = static_cast<double>(r.spins);
  }
  state.counters["spins_per_second"] = benchmark::Counter(static_cast<double>(replayed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunBacktestHybridOneCall)->Unit(benchmark::kMillisecond);

// All 100,000 spins: after each early stop a fresh run goes on from the next spin.
void BM_RunBacktestHybrid100k(benchmark::State& state) {
  const auto& spins = history();
  const std::span<const int> all(spins);
  kvaro::BacktestConfig cfg;
  cfg.bankroll = 1e12;  // stop-loss and stop-win out of reach
  cfg.stop_loss_pct = 100.0;
  cfg.stop_win_amount = 1e12;
  std::int64_t replayed = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    runs = 0;
    for (std::size_t at = 0; at < all.size(); ++runs) {
      const kvaro::BacktestResult r = kvaro::run_backtest(all.subspan(at), cfg);
      benchmark::DoNotOptimize(r.profit);
      at += static_cast<std::size_t>(std::max<std::int64_t>(r.spins, 1));
      replayed += r.spins;
    }
  }
  state.counters["runs"] = static_cast<double>(runs);
  state.counters["spins_per_second"] = benchmark::Counter(static_cast<double>(replayed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunBacktestHybrid100k)->Unit(benchmark::kSecond)->Iterations(3);

void BM_BuildInsightsReport(benchmark::State& state) {
  const auto& spins = history();
  for (auto _ : state) {
    const auto report = kvaro::build_report(spins);
    benchmark::DoNotOptimize(report.size());
  }
}
BENCHMARK(BM_BuildInsightsReport)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
