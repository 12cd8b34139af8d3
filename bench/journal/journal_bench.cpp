// The real-bet journal on a real file: the writes of one whole bet, and the
// per-bet lookups (the table's armed arm, its pending attempt) on a long
// journal of 10,000 arms, 10,000 finished attempts and 200,000 events.
//
// fsyncs per bet: run bench/journal/count_fsyncs.sh (strace).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "util/timefmt.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kvaro;

fs::path make_dir(const char* name) {
  fs::path dir = fs::temp_directory_path() / (std::string("kvaro-journal-bench-") + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

JournalOpenOptions opening(bool create) {
  JournalOpenOptions o;
  o.initialize = create;
  o.require_existing = !create;
  return o;
}

AttemptContext five_streets(const std::string& signal) {
  AttemptContext c;
  c.provider = "playtech";
  c.table_id = "single";
  c.strategy = "original";
  c.target_contract = R"({"target":["10-15","16-21","22-27","28-33","4-9"]})";
  c.plan_sha256 = std::string(64, 'c');
  c.amount_per_target = std::string("5.00");
  c.total_amount = std::string("25.00");
  c.click_count = 5;
  c.lineage = AttemptLineage{"local:bench", "bench-session", "mission-1", signal, 0, "", ""};
  return c;
}

// One whole bet: arm, admission, five click start/complete pairs, clicks
// completed, confirmation, and the settlement row of the lineage.
void one_bet(RealBetJournal& j, long n) {
  ::getppid();  // a marker for count_fsyncs.sh
  const auto arm = j.create_arm(std::string("playtech"), std::string("single"), std::string("5"), std::string("25"), 30.0);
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

// A journal of 10,000 finished bets (10,000 arms, attempts, lineage and
// settlement rows, 20 events each), written directly in one transaction.
class LongJournal {
 public:
  static LongJournal& get() {
    static LongJournal instance;
    return instance;
  }
  fs::path dir = make_dir("long");
  static constexpr int kBets = 10'000;

 private:
  LongJournal() {
    { RealBetJournal creator(dir, "bench-session", "bench-run", opening(true)); }
    sqlite3* db = nullptr;
    sqlite3_open((dir / "real_bet_journal.sqlite3").c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* arm = nullptr;
    sqlite3_stmt* attempt = nullptr;
    sqlite3_stmt* lineage = nullptr;
    sqlite3_stmt* settlement = nullptr;
    sqlite3_stmt* event = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO arms VALUES(?1,?2,?3,'bench-run','bench-session','playtech','single','5.00','25.00',1)", -1, &arm, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO attempts VALUES(?1,?2,?3,?4,'bench-run','playtech','single','original','',"
                       "'{\"target\":[\"10-15\",\"16-21\",\"22-27\",\"28-33\",\"4-9\"]}',?5,'5.00','25.00',6,1)", -1, &attempt, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO attempt_lineage VALUES(?1,'local:bench','bench-session','mission-0',?2,'original',0,NULL,NULL,?3)", -1, &lineage, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO attempt_settlements VALUES(?1,'bench-session','mission-0','playtech','single',?2,0,'0.00','25.00')", -1, &settlement, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO audit_events (event_type, event_at, arm_id, attempt_id, run_id, click_index) VALUES(?1,?2,?3,?4,'bench-run',?5)", -1, &event, nullptr);
    const double start = time_now() - 86400.0 * 30;
    const std::string hash(64, 'd');
    auto text = [](sqlite3_stmt* s, int i, const std::string& v) { sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT); };
    for (int b = 0; b < kBets; ++b) {
      const double t = start + b * 60.0;
      const std::string arm_id = journal::random_uuid4();
      const std::string attempt_id = journal::random_uuid4();
      text(arm, 1, arm_id); text(arm, 2, journal::rfc3339(t)); text(arm, 3, journal::rfc3339(t + 30));
      sqlite3_step(arm); sqlite3_reset(arm);
      text(attempt, 1, attempt_id); text(attempt, 2, arm_id); text(attempt, 3, journal::rfc3339(t + 1));
      text(attempt, 4, journal::rfc3339(t + 601)); text(attempt, 5, hash);
      sqlite3_step(attempt); sqlite3_reset(attempt);
      text(lineage, 1, attempt_id); text(lineage, 2, "signal-" + std::to_string(b)); text(lineage, 3, hash);
      sqlite3_step(lineage); sqlite3_reset(lineage);
      auto add = [&](const char* type, bool with_attempt, int click = -1) {
        text(event, 1, type); text(event, 2, journal::rfc3339(t + 2)); text(event, 3, arm_id);
        if (with_attempt) text(event, 4, attempt_id); else sqlite3_bind_null(event, 4);
        if (click >= 0) sqlite3_bind_int(event, 5, click); else sqlite3_bind_null(event, 5);
        sqlite3_step(event); sqlite3_reset(event);
      };
      add("arm_created", false);
      add("attempt_admitted", true);
      for (int c = 0; c < 6; ++c) {
        add("click_started", true, c);
        add("click_completed", true, c);
      }
      add("clicks_completed", true);
      for (const char* e : {"balance_before_observed", "acceptance_observed", "result_observed", "balance_after_observed"}) add(e, true);
      add("attempt_confirmed", true);
      text(settlement, 1, attempt_id); text(settlement, 2, "spin:" + std::to_string(b));
      sqlite3_step(settlement); sqlite3_reset(settlement);
    }
    for (auto* s : {arm, attempt, lineage, settlement, event}) sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

std::optional<std::string> active_arm(RealBetJournal& j) {
  RealBetJournal::ScanNotes notes;
  auto active = j.transaction([&](journal::SqliteConnection& c) {
    return j.active_arm_in_scope(c, "playtech", "single", j.now(), notes);
  });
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
    benchmark::DoNotOptimize(j->pending_attempt(JournalValue(std::string("playtech")), JournalValue(std::string("single"))));
  }
}
BENCHMARK(BM_PendingAttemptFreshObject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
