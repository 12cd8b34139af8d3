// The command lease with generations and revocations, start-up recovery of
// the journal, the pending-attempt guards and the status snapshot, on real
// journals and arm pointers in temporary storage folders.
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"
#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

using namespace std::chrono_literals;

void wait_for_waiters(SingleTableSession& s, std::int64_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (s.lease_waiters() < n) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no command queued";
    std::this_thread::sleep_for(1ms);
  }
}

void wait_for_revocation(SingleTableSession& s, std::int64_t generation) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (s.snapshot_status().generation < generation) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no revocation started";
    std::this_thread::sleep_for(1ms);
  }
}

// A command that holds the lease until its gate opens.
struct HeldLease {
  Gate entered, release;
  std::future<void> done;
  explicit HeldLease(SingleTableSession& s) {
    done = std::async(std::launch::async, [&] {
      s.command({}, [&](std::int64_t) {
        entered.open();
        release.wait();
      });
    });
    entered.wait();
  }
  void end() {
    release.open();
    done.get();
  }
};

class SessionLease : public ::testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<SingleTableSession> s = make_session(tmp.path(), browser);
};

TEST_F(SessionLease, NewSessionStatus) {
  const SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.state, session::SessionState::stopped);
  EXPECT_EQ(st.generation, 0);
  EXPECT_EQ(st.reason_code.text(), "startup_recovery");
  EXPECT_EQ(st.session_id.size(), 32u);
  EXPECT_EQ(st.reserve.to_string(), "0");
  EXPECT_EQ(st.plan_total.to_string(), "0");
  EXPECT_FALSE(st.real_enabled || st.closed || st.auto_no_effect || st.previous_session_attempt ||
               st.settlement_uncertain);
  EXPECT_EQ(st, s->snapshot_status());
  EXPECT_TRUE(s->recovery_ok());
  EXPECT_NO_THROW(s->require_no_pending());
  EXPECT_EQ(s->orphan_attempt(), "");
}

// Each row latches the commands so that their order is fixed, then checks
// the outcome of the queued command and the generation after all of them.
TEST_F(SessionLease, QueuedCommandsAgainstRevocations) {
  // A plain command queued before a revocation is refused once the busy lease ends.
  {
    HeldLease held(*s);
    auto queued = std::async(std::launch::async, [&] { return reason_of([&] { s->command({}, [](auto) {}); }); });
    wait_for_waiters(*s, 1);
    auto revoke = std::async(std::launch::async, [&] { s->command({.revoke = true}, [](auto) {}); });
    wait_for_revocation(*s, 1);
    held.end();
    EXPECT_EQ(queued.get(), "session_changed");
    revoke.get();
  }
  // A plain command asked for after the revocation started waits for it and runs.
  {
    HeldLease held(*s);
    auto revoke = std::async(std::launch::async, [&] { s->command({.revoke = true}, [](auto) {}); });
    wait_for_revocation(*s, 2);
    // While the revocation is pending, an expected status is refused at once.
    const SessionStatus stale = s->snapshot_status();
    EXPECT_EQ(reason_of([&] { s->command({.expected_status = &stale}, [](auto) {}); }), "session_changed");
    held.end();
    revoke.get();
    EXPECT_EQ(reason_of([&] { s->command({}, [](auto) {}); }), "none");
  }
  // Two revocations without expected status both run: +2.
  {
    const std::int64_t before = s->snapshot_status().generation;
    HeldLease held(*s);
    auto r1 = std::async(std::launch::async, [&] { s->command({.revoke = true}, [](auto) {}); });
    auto r2 = std::async(std::launch::async, [&] { s->command({.revoke = true}, [](auto) {}); });
    wait_for_revocation(*s, before + 2);
    held.end();
    r1.get();
    r2.get();
    EXPECT_EQ(s->snapshot_status().generation, before + 2);
  }
}

TEST_F(SessionLease, StaleStatusAndRevocationEffects) {
  const SessionStatus seen = s->snapshot_status();
  const auto kept = [] {
    return session::KeptSubmission{
        session::submission_receipt(session::ReceiptOutcome::pending, "attempt_reconciliation_required"), {}, {}};
  };
  s->remember_completed_submission("a", kept());
  s->command({.revoke = true}, [](auto) {});
  EXPECT_EQ(s->completed_submissions(), 0u);
  // A revoking command with a stale status changes nothing.
  s->remember_completed_submission("b", kept());
  const std::int64_t generation = s->snapshot_status().generation;
  EXPECT_EQ(reason_of([&] { s->command({.revoke = true, .expected_status = &seen}, [](auto) {}); }), "session_changed");
  EXPECT_EQ(s->snapshot_status().generation, generation);
  EXPECT_EQ(s->completed_submissions(), 1u);
  // A revoking command whose status goes stale while it waits keeps its advance.
  const SessionStatus current = s->snapshot_status();
  HeldLease held(*s);
  auto mine = std::async(std::launch::async, [&] {
    return reason_of([&] { s->command({.revoke = true, .expected_status = &current}, [](auto) {}); });
  });
  wait_for_revocation(*s, generation + 1);
  auto other = std::async(std::launch::async, [&] { s->command({.revoke = true}, [](auto) {}); });
  wait_for_revocation(*s, generation + 2);
  held.end();
  EXPECT_EQ(mine.get(), "session_changed");
  other.get();
  EXPECT_EQ(s->snapshot_status().generation, generation + 2);
  EXPECT_EQ(s->completed_submissions(), 0u);
}

