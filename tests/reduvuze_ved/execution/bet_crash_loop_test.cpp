// The real path's crash loop, like the ledger's: a child program runs one real
// plan on the fixture casino and is ended by the executor's seam right after
// its N-th journal write, then right after its N-th native click, for every N
// until the plan completes. After each death the journal's restart recovery
// runs; then every attempt is in a state the journal allows, every click the
// casino took has its "click_started" in order, none is repeated, and no arm
// carries two attempts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "reduvuze_ved/config/real_bets_storage.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "support/bet_crash_store.hpp"
#include "support/browser_test_setup.hpp"
#include "support/crash_loop.hpp"
#include "support/fixture_casino.hpp"

namespace kvaro::execution {
namespace {

TEST(BetCrashLoop, EveryJournalWriteAndNativeClick) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed";
  test::FixtureCasino casino;
  const auto [root, store] = test::fresh_crash_store("kvaro-bet-crash-");

  int round = 0;
  std::string previous_attempt;
  std::size_t booked_before = 0;
  for (const std::string mode : {"journal", "click"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(mode + " " + std::to_string(n));
      ASSERT_LT(n, 20) << "the plan never completed";
      const std::filesystem::path dir = root / ("child-" + std::to_string(++round));
      std::filesystem::create_directories(dir);
      // The dealer keeps the bets open for whichever table the child loads.
      std::atomic<bool> child_done{false};
      std::thread dealer([&] {
        while (!child_done.load()) {
          casino.open_bets("playtech");
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
      const int code = test::run_program(
          {BET_CRASH_CHILD, dir.string(), casino.table_url("playtech"), store, mode, std::to_string(n)});
      child_done = true;
      dealer.join();
      test::kill_browsers_of(dir);
      ASSERT_TRUE(code == 0 || code == 77) << "child exit " << code;
      ASSERT_TRUE(mode == std::string("click") || n > 1 || code == 77);

      // Restart recovery, as the next program start does.
      RealBetJournal journal(store, std::string("parent"), std::string("recovery") + std::to_string(round), {});
      std::string finished_state;  // as the child left it
      for (const AuditEvent& e : journal.events())
        if (e.event_type == "attempt_admitted")
          finished_state = journal.attempt_state(*e.attempt_id).state.stored_text();
      ASSERT_TRUE(journal.recover().ok);
      const std::vector<AuditEvent> events = journal.events();
      std::map<std::string, int> attempts_of_arm;
      std::string attempt;
      for (const AuditEvent& e : events) {
        if (e.event_type == "attempt_admitted") {
          ++attempts_of_arm[e.arm_id.value_or("")];
          attempt = e.attempt_id.value_or("");
        }
      }
      for (const auto& [arm, count] : attempts_of_arm) EXPECT_EQ(count, 1) << "arm " << arm << " used twice";
      ASSERT_NE(attempt, previous_attempt) << "the child admitted no attempt";
      previous_attempt = attempt;

      // This child's clicks against its journal trail.
      const auto book = casino.bet_book();
      std::vector<std::string> clicked;
      for (std::size_t i = booked_before; i < book.size(); ++i) {
        EXPECT_TRUE(book[i].taken) << book[i].locator << " " << book[i].reason;
        clicked.push_back(book[i].locator);
      }
      booked_before = book.size();
      std::vector<std::string> started;
      std::vector<std::string> completed;
      if (!attempt.empty()) {
        for (const AuditEvent& e : journal.events(std::string(), attempt)) {
          if (e.event_type == "click_started") started.push_back(*e.locator_key);
          if (e.event_type == "click_completed") completed.push_back(*e.locator_key);
        }
      }
      ASSERT_LE(clicked.size(), started.size()) << "a click without its click_started";
      EXPECT_GE(clicked.size() + 1, started.size());
      EXPECT_EQ(
          std::vector<std::string>(started.begin(), started.begin() + static_cast<std::ptrdiff_t>(clicked.size())),
          clicked);
      EXPECT_GE(clicked.size(), completed.size());
      const std::string state =
          attempt.empty() ? std::string() : std::string(journal.attempt_state(attempt).state.stored_text());
      if (code == 0) {
        EXPECT_EQ(finished_state, "clicks_completed");
        EXPECT_EQ(clicked.size(), 3u);
      }
      // Recovery leaves no attempt of a dead run open.
      EXPECT_EQ(state, "uncertain");

      // The operator reconciles, the pointer goes, and the dealer starts a new round.
      if (!attempt.empty() && state != "reconciled_effect" && state != "reconciled_no_effect") {
        if (state != "uncertain") journal.mark_uncertain(attempt, std::string("process_restarted"));
        journal.reconcile_attempt(attempt, std::string(clicked.empty() ? "reconciled_no_effect" : "reconciled_effect"));
      }
      std::filesystem::remove(std::filesystem::path(store) / "real_bets_armed.flag");
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      if (code == 0) break;
    }
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace kvaro::execution
