// The history's heaviest work: a HYBRID backtest over 100,000 spins (reported
// as spins per second) and the whole insights build over the same history
// (analysis, baseline, folds, holdout and the recommended replay; seconds).
// Beside them, what count() and tail(100) cost on a 50 MB history file.
#include <unistd.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "core/history/history_store.hpp"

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

// A history file of about 50 MB (some 600,000 live records), written once.
const std::filesystem::path& big_history() {
  static const std::filesystem::path path = [] {
    const char* env = std::getenv("KVARO_BENCH_DIR");
    const std::filesystem::path dir =
        std::filesystem::path(env ? env : ".") / ("kvaro-history-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "spins.jsonl";
    std::string lines;
    const auto& spins = history();
    for (std::size_t i = 0; lines.size() < 50u * 1024 * 1024; ++i)
      lines += kvaro::history_line("2026-06-18T02:40:00", spins[i % spins.size()], "mesa-ao-vivo-01", "20260618_024000",
                                   "live") +
               "\n";
    kvaro::HistoryStore(file).clear();
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(lines.data(), 1, lines.size(), f);
    std::fclose(f);
    // The handler runs after `path` below is destroyed, so it names a folder made before
    // it was registered, which is destroyed after it.
    static const std::filesystem::path folder = dir;
    std::atexit([] { std::filesystem::remove_all(folder); });
    return file;
  }();
  return path;
}

void BM_HistoryCount50MB(benchmark::State& state) {
  kvaro::HistoryStore store(big_history());
  for (auto _ : state) benchmark::DoNotOptimize(store.count());
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(big_history()));
}
BENCHMARK(BM_HistoryCount50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HistoryTail100Of50MB(benchmark::State& state) {
  kvaro::HistoryStore store(big_history());
  for (auto _ : state) benchmark::DoNotOptimize(store.tail(100));
}
BENCHMARK(BM_HistoryTail100Of50MB)->Unit(benchmark::kMicrosecond);

}  // namespace
