// The submission's crash loop: a child program runs one real one-target
// submission through a session owner on the fixture casino and is ended by the
// bet executor's seam right after its N-th journal write, then right after its
// N-th native click, then by util's file seam at its N-th file write, fsync or
// rename (the arm pointer's), for every N until the submission completes. After each
// death a new session on the same storage folder starts as the program does;
// then no attempt is lost, every click the casino took has its
// "click_started" and none is repeated, the arm pointer is disarmed, real
// betting is refused while the attempt is pending, and the attempt is resolved
// as having had no effect only when no target click started; otherwise the
// operator's reconciliation accepts it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "support/bet_crash_store.hpp"
#include "support/browser_test_setup.hpp"
#include "support/crash_loop.hpp"
#include "support/fixture_casino.hpp"

namespace kvaro::test {
namespace {

// The child's start-up report on `store`: its lines as (word, rest).
std::map<std::string, std::string> program_start(const std::string& store, const std::string& attempt) {
  const std::string command = std::string(SUBMISSION_CRASH_CHILD) + " recover " + store + " " + attempt;
  std::map<std::string, std::string> lines;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return lines;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const auto space = line.find(' ');
    if (space != std::string::npos) lines[line.substr(0, space)] = line.substr(space + 1);
  }
  ::pclose(out);
  for (const char* word : {"pointer", "pending", "state"}) lines.try_emplace(word, "(missing)");
  return lines;
}

TEST(SubmissionCrashLoop, EveryJournalWriteNativeClickAndFileWrite) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed";
  FixtureCasino casino;
  const auto [root, store] = fresh_crash_store("kvaro-submit-crash-");

  int round = 0;
  std::size_t booked_before = 0;
  std::set<std::string> seen_attempts;
  for (const std::string mode : {"journal", "click", "file"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(mode + " " + std::to_string(n));
      ASSERT_LT(n, 20) << "the submission never completed";
      const std::filesystem::path dir = root / ("child-" + std::to_string(++round));
      std::filesystem::create_directories(dir);
      std::atomic<bool> child_done{false};
      std::thread dealer([&] {
        while (!child_done.load()) {
          casino.open_bets("playtech");
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
      const int code = run_program(
          {SUBMISSION_CRASH_CHILD, dir.string(), casino.table_url("playtech"), store, mode, std::to_string(n)});
      child_done = true;
      dealer.join();
      kill_browsers_of(dir);
      ASSERT_TRUE(code == 0 || code == 77 || (mode == "file" && code == testonly::FileFaultInjector::FAULT_EXIT_CODE))
          << "child exit " << code;

      // Every attempt the journal holds, read without taking the folder.
      RealBetJournal journal(store, std::string("parent"), std::string("check") + std::to_string(round), {});
      std::string attempt;
      for (const AuditEvent& e : journal.events())
        if (e.event_type == "attempt_admitted" && !seen_attempts.contains(e.attempt_id.value_or("")))
          attempt = e.attempt_id.value_or("");
      if (attempt.empty()) {
        // Only the file seam ends a run before its admission: nothing clicked, nothing left armed.
        ASSERT_EQ(mode, "file") << "the child's attempt is lost";
        EXPECT_EQ(casino.bet_book().size(), booked_before);
        const std::map<std::string, std::string> start = program_start(store, "none");
        EXPECT_EQ(start.at("pointer"), "0") << "the pointer is still armed";
        EXPECT_EQ(start.at("pending"), "none");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        continue;
      }
      seen_attempts.insert(attempt);

      // This child's clicks against its journal trail: none without its start, none twice.
      const auto book = casino.bet_book();
      std::vector<std::string> clicked;
      for (std::size_t i = booked_before; i < book.size(); ++i) {
        EXPECT_TRUE(book[i].taken) << book[i].locator << " " << book[i].reason;
        clicked.push_back(book[i].locator);
      }
      booked_before = book.size();
      std::vector<std::string> started;
      bool target_started = false;
      for (const AuditEvent& e : journal.events(std::string(), attempt)) {
        if (e.event_type != "click_started") continue;
        started.push_back(*e.locator_key);
        target_started = target_started || e.locator_key->rfind("betPlace.", 0) == 0;
      }
      ASSERT_LE(clicked.size(), started.size()) << "a click without its click_started";
      EXPECT_EQ(
          std::vector<std::string>(started.begin(), started.begin() + static_cast<std::ptrdiff_t>(clicked.size())),
          clicked);
      if (code == 0) EXPECT_EQ(clicked.size(), 2u);

      // The next program start on the same storage folder.
      const std::map<std::string, std::string> start = program_start(store, attempt);
      EXPECT_EQ(start.at("pointer"), "0") << "the pointer is still armed";
      if (!target_started) {
        EXPECT_EQ(start.at("state"), "reconciled_no_effect");
        EXPECT_EQ(start.at("pending"), "none");
      } else {
        EXPECT_NE(start.at("state"), "reconciled_no_effect");
        EXPECT_EQ(start.at("pending"), "attempt_reconciliation_required");  // real betting refused
        EXPECT_EQ(start.count("reconciled") ? start.at("reconciled") : "", "1 reconciled_effect");
        EXPECT_EQ(start.count("settled") ? start.at("settled") : "", "1");
      }
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      if (code == 0) {
        std::cout << mode << ": " << n - 1 << " crash points, then a complete run" << std::endl;
        break;
      }
    }
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kvaro::test
