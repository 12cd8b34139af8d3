// The history's heaviest work: a HYBRID backtest over 100,000 spins (reported
// as spins per second) and the whole insights build over the same history
// (analysis, baseline, folds, holdout and the recommended replay; seconds).
// Beside them, what count() and tail(100) cost on a 50 MB history file, and the
// start-up check of a sound history of 200,000 and 2,000,000 spins against its
// floor, a plain read of the same file that counts its lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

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

// A sound history of `spins` live records as the program writes them, written
// once per size; removed at exit.
const std::filesystem::path& sound_history(std::int64_t spins) {
  static std::map<std::int64_t, std::filesystem::path> files;
  auto& path = files[spins];
  if (!path.empty()) return path;
  const char* env = std::getenv("KVARO_BENCH_DIR");
  static const std::filesystem::path dir =
      std::filesystem::path(env ? env : ".") / ("kvaro-history-check-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  static const bool cleanup = [] {
    std::atexit([] { std::filesystem::remove_all(dir); });
    return true;
  }();
  (void)cleanup;
  path = dir / ("spins-" + std::to_string(spins) + ".jsonl");
  FILE* f = std::fopen(path.c_str(), "wb");
  const auto& numbers = history();
  std::string lines;
  for (std::int64_t i = 0; i < spins; ++i) {
    lines += kvaro::history_line("2026-06-18T02:40:00", numbers[static_cast<std::size_t>(i) % numbers.size()],
                                 "mesa-ao-vivo-01", "20260618_024000", "live");
    lines += '\n';
    if (lines.size() > (1u << 20)) {
      std::fwrite(lines.data(), 1, lines.size(), f);
      lines.clear();
    }
  }
  std::fwrite(lines.data(), 1, lines.size(), f);
  std::fclose(f);
  return path;
}

// The start-up check of a sound file: nothing to tell.
void BM_HistoryCheckAtStart(benchmark::State& state) {
  const std::filesystem::path& path = sound_history(state.range(0));
  for (auto _ : state) {
    if (kvaro::set_aside_spoiled_history(path)) state.SkipWithError("a sound history was told spoiled");
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_HistoryCheckAtStart)->Arg(200'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);

// The floor of the check: the same file read once with the check's buffer size,
// its line feeds counted with memchr.
void BM_PlainReadAndLineCount(benchmark::State& state) {
  const std::filesystem::path& path = sound_history(state.range(0));
  constexpr std::size_t kBuffer = 256 * 1024;
  const std::unique_ptr<char[]> buf(new char[kBuffer]);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t lines = 0;
    for (ssize_t got; (got = ::read(fd, buf.get(), kBuffer)) > 0;) {
      const char* p = buf.get();
      const char* const end = p + got;
      while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++lines;
        p = static_cast<const char*>(lf) + 1;
      }
    }
    ::close(fd);
    if (lines != static_cast<std::size_t>(state.range(0))) state.SkipWithError("line count");
  }
}
BENCHMARK(BM_PlainReadAndLineCount)->Arg(200'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
