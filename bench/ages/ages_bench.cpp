// What the books' age costs the profile store and the program's start: the bet journal
// holding 0, 1,000, 10,000 and 100,000 settled bets (settled_journal.hpp: its rows as the
// program writes them), the store wired to it as the program wires it. Run under Xvfb:
//   xvfb-run -a build/bench/ages/bench_ages [--benchmark_filter=...]
//
//   BM_LaterDayLossRead/N     a read of the day's loss after the store's first, at N
//                             settled bets and at 0, in turn: ratio = at N / at 0
//   BM_OpeningWithFirstRead/N the store's opening (profile activated) with its first read
//                             of the day's loss at N, and the staged program's start to its
//                             main window on an empty folder, in turn: ratio = opening /
//                             window
//   BM_StartToMainWindow/N    the staged program started on a folder whose journal holds
//                             N settled bets and on an empty one, in turn, each twice an
//                             iteration: ratio = with the journal / empty
//   BM_CheckAgainst1500/N     the profile store's part of a bet check (book_result of the
//                             operator's settlement of a bet every book holds already) with
//                             a daily ledger of N settled entries and of 1,500, in turn:
//                             ratio = at N / at 1,500
// Counters: the medians of each side (ms) and their ratio, from the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../journal/settled_journal.hpp"
#include "../support/bench_stats.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/profiles/reservation_key.hpp"
#include "mission/ledger_journal_crosscheck.hpp"
#include "mission/mission_runner.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kvaro::bench::percentile;
using kvaro::bench::SettledJournal;

