// What one bet costs in the daily risk ledger: its reservation plus its
// settlement, two locked transactions that each re-read the file and replace
// it with a synced atomic write. Beside it, the two replaces of the same bytes
// alone, synced and not, to show what the sync costs per bet.
//
//   build/bench/ledger/bench_ledger [--benchmark_filter=...]
// The folder is $KVARO_BENCH_DIR, or the current folder (a real disk, not tmpfs).
//
// Arg: settled bets already in the file (0: a fresh ledger; 1500: about a month
// of 50 bets a day; 20000: a month of heavy play). Counter median_us: the median
// of the iterations. The synced replaces of the same bytes show how much of a
// bet's cost is the disk's.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/ledger/daily_risk_ledger.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;
const kvaro::Date kDay = kvaro::Date::of(2025, 3, 10);

fs::path bench_dir() {
  const char* env = std::getenv("KVARO_BENCH_DIR");
  fs::path dir = fs::path(env ? env : ".") / ("kvaro-ledger-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A ledger holding `settled` settled bets spread over the last 30 days.
kvaro::DailyRiskLedger& filled(kvaro::DailyRiskLedger& ledger, int settled) {
  for (int i = 0; i < settled; ++i) {
    const std::string key = "0123456789abcdef0123456789abcdef:" + std::to_string(i) + ":divu";
    ledger.settle_pending(key, kDay.add_days(-(i % 30)), i % 2 ? 5.0 : -5.0, "0123456789abcdef0123456789abcdef");
  }
  return ledger;
}

// A ledger file written directly: `entries` settled bets, 50 to a session,
// spread over the last 30 days (as a month of heavy play leaves it).
void write_filled_file(const fs::path& path, int entries) {
  std::string text = "{\"version\": 1, \"days\": {";
  for (int d = 0; d < 30; ++d) text += (d ? ", \"" : "\"") + kDay.add_days(-d).isoformat() + "\": {\"net\": -5.0}";
  text += "}, \"pending\": {}, \"converted\": {}, \"sessions\": {";
  for (int i = 0; i < entries / 50; ++i)
    text += (i ? ", \"" : "\"") + std::to_string(i) + "0123456789abcdef0123456789abcde\": \"" +
            kDay.add_days(-(i % 30)).isoformat() + "\"";
  text += "}, \"settled\": {";
  for (int i = 0; i < entries; ++i)
    text += (i ? ", \"" : "\"") + std::string("0123456789abcdef0123456789abcdef:") + std::to_string(i) + ":divu\": \"" +
            kDay.add_days(-(i % 30)).isoformat() + "\"";
  text += "}}";
  kvaro::atomic_write_file(path, text);
}

void report_median(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
  state.counters["median_us"] = us[us.size() / 2];
}

template <class F>
void timed(benchmark::State& state, F&& one) {
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    one();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report_median(state, us);
}

// One bet's bookings: its reservation and its settlement; with `admission`, a browser
// bet's, whose journal admission is recorded with the reservation before its first
// click (one more write per bet).
template <bool admission>
void BM_ReserveAndSettle(benchmark::State& state) {
  const fs::path dir = bench_dir();
  kvaro::DailyRiskLedger ledger(dir / "daily_risk_bench.json",
                                {.today = [] { return kDay; }, .lock_timeout = kvaro::LOCK_TIMEOUT});
  filled(ledger, static_cast<int>(state.range(0)));
  long n = 0;
  timed(state, [&] {
    const std::string key = "fedcba9876543210fedcba9876543210:" + std::to_string(n++) + ":divu";
    ledger.add_pending(key, kDay, 25.0, 1e9, "fedcba9876543210fedcba9876543210", admission);
    if constexpr (admission) ledger.note_admission(key, "0123456789abcdef0123456789abcdef");
    ledger.settle_pending(key, kDay, -25.0, "fedcba9876543210fedcba9876543210");
  });
  fs::remove_all(dir);
}

// The same at sizes a month of heavy play reaches, from a file written directly.
void BM_ReserveAndSettleLarge(benchmark::State& state) {
  const fs::path dir = bench_dir();
  const fs::path path = dir / "daily_risk_bench.json";
  write_filled_file(path, static_cast<int>(state.range(0)));
  kvaro::DailyRiskLedger ledger(path, {.today = [] { return kDay; }, .lock_timeout = kvaro::LOCK_TIMEOUT});
  long n = 0;
  timed(state, [&] {
    const std::string key = "fedcba9876543210fedcba9876543210:" + std::to_string(n++) + ":divu";
    ledger.add_pending(key, kDay, 25.0, 1e9, "fedcba9876543210fedcba9876543210");
    ledger.settle_pending(key, kDay, -25.0, "fedcba9876543210fedcba9876543210");
  });
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
  fs::remove_all(dir);
}

// Opening a ledger (one locked read of the whole file), at 20,000 entries and
// at the size of a 52 MB file.
void BM_Open(benchmark::State& state) {
  const fs::path dir = bench_dir();
  const fs::path path = dir / "daily_risk_bench.json";
  write_filled_file(path, static_cast<int>(state.range(0)));
  timed(state, [&] {
    kvaro::DailyRiskLedger ledger(path, {.today = [] { return kDay; }, .lock_timeout = kvaro::LOCK_TIMEOUT});
    benchmark::DoNotOptimize(&ledger);
  });
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
  fs::remove_all(dir);
}

template <bool Sync>
void BM_TwoReplaces(benchmark::State& state) {
  const fs::path dir = bench_dir();
  const fs::path path = dir / "daily_risk_bench.json";
  if (state.range(0) > 1500) {
    write_filled_file(path, static_cast<int>(state.range(0)));
  } else {
    kvaro::DailyRiskLedger ledger(path, {.today = [] { return kDay; }, .lock_timeout = kvaro::LOCK_TIMEOUT});
    filled(ledger, static_cast<int>(state.range(0)));
    ledger.record_settled(kDay, 0.0);
  }
  const std::string bytes = kvaro::read_file(path);
  timed(state, [&] {
    for (int i = 0; i < 2; ++i) {
      if constexpr (Sync) {
        kvaro::atomic_write_file(path, bytes);
      } else {
        kvaro::atomic_write_file_nosync(path, bytes);
      }
    }
  });
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  fs::remove_all(dir);
}

BENCHMARK(BM_ReserveAndSettle<false>)->Arg(0)->Arg(1500)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ReserveAndSettle<true>)->Arg(0)->Arg(1500)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ReserveAndSettleLarge)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Iterations(100);
BENCHMARK(BM_Open)->Arg(20000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TwoReplaces<true>)
    ->Name("BM_TwoReplaces_Sync")
    ->Arg(0)
    ->Arg(1500)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK(BM_TwoReplaces<false>)
    ->Name("BM_TwoReplaces_NoSync")
    ->Arg(0)
    ->Arg(1500)
    ->Arg(20000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

}  // namespace
