// The real-bet journal on a real file: the writes of one whole bet, and the
// per-bet lookups (the table's armed arm, its pending attempt) on a long
// journal of 10,000 arms, 10,000 finished attempts and 200,000 events.
//
// The whole bet is measured against two floors (raw_bet_floor.hpp): SQLite
// alone writing the same rows with the same syncs over one kept connection,
// and with one connection per operation as the journal opens them.
// BM_WholeBetAgainstFloors runs the three in turn in each iteration and
// reports the medians and Kvaro's ratio to each floor from the same run.
//
// fsyncs per bet: run bench/journal/count_fsyncs.sh (strace).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>

#include "../support/bench_stats.hpp"
#include "long_journal.hpp"
#include "raw_bet_floor.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "settled_journal.hpp"
#include "util/timefmt.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kvaro;
using kvaro::bench::five_streets;

fs::path make_dir(const char* name) {
  fs::path dir =
      fs::temp_directory_path() / (std::string("kvaro-journal-bench-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

JournalOpenOptions opening(bool create) {
  JournalOpenOptions o;
  o.initialize = create;
  o.require_existing = !create;
  return o;
}

// One whole bet: arm, admission, five click start/complete pairs, clicks
// completed, confirmation, and the settlement row of the lineage.
void one_bet(RealBetJournal& j, long n) {
  ::getppid();  // a marker for count_fsyncs.sh
  const auto arm =
      j.create_arm(std::string("playtech"), std::string("single"), std::string("5"), std::string("25"), 30.0);
  const auto attempt = j.admit_attempt(arm.arm_id, five_streets("signal-" + std::to_string(n)));
  for (std::int64_t i = 0; i < 5; ++i) {
    j.start_click(attempt.attempt_id, i, std::string("target"), std::string("playtech.bet.street"));
    j.complete_click(attempt.attempt_id, i);
  }
  j.complete_clicks(attempt.attempt_id);
  j.confirm_attempt(attempt.attempt_id, std::string("25.00"), std::string("75.00"));
  const auto settled = j.record_attempt_settlement(attempt.attempt_id, "spin:" + std::to_string(n), std::int64_t{0});
  if (!settled.ok) throw std::runtime_error("bet failed: " + settled.reason_code);
}

void BM_WholeBetWrites(benchmark::State& state) {
  const fs::path dir = make_dir("bet");
  RealBetJournal j(dir, "bench-session", "bench-run", opening(true));
  long n = 0;
  for (auto _ : state) one_bet(j, n++);
  fs::remove_all(dir);
}
BENCHMARK(BM_WholeBetWrites)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

using kvaro::bench::LongJournal;
using kvaro::bench::RawBetFloor;

// A new journal store in its own folder, for a floor to write into.
fs::path floor_store(const char* name) {
  const fs::path dir = make_dir(name);
  RealBetJournal creator(dir, "bench-session", "bench-run", opening(true));
  return dir;
}

void floor_bets(benchmark::State& state, RawBetFloor::Connections mode, const char* name) {
  const fs::path dir = floor_store(name);
  {
    RawBetFloor floor((dir / "real_bet_journal.sqlite3").string(), mode);
    long n = 0;
    for (auto _ : state) floor.one_bet(n++);
  }
  fs::remove_all(dir);
}

void BM_FloorKeptConnection(benchmark::State& state) { floor_bets(state, RawBetFloor::Connections::kept, "kept"); }
BENCHMARK(BM_FloorKeptConnection)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_FloorConnectionPerOperation(benchmark::State& state) {
  floor_bets(state, RawBetFloor::Connections::per_operation, "per-op");
}
BENCHMARK(BM_FloorConnectionPerOperation)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// Kvaro's whole bet and both floors, each on its own store, taken in turn
// (the order rotating) so that the machine's load falls on all three alike.
// Arg 0: new stores; arg 1: copies of the long journal (10,000 earlier bets,
// 200,000 events), opened as existing stores.
void BM_WholeBetAgainstFloors(benchmark::State& state) {
  const bool long_journal = state.range(0) == 1;
  const fs::path kvaro_dir = make_dir("vs-kvaro");
  const fs::path kept_dir = make_dir("vs-kept");
  const fs::path per_op_dir = make_dir("vs-per-op");
  for (const auto& dir : {kvaro_dir, kept_dir, per_op_dir}) {
    if (long_journal) {
      fs::copy(LongJournal::get().dir, dir);
    } else if (dir != kvaro_dir) {
      RealBetJournal creator(dir, "bench-session", "bench-run", opening(true));
    }
  }
  {
    RealBetJournal j(kvaro_dir, "bench-session", "bench-run", opening(!long_journal));
    const auto floor = [&](const fs::path& dir, RawBetFloor::Connections mode) {
      return std::make_unique<RawBetFloor>((dir / "real_bet_journal.sqlite3").string(), mode, long_journal);
    };
    const auto kept = floor(kept_dir, RawBetFloor::Connections::kept);
    const auto per_op = floor(per_op_dir, RawBetFloor::Connections::per_operation);
    std::array<std::vector<double>, 3> ms;
    // Signals of their own: the long journal's bets used signal-0 to signal-9999.
    long n = long_journal ? LongJournal::kBets : 0;
    for (auto _ : state) {
      for (int k = 0; k < 3; ++k) {
        const int which = static_cast<int>((n + k) % 3);
        const auto start = std::chrono::steady_clock::now();
        if (which == 0) one_bet(j, n);
        if (which == 1) kept->one_bet(n);
        if (which == 2) per_op->one_bet(n);
        ms[which].push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      ++n;
    }
    const double kvaro_ms = kvaro::bench::percentile(ms[0], 0.5);
    const double kept_ms = kvaro::bench::percentile(ms[1], 0.5);
    const double per_op_ms = kvaro::bench::percentile(ms[2], 0.5);
    state.counters["kvaro_ms"] = kvaro_ms;
    state.counters["kept_ms"] = kept_ms;
    state.counters["per_op_ms"] = per_op_ms;
    state.counters["x_kept"] = kvaro_ms / kept_ms;
    state.counters["x_per_op"] = kvaro_ms / per_op_ms;
  }
  for (const auto& dir : {kvaro_dir, kept_dir, per_op_dir}) fs::remove_all(dir);
}
BENCHMARK(BM_WholeBetAgainstFloors)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

std::optional<std::string> active_arm(RealBetJournal& j) {
  RealBetJournal::ScanNotes notes;
  auto active = j.transaction(
      [&](journal::SqliteConnection& c) { return j.active_arm_in_scope(c, "playtech", "single", j.now(), notes); });
  j.remember(notes);
  return active;
}

// A journal object kept for the process (floors and finished sets survive).
void BM_ActiveArmInScope(benchmark::State& state) {
  RealBetJournal j(LongJournal::get().dir, "bench-session", "bench-run", opening(false));
  active_arm(j);  // the first look learns which arms are finished
  for (auto _ : state) benchmark::DoNotOptimize(active_arm(j));
}
BENCHMARK(BM_ActiveArmInScope)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PendingAttempt(benchmark::State& state) {
  RealBetJournal j(LongJournal::get().dir, "bench-session", "bench-run", opening(false));
  j.pending_attempt(JournalValue(std::string("playtech")), JournalValue(std::string("single")));
  for (auto _ : state) {
    auto r = j.pending_attempt(JournalValue(std::string("playtech")), JournalValue(std::string("single")));
    if (r.status != "none") state.SkipWithError("unexpected pending attempt");
  }
}
BENCHMARK(BM_PendingAttempt)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh journal object per call, as a caller that opens the journal for
// every look does: opening, then the first, uncached look.
void BM_OpenJournal(benchmark::State& state) {
  for (auto _ : state) {
    RealBetJournal j(LongJournal::get().dir, "bench-session", "bench-run", opening(false));
    benchmark::DoNotOptimize(j.path());
  }
}
BENCHMARK(BM_OpenJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ActiveArmInScopeFreshObject(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto j = std::make_unique<RealBetJournal>(LongJournal::get().dir, "bench-session", "bench-run", opening(false));
    state.ResumeTiming();
    benchmark::DoNotOptimize(active_arm(*j));
  }
}
BENCHMARK(BM_ActiveArmInScopeFreshObject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PendingAttemptFreshObject(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto j = std::make_unique<RealBetJournal>(LongJournal::get().dir, "bench-session", "bench-run", opening(false));
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        j->pending_attempt(JournalValue(std::string("playtech")), JournalValue(std::string("single"))));
  }
}
BENCHMARK(BM_PendingAttemptFreshObject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
