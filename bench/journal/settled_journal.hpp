#pragma once
// A real-bet journal of many settled bets for benchmarks, its rows as the program writes
// them: ten bets written through the journal's own operations (eight settled by their
// number after their clicks and confirmation, one whose number was kept for the bet check
// before it was settled, one reconciled without effect and settled by the operator's
// word), then those ten bets' rows copied under new identifiers, in their order, until the
// journal holds the bets asked for. Each journal is written once per process into the
// temporary folder and goes with it.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "reduvuze_ved/journal/journal_questions.hpp"
#include "reduvuze_ved/journal/journal_vocabulary.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"

namespace kvaro::bench {

// An original bet on five double streets at R$ 5 each, traced to `signal`.
inline AttemptContext five_streets(const std::string& signal) {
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

class SettledJournal {
 public:
  // The folder of a journal of `bets` settled bets (0: an empty journal; else a multiple
  // of ten), written at the first call.
  static const std::filesystem::path& folder(int bets) {
    static std::map<int, SettledJournal> made;
    auto [at, fresh] = made.try_emplace(bets);
    if (fresh) at->second.write(bets);
    return at->second.dir_;
  }
  SettledJournal() = default;
  SettledJournal(const SettledJournal&) = delete;
  SettledJournal& operator=(const SettledJournal&) = delete;
  ~SettledJournal() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

 private:
  static constexpr int kTemplate = 10;

  static void must(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("settled journal: " + what);
  }

  // Bet `n` of the ten, through the journal's operations.
  static void one_bet(RealBetJournal& j, int n) {
    const auto arm =
        j.create_arm(std::string("playtech"), std::string("single"), std::string("5"), std::string("25"), 30.0);
    must(arm.ok, "arm " + arm.reason_code);
    const auto attempt = j.admit_attempt(arm.arm_id, five_streets("signal-" + std::to_string(n)));
    must(attempt.ok, "attempt " + attempt.reason_code);
    const std::string& id = attempt.attempt_id;
    for (std::int64_t i = 0; i < 5; ++i) {
      j.start_click(id, i, std::string("target"), std::string("playtech.bet.street"));
      j.complete_click(id, i);
    }
    j.complete_clicks(id);
    if (n == 9) {
      // Checked SEM EFEITO at the bet check: reconciled, then settled by the operator.
      must(j.mark_uncertain(id, journal::UncertaintyReason::settlement_timeout).ok, "uncertain");
      must(j.reconcile_attempt(id, std::string(journal::to_text(journal::Resolution::no_effect))).ok, "reconciled");
      must(j.reconcile_confirmed_settlement(id, journal::operator_result_id(id), std::int64_t{0}).ok, "operator");
      return;
    }
    j.confirm_attempt(id, std::string("25.00"), std::string("75.00"));
    // One bet's number kept for the check before its settlement.
    if (n == 8) must(j.record_round_result(id, "spin:" + std::to_string(n), std::int64_t{17}), "round");
    const auto settled = j.record_attempt_settlement(id, "spin:" + std::to_string(n), std::int64_t{n % 37});
    must(settled.ok, "settlement " + settled.reason_code);
  }

  void write(int bets) {
    must(bets % kTemplate == 0, "bets not a multiple of ten");
    dir_ = std::filesystem::temp_directory_path() /
           ("kvaro-settled-journal-" + std::to_string(bets) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    JournalOpenOptions creating;
    creating.initialize = true;
    {
      RealBetJournal j(dir_, "bench-session", "bench-run", creating);
      for (int n = 0; n < kTemplate && n < bets; ++n) one_bet(j, n);
    }
    if (bets <= kTemplate) return;
    sqlite3* db = nullptr;
    must(sqlite3_open((dir_ / std::string(JOURNAL_FILENAME)).c_str(), &db) == SQLITE_OK, "open");
    must(sqlite3_exec(db, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    // Copy ?1 of the ten bets: every identifier keeps its form, its last twelve digits
    // the copy's number.
    const char* copies[] = {
        "INSERT INTO arms SELECT substr(arm_id,1,24)||printf('%012x',?1), created_at, expires_at, creator_run_id, "
        "session_id, provider, table_id, max_amount, max_total_amount, schema_version FROM arms ORDER BY rowid "
        "LIMIT 10",
        "INSERT INTO attempts SELECT substr(attempt_id,1,24)||printf('%012x',?1), "
        "substr(arm_id,1,24)||printf('%012x',?1), admitted_at, settlement_deadline, run_id, provider, table_id, "
        "strategy, round_id, target_contract, plan_sha256, amount_per_target, total_amount, click_count, "
        "schema_version FROM attempts ORDER BY rowid LIMIT 10",
        "INSERT INTO attempt_lineage SELECT substr(attempt_id,1,24)||printf('%012x',?1), account_scope, session_id, "
        "mission_id, signal_id||'-'||?1, strategy, level, base_attempt_id, parent_attempt_id, plan_sha256 FROM "
        "attempt_lineage ORDER BY rowid LIMIT 10",
        "INSERT INTO audit_events (event_type, event_at, arm_id, attempt_id, run_id, click_index, click_kind, "
        "locator_key, round_id, amount, balance, result_number, result_color, payout_amount, reason_code) SELECT "
        "event_type, event_at, substr(arm_id,1,24)||printf('%012x',?1), substr(attempt_id,1,24)||printf('%012x',?1), "
        "run_id, click_index, click_kind, locator_key, round_id, amount, balance, result_number, result_color, "
        "payout_amount, reason_code FROM audit_events WHERE event_seq <= ?2 ORDER BY event_seq",
        "INSERT INTO attempt_settlements SELECT substr(attempt_id,1,24)||printf('%012x',?1), session_id, mission_id, "
        "provider, table_id, CASE WHEN result_id LIKE 'operator:%' THEN 'operator:'||substr(attempt_id,1,24)||"
        "printf('%012x',?1) ELSE result_id||':'||?1 END, result_number, payout_amount, loss_amount FROM "
        "attempt_settlements ORDER BY rowid LIMIT 10",
    };
    sqlite3_int64 template_events = 0;
    {
      sqlite3_stmt* top = nullptr;
      sqlite3_prepare_v2(db, "SELECT MAX(event_seq) FROM audit_events", -1, &top, nullptr);
      if (sqlite3_step(top) == SQLITE_ROW) template_events = sqlite3_column_int64(top, 0);
      sqlite3_finalize(top);
    }
    sqlite3_stmt* statements[5] = {};
    for (int s = 0; s < 5; ++s)
      must(sqlite3_prepare_v2(db, copies[s], -1, &statements[s], nullptr) == SQLITE_OK, sqlite3_errmsg(db));
    for (int copy = 1; copy < bets / kTemplate; ++copy)
      for (sqlite3_stmt* s : statements) {
        sqlite3_bind_int(s, 1, copy);
        if (sqlite3_bind_parameter_count(s) > 1) sqlite3_bind_int64(s, 2, template_events);
        must(sqlite3_step(s) == SQLITE_DONE, sqlite3_errmsg(db));
        sqlite3_reset(s);
      }
    for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
    must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM attempt_settlements", -1, &count, nullptr);
    const bool whole = sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int64(count, 0) == bets;
    sqlite3_finalize(count);
    sqlite3_close(db);
    must(whole, "not every bet settled");
  }

  std::filesystem::path dir_;
};

}  // namespace kvaro::bench
