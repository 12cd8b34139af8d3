// The operator's reconciliation of the pending attempt, on a real journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

class SessionReconcile : public ::testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<SingleTableSession> s = ready_session(tmp.path(), browser);

  void SetUp() override {
    session::MissionRequest r;
    r.bankroll = std::int64_t{100};
    s->start_mission(r);
  }
  std::string clicked() { return clicked_attempt(*s->journal(), divu_context()); }
  std::vector<std::string> events_of(const std::string& attempt_id) {
    std::vector<std::string> out;
    for (const AuditEvent& e : s->journal()->events())
      if (e.attempt_id == attempt_id) out.push_back(e.event_type + "/" + e.reason_code.value_or(""));
    return out;
  }
  static bool has(const std::vector<std::string>& events, const std::string& event) {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
};

TEST_F(SessionReconcile, RefusalsInOrderAfterTheRevocation) {
  const std::string id = clicked();
  const std::string other = "1f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string attempt_id;
    std::string resolution;
    const char* reason;
  };
  for (const Case& c :
       {Case{other, "reconciled_effect", "pending_attempt_mismatch"},
        Case{other, "confirmed", "pending_attempt_mismatch"}, Case{"", "reconciled_effect", "pending_attempt_mismatch"},
        Case{id, "confirmed", "invalid_reconciliation"}, Case{id, "reconciled_effect ", "invalid_reconciliation"}}) {
    const std::int64_t before = s->snapshot_status().generation;
    EXPECT_EQ(reason_of([&] { s->reconcile_pending(c.attempt_id, c.resolution); }), c.reason) << c.resolution;
    const SessionStatus after = s->snapshot_status();
    EXPECT_GT(after.generation, before);
    EXPECT_EQ(after.reason_code.text(), "manual_reconciliation");
  }
  EXPECT_EQ(s->journal()->attempt_state(id).state, "clicks_completed");
}

TEST_F(SessionReconcile, AStaleStatusChangesNothing) {
  const std::string id = clicked();
  SessionStatus stale = s->snapshot_status();
  stale.generation -= 1;
  const SessionStatus before = s->snapshot_status();
  EXPECT_EQ(reason_of([&] { s->reconcile_pending(id, "reconciled_effect", &stale); }), "session_changed");
  const SessionStatus after = s->snapshot_status();
  EXPECT_EQ(after.generation, before.generation);
  EXPECT_EQ(after.reason_code.text(), before.reason_code.text());
}

TEST_F(SessionReconcile, NothingPendingIsAMismatchYetDisarms) {
  EXPECT_EQ(reason_of([&] { s->reconcile_pending("0f8fad5b-d9cb-469f-a165-70867728950e", "reconciled_effect"); }),
            "pending_attempt_mismatch");
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "manual_reconciliation");
}

TEST_F(SessionReconcile, ResolvesThroughUncertainOnce) {
  struct Case {
    bool already_uncertain;
    const char* resolution;
  };
  for (const Case& c :
       {Case{false, "reconciled_no_effect"}, Case{true, "reconciled_effect"}, Case{false, "reconciled_unresolved"}}) {
    const std::string id = clicked();
    if (c.already_uncertain) {
      ASSERT_TRUE(s->journal()->mark_uncertain(id, std::string("controller_exception")).ok);
    }
    const SessionStatus seen = s->snapshot_status();
    const JournalResult result = s->reconcile_pending(id, c.resolution, &seen);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.attempt_id, id);
    EXPECT_EQ(result.state, c.resolution);
    EXPECT_FALSE(result.arm_id.empty());
    EXPECT_EQ(s->journal()->attempt_state(id).state, c.resolution);
    const std::vector<std::string> events = events_of(id);
    EXPECT_EQ(has(events, "attempt_uncertain/execution_interrupted"), !c.already_uncertain) << c.resolution;
    const SessionStatus after = s->snapshot_status();
    EXPECT_EQ(after.attempt_id, id);
    EXPECT_EQ(after.reason_code.text(), "manual_reconciliation");
  }
}

TEST_F(SessionReconcile, AClosedSessionRefuses) {
  const std::string id = clicked();
  s->close();
  EXPECT_EQ(reason_of([&] { s->reconcile_pending(id, "reconciled_effect"); }), "session_closed");
}

}  // namespace
}  // namespace kvaro::test