double ms_of(const std::function<void()>& run) {
  const auto t0 = Clock::now();
  run();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(benchmark::State& state, const std::string& a, const std::vector<double>& at_a, const std::string& b,
            const std::vector<double>& at_b) {
  if (at_a.empty() || at_b.empty()) return;
  state.counters[a + "_ms"] = percentile(at_a, 0.5);
  state.counters[b + "_ms"] = percentile(at_b, 0.5);
  state.counters["ratio"] = percentile(at_a, 0.5) / percentile(at_b, 0.5);
}

// A folder of its own in the temporary folder, gone with the object.
struct Folder {
  fs::path path;
  explicit Folder(const std::string& name)
      : path(fs::temp_directory_path() / ("kvaro-ages-" + name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// A data folder with the profile "ana", made the way the program makes one.
void make_profile(const fs::path& data) {
  kvaro::DataManager dm(data);
  dm.activate_profile("ana", true);
  dm.clear_active_profile();
}

// A data folder with the profile "ana" and a copy of the journal of `bets` settled bets
// where the program keeps it.
fs::path data_with_journal(const fs::path& data, int bets) {
  make_profile(data);
  fs::copy(SettledJournal::folder(bets), data / "reduvuze_ved", fs::copy_options::recursive);
  return data;
}

// The profile store as the program wires it to the journal of its data folder, opened
// with its first read of the day's loss.
std::unique_ptr<kvaro::DataManager> opened_store(const fs::path& data) {
  auto dm = std::make_unique<kvaro::DataManager>(data);
  const fs::path journal = data / "reduvuze_ved";
  dm->set_ledger_provider(std::make_shared<kvaro::DailyRiskLedgerProvider>());
  dm->set_reservation_proof(kvaro::mission::journal_reservation_proof(journal));
  dm->set_checked_bets(kvaro::mission::journal_checked_bets(journal));
  dm->set_journal_bets(kvaro::mission::journal_clicked_bets(journal));
  if (!dm->activate_profile("ana", false).first) throw std::runtime_error("profile not opened");
  (void)dm->day_loss_today();
  return dm;
}

void BM_LaterDayLossRead(benchmark::State& state) {
  const int bets = static_cast<int>(state.range(0));
  Folder empty("empty"), aged("aged");
  auto at_0 = opened_store(data_with_journal(empty.path / "data", 0));
  auto at_n = opened_store(data_with_journal(aged.path / "data", bets));
  std::vector<double> zero, n;
  for (auto _ : state) {
    zero.push_back(ms_of([&] { benchmark::DoNotOptimize(at_0->day_loss_today()); }));
    n.push_back(ms_of([&] { benchmark::DoNotOptimize(at_n->day_loss_today()); }));
  }
  report(state, "at_n", n, "at_0", zero);
}
BENCHMARK(BM_LaterDayLossRead)
    ->Arg(0)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(1000)
    ->Unit(benchmark::kMillisecond);

// The staged program copied with the profile "ana" (and, with `bets`, its journal).
fs::path program_copy(const fs::path& dir, int bets) {
  const fs::path staged = fs::path(KVARO_BINARY_DIR) / "kvaro";
  fs::remove_all(dir);
  fs::copy(staged, dir, fs::copy_options::recursive);
  fs::remove_all(dir / "data");
  fs::remove_all(dir / "logs");
  if (bets >= 0)
    data_with_journal(dir / "data", bets);
  else
    make_profile(dir / "data");
  return dir;
}

// The program in `dir` started until it tells its main window is ready (ms).
double start_to_main_window(const fs::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_adddup2(&a, fds[1], 1);
  posix_spawn_file_actions_addclose(&a, fds[0]);
  std::string program = (dir / "kvaro").string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const auto t0 = Clock::now();
  posix_spawn(&pid, argv[0], &a, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&a);
  ::close(fds[1]);
  std::string seen;
  char buf[4096];
  bool ready = false;
  while (!ready) {
    const ssize_t got = ::read(fds[0], buf, sizeof buf);
    if (got <= 0) break;
    seen.append(buf, static_cast<std::size_t>(got));
    ready = seen.find("Janela principal pronta.") != std::string::npos;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  return ready ? ms : -1;
}

void BM_OpeningWithFirstRead(benchmark::State& state) {
  const int bets = static_cast<int>(state.range(0));
  Folder window("window"), aged("opening");
  const fs::path program = program_copy(window.path / "kvaro", -1);
  const fs::path data = data_with_journal(aged.path / "data", bets);
  std::vector<double> shown, opened;
  for (auto _ : state) {
    const double ms = start_to_main_window(program);
    if (ms < 0) state.SkipWithError("no main window");
    shown.push_back(ms);
    opened.push_back(ms_of([&] { benchmark::DoNotOptimize(opened_store(data)); }));
  }
  report(state, "opening", opened, "window", shown);
}
BENCHMARK(BM_OpeningWithFirstRead)->Arg(0)->Arg(10'000)->Arg(100'000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_StartToMainWindow(benchmark::State& state) {
  const int bets = static_cast<int>(state.range(0));
  Folder empty("start-empty"), aged("start-aged");
  const fs::path bare = program_copy(empty.path / "kvaro", -1);
  const fs::path with_journal = program_copy(aged.path / "kvaro", bets);
  std::vector<double> at_0, at_n;
  for (auto _ : state)
    for (int twice = 0; twice < 2; ++twice) {
      const double e = start_to_main_window(bare);
      const double j = start_to_main_window(with_journal);
      if (e < 0 || j < 0) state.SkipWithError("no main window");
      at_0.push_back(e);
      at_n.push_back(j);
    }
  report(state, "with_journal", at_n, "empty", at_0);
}
BENCHMARK(BM_StartToMainWindow)->Arg(10'000)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond);

// A store whose daily ledger holds `entries` settled bets over the last 30 days, one of
// them the checked bet (its difference booked too) that a record of the profile lists.
struct CheckedStore {
  std::unique_ptr<kvaro::DataManager> dm;
  kvaro::CheckedBet result;
};

CheckedStore checked_store(const fs::path& data, int entries) {
  const kvaro::Date today = kvaro::Date::today_local();
  const std::string mission = "feedfacefeedfacefeedfacefeedface";
  const std::string digest = "0123456789abcdef";
  const std::string key = mission + ":" + digest + "00000000000000ff:divu";
  make_profile(data);
  std::string text = "{\"version\": 1, \"days\": {";
  for (int d = 0; d < 30; ++d) text += (d ? ", \"" : "\"") + today.add_days(-d).isoformat() + "\": {\"net\": -5.0}";
  text += "}, \"pending\": {}, \"converted\": {}, \"sessions\": {}, \"settled\": {";
  for (int i = 0; i < entries - 1; ++i)
    text += fmt::format("\"{:032x}:{:016x}{:016x}:divu\": \"{}\", ", i / 50 + 1, i * 7919 + 1, i,
                        today.add_days(-(i % 30)).isoformat());
  text += "\"" + key + "\": \"" + today.isoformat() + "\", \"" + kvaro::rebooking_key(key) + "\": \"" +
          today.isoformat() + "\"}}";
  kvaro::atomic_write_file(data / "daily_risk_ana.json", text);
  kvaro::SessionRecord r;
  r.session_id = "20250301_000001";
  r.username = "ana";
  r.start_time = today.isoformat() + "T10:00:00";
  r.end_time = today.isoformat() + "T11:00:00";
  r.stop_reason = "manual";
  r.risk_id = mission;
  r.bets_placed = 1;
  r.profit = r.wagered = -10.0;
  r.starting_bankroll = 1000.0;
  r.ending_bankroll = 990.0;
  r.settled_bets = {key};
  r.settled_profits = {-10.0};
  kvaro::atomic_write_file(data / "sessions_ana.json", kvaro::sessions_file_text({r}));
  CheckedStore out;
  out.result = {.signal_digest = digest,
                .settlement = "operator:attempt",
                .by_operator = true,
                .net = kvaro::Decimal(-10),
                .read = kvaro::Decimal(-10)};
  out.dm = std::make_unique<kvaro::DataManager>(data);
  out.dm->set_ledger_provider(std::make_shared<kvaro::DailyRiskLedgerProvider>());
  out.dm->set_checked_bets([bet = out.result] { return std::vector<kvaro::CheckedBet>{bet}; });
  if (!out.dm->activate_profile("ana", false).first) throw std::runtime_error("profile not opened");
  (void)out.dm->day_loss_today();
  return out;
}

void BM_CheckAgainst1500(benchmark::State& state) {
  Folder small("check-1500"), large("check-n");
  CheckedStore at_1500 = checked_store(small.path / "data", 1'500);
  CheckedStore at_n = checked_store(large.path / "data", static_cast<int>(state.range(0)));
  std::vector<double> base, n;
  const auto check = [](CheckedStore& s) {
    const std::shared_ptr<kvaro::ProfileLedger> ledger = s.dm->daily_ledger();
    const std::optional<kvaro::DataManager::Rebooked> done = s.dm->book_result(s.result, *ledger);
    if (!done || done->delta != 0.0) throw std::runtime_error("the check booked something");
  };
  for (auto _ : state) {
    base.push_back(ms_of([&] { check(at_1500); }));
    n.push_back(ms_of([&] { check(at_n); }));
  }
  report(state, "at_n", n, "at_1500", base);
}
BENCHMARK(BM_CheckAgainst1500)->Arg(1'500)->Arg(20'000)->Iterations(2000)->Unit(benchmark::kMillisecond);

}  // namespace
