// A second process for the journal tests: it holds the database's write lock,
// races another process for one journal operation, or runs one whole bet and
// kills itself with SIGKILL at a chosen point.
//
//   journal_child hold <dir> <seconds> [exclusive]   (exclusive: readers wait too)
//   journal_child race <dir> <create_arm|admit|confirm|settle> <id> <go-file>
//   journal_child bet <dir> <kill-after-writes> <kill-at-clock-call>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "util/timefmt.hpp"

using namespace kvaro;

namespace {

int hold(const std::string& dir, double seconds, bool exclusive = false) {
  sqlite3* db = nullptr;
  sqlite3_open((std::filesystem::path(dir) / "real_bet_journal.sqlite3").c_str(), &db);
  if (sqlite3_exec(db, exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return 2;
  std::printf("locked\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

JournalOpenOptions existing_store(RealBetJournal::Clock clock = {}) {
  JournalOpenOptions o;
  o.clock = std::move(clock);
  o.require_existing = true;
  return o;
}

int race(const std::string& dir, const std::string& op, const std::string& id, const std::string& go) {
  RealBetJournal j(dir, "session-1", journal::random_uuid4().substr(0, 8), existing_store());
  while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  JournalResult r;
  if (op == "create_arm") {
    r = j.create_arm(std::string("playtech"), std::string("single"), std::string("10"), std::string("10"), 300.0);
  } else if (op == "admit") {
    AttemptContext c;
    c.provider = "playtech";
    c.table_id = "single";
    c.strategy = "divu";
    c.target_contract = R"({"target":"red"})";
    c.plan_sha256 = std::string(64, 'a');
    c.amount_per_target = std::string("10.00");
    c.total_amount = std::string("10.00");
    c.click_count = 2;
    r = j.admit_attempt(id, c);
  } else if (op == "confirm") {
    r = j.confirm_attempt(id, std::string("10.00"), std::string("90.00"));
  } else if (op == "settle") {
    r = j.settle_attempt(id);
  }
  std::printf("%d %s %s\n", r.ok ? 1 : 0, r.status.c_str(), r.reason_code.c_str());
  return 0;
}

// The writes of one whole bet of the Original strategy at level 0.
int bet(const std::string& dir, int kill_after, long kill_at_clock) {
  auto calls = std::make_shared<std::atomic<long>>(0);
  RealBetJournal::Clock clock = [calls, kill_at_clock] {
    if (++*calls == kill_at_clock) ::raise(SIGKILL);
    return time_now();
  };
  RealBetJournal j(dir, "session-1", journal::random_uuid4().substr(0, 8), existing_store(clock));
  int writes = 0;
  auto wrote = [&](const JournalResult& r) {
    if (!r.ok) {
      std::fprintf(stderr, "write %d refused: %s %s\n", writes + 1, r.status.c_str(), r.reason_code.c_str());
      std::exit(3);
    }
    if (++writes == kill_after) ::raise(SIGKILL);
  };
  const auto arm =
      j.create_arm(std::string("playtech"), std::string("single"), std::string("5"), std::string("25"), 300.0);
  wrote(arm);
  AttemptContext c;
  c.provider = "playtech";
  c.table_id = "single";
  c.strategy = "original";
  c.target_contract = R"({"target":["10-15","16-21","22-27","28-33","4-9"]})";
  c.plan_sha256 = std::string(64, 'b');
  c.amount_per_target = std::string("5.00");
  c.total_amount = std::string("25.00");
  c.click_count = 5;
  c.lineage = AttemptLineage{"local:acct", "session-1", "mission-1", "signal-1", 0, "", ""};
  const auto admitted = j.admit_attempt(arm.arm_id, c);
  wrote(admitted);
  const std::string id = admitted.attempt_id;
  for (std::int64_t i = 0; i < 5; ++i) {
    wrote(j.start_click(id, i, std::string("target"), std::string("playtech.bet.street")));
    wrote(j.complete_click(id, i));
  }
  wrote(j.complete_clicks(id));
  wrote(j.confirm_attempt(id, std::string("25.00"), std::string("75.00")));
  wrote(j.record_attempt_settlement(id, std::string("spin:1"), std::int64_t{7}, std::string("mission-1")));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  try {
    if (mode == "hold" && argc == 4) return hold(argv[2], std::stod(argv[3]));
    if (mode == "hold" && argc == 5 && std::string(argv[4]) == "exclusive")
      return hold(argv[2], std::stod(argv[3]), true);
    if (mode == "race" && argc == 6) return race(argv[2], argv[3], argv[4], argv[5]);
    if (mode == "bet" && argc == 5) return bet(argv[2], std::stoi(argv[3]), std::stol(argv[4]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "journal_child: %s\n", e.what());
    return 4;
  }
  return 2;
}
