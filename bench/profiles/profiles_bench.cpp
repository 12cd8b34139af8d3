// What opening a profile costs as its "counted_sessions" grows: the store read from
// disk (the profiles file parsed, the session records loaded and checked against the
// names) and the profile activated. A file the program writes keeps about 200 names;
// a hostile or damaged one may hold any number, and the opening must stay linear.
//
//   build/bench/profiles/bench_profiles [--benchmark_filter=...]
// The folder is $KVARO_BENCH_DIR, or the current folder.
//
// Arg: names in "counted_sessions" (10,000, 30,000, 100,000), half of them missions
// never saved, half with counters of records the file does not hold, beside 100 saved
// records it names. The fitted complexity (BM_OpenProfile_BigO, _RMS) tells whether the
// time grows with the names or with their square; counter per_name the cost of one (seconds).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/profiles/data_manager.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;
using kvaro::CountedRecord;
using kvaro::SessionRecord;

fs::path bench_dir() {
  const char* env = std::getenv("KVARO_BENCH_DIR");
  fs::path dir = fs::path(env ? env : ".") / ("kvaro-profiles-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

SessionRecord record(int i) {
  SessionRecord r;
  r.session_id = fmt::format("20250301_{:06d}", i);
  r.username = "ana";
  r.start_time = "2025-03-01T10:00:00";
  r.end_time = "2025-03-01T11:00:00";
  r.stop_reason = "manual";
  r.risk_id = fmt::format("{:032x}", i + 1);
  r.bets_placed = r.wins = 2;
  r.profit = r.wagered = 10.0;
  r.starting_bankroll = 1000.0;
  r.ending_bankroll = 1010.0;
  return r;
}

// The files of a profile naming `names` records, written once per size.
struct Profile {
  std::string users, sessions;
};

const Profile& profile(int names) {
  static std::map<int, Profile> made;
  if (const auto found = made.find(names); found != made.end()) return found->second;
  std::vector<SessionRecord> records;
  kvaro::UserProfile ana = kvaro::UserProfile::make("ana", "", "2024-01-01T00:00:00", "2024-01-01T00:00:00");
  ana.counted_sessions.emplace();
  for (int i = 0; i < 100; ++i) {
    records.push_back(record(i));
    ana.counted_sessions->emplace_back(records.back().risk_id, kvaro::counted_of(records.back()));
  }
  for (int i = 100; i < names; ++i)
    ana.counted_sessions->emplace_back(
        fmt::format("{:032x}", i + 1),
        i % 2 ? std::optional<CountedRecord>(kvaro::counted_of(record(i))) : std::nullopt);
  return made[names] = {kvaro::users_file_text({{"ana", ana}}), kvaro::sessions_file_text(records)};
}

void BM_OpenProfile(benchmark::State& state) {
  const int names = static_cast<int>(state.range(0));
  const Profile& files = profile(names);
  const fs::path dir = bench_dir();
  for (auto _ : state) {
    state.PauseTiming();
    // The opening saves the profile with its names pruned: each one reads the full file.
    kvaro::atomic_write_file(dir / "users.json", files.users);
    kvaro::atomic_write_file(dir / "sessions_ana.json", files.sessions);
    state.ResumeTiming();
    kvaro::DataManager store(dir);
    if (!store.activate_profile("ana", false).first) state.SkipWithError("profile not opened");
    benchmark::DoNotOptimize(store.get_current_user());
  }
  state.SetComplexityN(names);
  state.counters["per_name"] = benchmark::Counter(
      static_cast<double>(names), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenProfile)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
