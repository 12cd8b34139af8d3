#pragma once
// A long real-bet journal for benchmarks: 10,000 finished bets (10,000 arms,
// attempts, lineage and settlement rows, 20 events each: 200,000 events) of an
// earlier run, written directly in one transaction into a temporary folder.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "util/timefmt.hpp"

namespace kvaro::bench {

// A journal of 10,000 finished bets (10,000 arms, attempts, lineage and
// settlement rows, 20 events each), written directly in one transaction.
class LongJournal {
 public:
  static LongJournal& get() {
    static LongJournal instance;
    return instance;
  }
  std::filesystem::path dir = make_dir();
  static constexpr int kBets = 10'000;
  // The 40 MB folder goes with the process.
  ~LongJournal() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

 private:
  static std::filesystem::path make_dir() {
    auto dir = std::filesystem::temp_directory_path() / ("kvaro-long-journal-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir;
  }
  LongJournal() {
    {
      JournalOpenOptions creating;
      creating.initialize = true;
      RealBetJournal creator(dir, "bench-session", "bench-run", creating);
    }
    sqlite3* db = nullptr;
    sqlite3_open((dir / "real_bet_journal.sqlite3").c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* arm = nullptr;
    sqlite3_stmt* attempt = nullptr;
    sqlite3_stmt* lineage = nullptr;
    sqlite3_stmt* settlement = nullptr;
    sqlite3_stmt* event = nullptr;
    sqlite3_prepare_v2(
        db, "INSERT INTO arms VALUES(?1,?2,?3,'bench-run','bench-session','playtech','single','5.00','25.00',1)", -1,
        &arm, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO attempts VALUES(?1,?2,?3,?4,'bench-run','playtech','single','original','',"
                       "'{\"target\":[\"10-15\",\"16-21\",\"22-27\",\"28-33\",\"4-9\"]}',?5,'5.00','25.00',6,1)",
                       -1, &attempt, nullptr);
    sqlite3_prepare_v2(
        db,
        "INSERT INTO attempt_lineage VALUES(?1,'local:bench','bench-session','mission-0',?2,'original',0,NULL,NULL,?3)",
        -1, &lineage, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO attempt_settlements "
                       "VALUES(?1,'bench-session','mission-0','playtech','single',?2,0,'0.00','25.00')",
                       -1, &settlement, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO audit_events (event_type, event_at, arm_id, attempt_id, run_id, click_index) "
                       "VALUES(?1,?2,?3,?4,'bench-run',?5)",
                       -1, &event, nullptr);
    const double start = time_now() - 86400.0 * 30;
    const std::string hash(64, 'd');
    auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
      sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT);
    };
    for (int b = 0; b < kBets; ++b) {
      const double t = start + b * 60.0;
      const std::string arm_id = journal::random_uuid4();
      const std::string attempt_id = journal::random_uuid4();
      text(arm, 1, arm_id);
      text(arm, 2, journal::rfc3339(t));
      text(arm, 3, journal::rfc3339(t + 30));
      sqlite3_step(arm);
      sqlite3_reset(arm);
      text(attempt, 1, attempt_id);
      text(attempt, 2, arm_id);
      text(attempt, 3, journal::rfc3339(t + 1));
      text(attempt, 4, journal::rfc3339(t + 601));
      text(attempt, 5, hash);
      sqlite3_step(attempt);
      sqlite3_reset(attempt);
      text(lineage, 1, attempt_id);
      text(lineage, 2, "signal-" + std::to_string(b));
      text(lineage, 3, hash);
      sqlite3_step(lineage);
      sqlite3_reset(lineage);
      auto add = [&](const char* type, bool with_attempt, int click = -1) {
        text(event, 1, type);
        text(event, 2, journal::rfc3339(t + 2));
        text(event, 3, arm_id);
        if (with_attempt)
          text(event, 4, attempt_id);
        else
          sqlite3_bind_null(event, 4);
        if (click >= 0)
          sqlite3_bind_int(event, 5, click);
        else
          sqlite3_bind_null(event, 5);
        sqlite3_step(event);
        sqlite3_reset(event);
      };
      add("arm_created", false);
      add("attempt_admitted", true);
      for (int c = 0; c < 6; ++c) {
        add("click_started", true, c);
        add("click_completed", true, c);
      }
      add("clicks_completed", true);
      for (const char* e :
           {"balance_before_observed", "acceptance_observed", "result_observed", "balance_after_observed"})
        add(e, true);
      add("attempt_confirmed", true);
      text(settlement, 1, attempt_id);
      text(settlement, 2, "spin:" + std::to_string(b));
      sqlite3_step(settlement);
      sqlite3_reset(settlement);
    }
    for (auto* s : {arm, attempt, lineage, settlement, event}) sqlite3_finalize(s);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

}  // namespace kvaro::bench
