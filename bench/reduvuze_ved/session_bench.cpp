// The session owner's hot paths: an empty command's lease round trip beside a
// bare lock and unlock of the same mutex; the status snapshot, also while
// another process holds the journal locked; the pending-attempt guard per spin
// on a long journal (10,000 arms, 10,000 finished attempts, 200,000 events);
// and one plan admission on the fixture casino's Playtech table, split into
// journal and page time, the page time also counted in driver round trips of
// the client's bare evaluate measured in the same run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "../journal/long_journal.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "support/browser_test_setup.hpp"
#include "support/fixture_casino.hpp"

namespace {

using namespace kvaro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path temp_dir(const char* name) {
  std::string t =
      (std::filesystem::temp_directory_path() / (std::string("kvaro-session-bench-") + name + "-XXXXXX")).string();
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  return t;
}

std::shared_ptr<session::SingleTableSession> plain_session(const std::filesystem::path& dir) {
  ReduvuzeVEDConfig config;
  config.storage_dir = dir.string();
  session::SessionOptions options;
  options.packaged = false;
  return std::make_shared<session::SingleTableSession>(config, std::move(options));
}

double nanos(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// Alternating blocks, so that a change of machine load falls on both sides.
void BM_LeaseRoundTrip(benchmark::State& state) {
  const auto dir = temp_dir("lease");
  auto s = plain_session(dir);
  AnnotatedRecursiveMutex& m = s->condition_mutex();
  constexpr int kBlock = 2000;
  double lease = 0, bare = 0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBlock; ++i) s->command({}, [](std::int64_t) {});
    auto t1 = Clock::now();
    for (int i = 0; i < kBlock; ++i) {
      m.lock();
      benchmark::ClobberMemory();
      m.unlock();
    }
    auto t2 = Clock::now();
    lease += nanos(t1 - t0);
    bare += nanos(t2 - t1);
    ++blocks;
  }
  state.counters["lease_ns"] = lease / (blocks * kBlock);
  state.counters["bare_lock_ns"] = bare / (blocks * kBlock);
  state.counters["ratio"] = lease / bare;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LeaseRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SnapshotStatus(benchmark::State& state) {
  const auto dir = temp_dir("status");
  auto s = plain_session(dir);
  pid_t holder = 0;
  if (state.range(0) == 1) {
    // Another process holds the journal's write lock for the whole run.
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    holder = ::fork();
    if (holder == 0) {
      sqlite3* db = nullptr;
      sqlite3_open((dir / "real_bet_journal.sqlite3").c_str(), &db);
      sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) throw std::runtime_error("holder");
  }
  for (auto _ : state) benchmark::DoNotOptimize(s->snapshot_status());
  if (holder) {
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SnapshotStatus)->Arg(0)->Arg(1)->ArgName("journal_locked_elsewhere")->Unit(benchmark::kNanosecond);

void BM_RequireNoPendingLongJournal(benchmark::State& state) {
  auto s = plain_session(bench::LongJournal::get().dir);
  if (!s->recovery_ok()) {
    state.SkipWithError("start-up recovery failed");
    return;
  }
  for (auto _ : state) s->require_no_pending();
  state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_RequireNoPendingLongJournal)->Unit(benchmark::kMillisecond)->UseRealTime();

// The real page controller with the time of its page reads added up.
class TimedBrowser final : public session::SessionBrowser {
 public:
  explicit TimedBrowser(std::shared_ptr<session::SessionBrowser> inner) : inner_(std::move(inner)) {}
  template <class F>
  auto timed(F&& f) {
    const auto t0 = Clock::now();
    auto result = f();
    page_ns += nanos(Clock::now() - t0);
    return result;
  }
  void attach_live_source(std::shared_ptr<LiveNumberSource> s, bool owns) override {
    inner_->attach_live_source(std::move(s), owns);
  }
  void start() override { inner_->start(); }
  bool stop() override { return inner_->stop(); }
  table::TableDetectionResult detect() override { return inner_->detect(); }
  table::TableIdentityRevalidation revalidate(const providers::SemanticCapabilityMap& m) override {
    return timed([&] { return inner_->revalidate(m); });
  }
  std::optional<RoundState> read_round_state(const providers::SemanticCapabilityMap& m) override {
    return timed([&] { return inner_->read_round_state(m); });
  }
  std::optional<Decimal> read_table_balance(const providers::SemanticCapabilityMap& m) override {
    return timed([&] { return inner_->read_table_balance(m); });
  }
  void set_original_zero_financial_required(bool r) override { inner_->set_original_zero_financial_required(r); }
  std::optional<Decimal> read_original_zero_balance(const providers::SemanticCapabilityMap& m) override {
    return timed([&] { return inner_->read_original_zero_balance(m); });
  }
  void set_absent_stake_grant(std::optional<table::AbsentStakeGrant> g) override {
    inner_->set_absent_stake_grant(std::move(g));
  }
  std::shared_ptr<ReduvuzeVEDController> controller() override { return inner_->controller(); }
  double page_ns = 0;

 private:
  std::shared_ptr<session::SessionBrowser> inner_;
};

void BM_AdmitPlanPlaytech(benchmark::State& state) {
  test::FixtureCasino casino;
  const auto dir = temp_dir("admit");
  ReduvuzeVEDConfig config = test::browser_test_config(dir, casino.lobby_url(), 1280, 720);
  config.load_extension = false;
  std::shared_ptr<TimedBrowser> timed;
  session::SessionOptions options;
  options.packaged = false;
  options.controller_factory = [&timed](const ReduvuzeVEDConfig& c) {
    timed = std::make_shared<TimedBrowser>(session::make_controller_browser(c, test::browser_test_platform()));
    return timed;
  };
  auto s = std::make_shared<session::SingleTableSession>(config, std::move(options));
  try {
    s->open_browser();
    const std::string url = casino.table_url("playtech");
    timed->controller()->run_on_page<int>(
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
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  int signal = 0;
  double total_ns = 0, page_ns = 0, evaluate_ns = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    plan::StrategyExecutionPlan p;
    p.signal_id = "bench-" + std::to_string(++signal);
    p.strategy = StrategyKey::divu;
    p.level = 0;
    p.amount_per_target = Decimal(5);
    p.total_amount = Decimal(5);
    p.semantic_targets = {"color.red"};
    const double page_before = timed->page_ns;
    const auto t0 = Clock::now();
    s->admit_plan(p, nullptr, std::int64_t{0});
    total_ns += nanos(Clock::now() - t0);
    page_ns += timed->page_ns - page_before;
    state.PauseTiming();
    const auto e0 = Clock::now();
    timed->controller()->evaluate("() => 1");
    evaluate_ns += nanos(Clock::now() - e0);
    state.ResumeTiming();
    ++runs;
  }
  state.counters["admit_ms"] = total_ns / runs / 1e6;
  state.counters["page_ms"] = page_ns / runs / 1e6;
  state.counters["journal_ms"] = (total_ns - page_ns) / runs / 1e6;
  state.counters["bare_evaluate_ms"] = evaluate_ns / runs / 1e6;
  state.counters["page_in_round_trips"] = page_ns / evaluate_ns;
  s->close();
  test::kill_browsers_of(dir);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AdmitPlanPlaytech)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace
