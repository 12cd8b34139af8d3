#pragma once
// The floors of the whole-bet benchmark: SQLite alone (none of the journal's
// code) writing the rows of one whole bet, one immediate transaction per
// journal operation, with the journal's open flags, its three PRAGMA
// statements (foreign keys, synchronous FULL, busy time-out) and so the same
// syncs on commit:
// - over one connection kept for the whole run, its statements prepared once;
// - with one connection per operation, as the journal opens them: open,
//   the three PRAGMAs (the first statement that needs the schema makes SQLite
//   read it, as on every new connection of the journal), BEGIN IMMEDIATE, the
//   inserts, COMMIT, close.
// The database is the journal's own file, created by the journal beforehand,
// so the schema, its triggers and its references are the journal's.
#include <sqlite3.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace kvaro::bench {

class RawBetFloor {
 public:
  enum class Connections { kept, per_operation };

  // `must_exist`: the store existed when the journal object was made, so the
  // journal opens it by the URI "file:<path>?mode=rw" (the path has no byte
  // that its escaping would change); otherwise by the plain path, creating.
  RawBetFloor(std::string path, Connections mode, bool must_exist = false)
      : path_(std::move(path)), mode_(mode), must_exist_(must_exist) {
    if (mode_ == Connections::kept) db_ = open();
  }
  ~RawBetFloor() { close(db_); }
  RawBetFloor(const RawBetFloor&) = delete;
  RawBetFloor& operator=(const RawBetFloor&) = delete;

  // The rows of one whole bet, in the journal's fifteen transactions: the arm
  // and its creation event; the attempt, its lineage row and its admission
  // event; five click start/complete pairs; clicks completed; confirmation;
  // the settlement row.
  void one_bet(long n) {
    ::getppid();  // a marker for count_fsyncs.sh
    const std::string arm = uuid();
    const std::string attempt = uuid();
    const std::string plan(64, 'c');
    operation([&](sqlite3* db) {
      run(db, kArm,
          {arm, now(), later(30), std::string("bench-run"), std::string("bench-session"), std::string("playtech"),
           std::string("single"), std::string("5.00"), std::string("25.00"), std::int64_t{1}});
      event(db, "arm_created", arm, {}, {});
    });
    operation([&](sqlite3* db) {
      run(db, kAttempt,
          {attempt, arm, now(), later(600), std::string("bench-run"), std::string("playtech"), std::string("single"),
           std::string("original"), std::string(""),
           std::string(R"({"target":["10-15","16-21","22-27","28-33","4-9"]})"), plan, std::string("5.00"),
           std::string("25.00"), std::int64_t{5}, std::int64_t{1}});
      run(db, kLineage,
          {attempt, std::string("local:bench"), std::string("bench-session"), std::string("mission-1"),
           "signal-" + std::to_string(n), std::string("original"), std::int64_t{0}, Null{}, Null{}, plan});
      event(db, "attempt_admitted", arm, attempt, {});
    });
    for (std::int64_t i = 0; i < 5; ++i) {
      operation([&](sqlite3* db) { event(db, "click_started", arm, attempt, Click{i}); });
      operation([&](sqlite3* db) { event(db, "click_completed", arm, attempt, Click{i}); });
    }
    operation([&](sqlite3* db) { event(db, "clicks_completed", arm, attempt, {}); });
    operation([&](sqlite3* db) { event(db, "attempt_confirmed", arm, attempt, {}, "25.00", "75.00"); });
    operation([&](sqlite3* db) {
      run(db, kSettlement,
          {attempt, std::string("bench-session"), std::string("mission-1"), std::string("playtech"),
           std::string("single"), "spin:" + std::to_string(n), std::int64_t{0}, std::string("0.00"),
           std::string("25.00")});
    });
  }

 private:
  struct Null {};
  using Value = std::variant<Null, std::int64_t, std::string>;
  struct Click {
    std::int64_t index = -1;
  };

  static constexpr const char* kArm =
      "INSERT INTO arms (arm_id, created_at, expires_at, creator_run_id, session_id, provider, table_id, "
      "max_amount, max_total_amount, schema_version) VALUES (?,?,?,?,?,?,?,?,?,?)";
  static constexpr const char* kAttempt =
      "INSERT INTO attempts (attempt_id, arm_id, admitted_at, settlement_deadline, run_id, provider, table_id, "
      "strategy, round_id, target_contract, plan_sha256, amount_per_target, total_amount, click_count, "
      "schema_version) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  static constexpr const char* kLineage = "INSERT INTO attempt_lineage VALUES(?,?,?,?,?,?,?,?,?,?)";
  static constexpr const char* kSettlement = "INSERT INTO attempt_settlements VALUES(?,?,?,?,?,?,?,?,?)";
  static constexpr const char* kEvent =
      "INSERT INTO audit_events (event_type, event_at, arm_id, attempt_id, run_id, click_index, click_kind, "
      "locator_key, round_id, amount, balance, result_number, result_color, payout_amount, reason_code) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

  [[noreturn]] static void fail(sqlite3* db) { throw std::runtime_error(db ? sqlite3_errmsg(db) : "sqlite"); }

  // The journal's connection: its name and flags, the busy time-out and the
  // three PRAGMAs.
  sqlite3* open() const {
    sqlite3* db = nullptr;
    const std::string name = must_exist_ ? "file:" + path_ + "?mode=rw" : path_;
    const int flags = SQLITE_OPEN_READWRITE | (must_exist_ ? SQLITE_OPEN_URI : SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(db);
      fail(nullptr);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = FULL", "PRAGMA busy_timeout = 5000"}) {
      if (sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
    }
    return db;
  }

  void close(sqlite3* db) {
    if (!db) return;
    for (auto& [sql, st] : statements_[db]) sqlite3_finalize(st);
    statements_.erase(db);
    sqlite3_close_v2(db);
  }

  template <class Body>
  void operation(Body&& body) {
    sqlite3* db = mode_ == Connections::kept ? db_ : open();
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
    body(db);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
    if (mode_ == Connections::per_operation) close(db);
  }

  // Statements are prepared once per connection.
  sqlite3_stmt* statement(sqlite3* db, const char* sql) {
    sqlite3_stmt*& st = statements_[db][sql];
    if (!st && sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) fail(db);
    return st;
  }

  void run(sqlite3* db, const char* sql, const std::vector<Value>& values) {
    sqlite3_stmt* st = statement(db, sql);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      if (const auto* s = std::get_if<std::string>(&values[i])) {
        sqlite3_bind_text(st, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      } else if (const auto* v = std::get_if<std::int64_t>(&values[i])) {
        sqlite3_bind_int64(st, at, *v);
      } else {
        sqlite3_bind_null(st, at);
      }
    }
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_DONE) fail(db);
  }

  void event(sqlite3* db, const char* type, const std::string& arm, const std::string& attempt, Click click,
             const char* amount = nullptr, const char* balance = nullptr) {
    auto text_or_null = [](const std::string& s) { return s.empty() ? Value(Null{}) : Value(s); };
    auto optional = [](const char* s) { return s ? Value(std::string(s)) : Value(Null{}); };
    const bool clicked = click.index >= 0;
    run(db, kEvent,
        {std::string(type), now(), arm, text_or_null(attempt), std::string("bench-run"),
         clicked ? Value(click.index) : Value(Null{}), clicked ? Value(std::string("target")) : Value(Null{}),
         clicked ? Value(std::string("playtech.bet.street")) : Value(Null{}), Null{}, optional(amount),
         optional(balance), Null{}, Null{}, Null{}, Null{}});
  }

  // Timestamps in the journal's form: UTC, six fraction digits and "Z".
  static std::string stamp(double seconds) {
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>((seconds - static_cast<double>(whole)) * 1e6));
    return text;
  }
  static double seconds_now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  }
  static std::string now() { return stamp(seconds_now()); }
  static std::string later(double seconds) { return stamp(seconds_now() + seconds); }

  // Unique ids of the journal's shape (36 characters, lower-case hex).
  std::string uuid() {
    char text[40];
    const auto n = static_cast<unsigned long long>(++ids_);
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012llx", static_cast<unsigned>(::getpid()), n);
    return text;
  }

  std::string path_;
  Connections mode_;
  bool must_exist_ = false;
  sqlite3* db_ = nullptr;
  std::map<sqlite3*, std::map<const char*, sqlite3_stmt*>> statements_;
  std::uint64_t ids_ = 0;
};

}  // namespace kvaro::bench