TEST_F(SessionLease, ClosedSessionAndFailingCommand) {
  // A failing command frees the lease, uncounts its revocation and drains.
  EXPECT_THROW(s->command({.revoke = true}, [](auto) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(reason_of([&] { s->command({}, [](auto) {}); }), "none");
  s->close();
  EXPECT_TRUE(s->snapshot_status().closed);
  EXPECT_EQ(reason_of([&] { s->command({}, [](auto) {}); }), "session_closed");
  EXPECT_EQ(reason_of([&] { s->command({.allow_closed = true}, [](auto) {}); }), "none");
  EXPECT_EQ(reason_of([&] { s->close(); }), "none");  // closing again repeats the teardown
  EXPECT_EQ(reason_of([&] { s->stop_browser(); }), "none");
  EXPECT_EQ(reason_of([&] { s->open_browser(); }), "session_closed");
  EXPECT_EQ(reason_of([&] { s->detect_table(); }), "session_closed");
  EXPECT_EQ(reason_of([&] { s->stop_mission(); }), "session_closed");
  EXPECT_EQ(reason_of([&] { s->invalidate_table(); }), "session_closed");
}

TEST(SessionConstruction, UnopenableJournalAndUndisarmableArm) {
  TempDir tmp;
  // A journal file that is no database: the journal stays unopened.
  { std::ofstream(db_file(tmp.path())) << "not a database"; }
  auto s = make_session(tmp.path(), std::make_shared<ScriptedBrowser>());
  EXPECT_EQ(s->journal(), nullptr);
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "journal_unavailable");
  EXPECT_EQ(reason_of([&] { s->require_no_pending(); }), "journal_unavailable");
  EXPECT_EQ(s->open_browser().state, session::SessionState::browser_open);  // the browser works without the journal

  // An arm pointer that names an arm the journal cannot disarm (the pointer
  // folder is read-only for the removal): recovery stays false for good.
  TempDir other;
  const auto pointer = other.path() / "real_bets_armed.flag";
  std::filesystem::create_directories(pointer);  // a folder where the pointer file belongs cannot be removed
  std::ofstream(pointer / "keep") << "x";
  auto t = make_session(other.path(), std::make_shared<ScriptedBrowser>());
  EXPECT_FALSE(t->recovery_ok());
  EXPECT_EQ(t->snapshot_status().reason_code.text(), "journal_unavailable");
  EXPECT_EQ(reason_of([&] { t->require_no_pending(); }), "journal_unavailable");
}

TEST(SessionConstruction, ResolvesAtMost32UncertainPreTargetAttempts) {
  TempDir tmp;
  {
    ManualClock clock;
    RealBetJournal other(tmp.path(), "earlier-session", "earlier-run", creating(clock));
    for (int i = 0; i < 33; ++i) {
      AttemptContext c = divu_context();
      c.table_id = "table-" + std::to_string(i);
      const auto arm = other.create_arm(c.provider, c.table_id, std::string("10"), std::string("10"), 300.0);
      ASSERT_TRUE(arm.ok);
      ASSERT_TRUE(other.admit_attempt(arm.arm_id, c).ok);
    }
  }
  auto s = make_session(tmp.path(), std::make_shared<ScriptedBrowser>());
  ASSERT_TRUE(s->recovery_ok());
  RawDb db(db_file(tmp.path()));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM audit_events WHERE event_type='reconciled_no_effect'"), 32);
  const SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.attempt_state, journal::AttemptState::uncertain);
  EXPECT_FALSE(st.attempt_id.empty());
  try {
    s->require_no_pending();
    ADD_FAILURE() << "the 33rd attempt stays pending";
  } catch (const SessionError& e) {
    EXPECT_EQ(e.reason_code(), "attempt_reconciliation_required");
    EXPECT_EQ(e.attempt_id(), st.attempt_id);
    EXPECT_EQ(e.state(), "uncertain");
  }
}

}  // namespace
}  // namespace kvaro::test
