// The operator's settlement of a confirmed or reconciled attempt and the
// accounting summary, on a real journal.
#include <gtest/gtest.h>

#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

class OperatorSettlement : public MissionSession {
 protected:
  std::string missed() {
    const std::string id = confirmed_attempt();
    if (!s->mark_settlement_uncertain(id, 61.0)) throw std::runtime_error("missed");
    return id;
  }
  std::vector<std::string> settlement_rows() {
    RawDb db(db_file(tmp.path()));
    return db.column("SELECT attempt_id || '/' || result_id || '/' || result_number FROM attempt_settlements");
  }
};

TEST_F(OperatorSettlement, TheMissedAttemptIsSettledWithTheProvenNumber) {
  const std::string id = missed();
  ASSERT_TRUE(s->journal()->pending_attempt().attempt_id.empty());  // only the missed mark names it
  EXPECT_EQ(s->bankroll(), dec("75.00"));
  const SessionStatus seen = s->snapshot_status();
  const JournalResult result = s->reconcile_settlement(id, 10, &seen);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.state, "settled");
  EXPECT_EQ(settlement_rows(), std::vector<std::string>{id + "/operator:" + id + "/10"});
  EXPECT_TRUE(s->confirmed_exposure().empty());
  EXPECT_EQ(s->bankroll(), dec("105.00"));  // 10 is in street 10-15: 5 x 6 paid
  EXPECT_FALSE(s->settlement_uncertain_detail());
  const SessionStatus after = s->snapshot_status();
  EXPECT_EQ(after.attempt_id, id);
  EXPECT_EQ(after.attempt_state, journal::AttemptState::settled);
  EXPECT_FALSE(after.real_enabled);
  EXPECT_EQ(after.reason_code.text(), "manual_reconciliation");
  EXPECT_GT(after.generation, seen.generation);
  EXPECT_EQ(s->settlement_accounting(id), (session::SettlementAccounting{"original", dec("5.00")}));

  // Once settled it never gets a second row.
  EXPECT_EQ(reason_of([&] { s->reconcile_settlement(id, 10); }), "pending_attempt_mismatch");
  EXPECT_EQ(settlement_rows().size(), 1u);
}

TEST_F(OperatorSettlement, RefusalsAndWhereTheyHappen) {
  // A confirmed attempt that nothing names as waiting: refused before the lease.
  const std::string plain = confirmed_attempt();
  const SessionStatus before = s->snapshot_status();
  EXPECT_EQ(reason_of([&] { s->reconcile_settlement(plain, 10); }), "pending_attempt_mismatch");
  EXPECT_EQ(s->snapshot_status().generation, before.generation);
  EXPECT_EQ(s->snapshot_status().reason_code.text(), before.reason_code.text());

  // A stale status: the lease refuses before the disarm.
  SessionStatus stale = s->snapshot_status();
  stale.generation -= 1;
  EXPECT_EQ(reason_of([&] { s->reconcile_settlement("", 10, &stale); }), "session_changed");
  EXPECT_EQ(s->snapshot_status().reason_code.text(), before.reason_code.text());

  // The empty id passes the early check, then is refused after the disarm.
  EXPECT_EQ(reason_of([&] { s->reconcile_settlement("", 10); }), "pending_attempt_mismatch");
  EXPECT_GT(s->snapshot_status().generation, before.generation);
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "manual_reconciliation");

  // An uncertain attempt is outside the reconcilable states.
  const std::string uncertain = clicked_original();
  ASSERT_TRUE(s->journal()->mark_uncertain(uncertain, std::string("controller_exception")).ok);
  EXPECT_EQ(reason_of([&] { s->reconcile_settlement(uncertain, 10); }), "pending_attempt_mismatch");
  EXPECT_TRUE(settlement_rows().empty());
}

TEST_F(OperatorSettlement, AnotherPendingAttemptWins) {
  const std::string id = missed();
  AttemptContext other = original_context(0, s->session_id(), mission, "sig-other");
  other.table_id = "other";
  const std::string blocking = clicked_attempt(*s->journal(), other);
  ASSERT_EQ(s->journal()->pending_attempt().attempt_id, blocking);
  EXPECT_EQ(reason_of([&] { s->reconcile_settlement(id, 10); }), "pending_attempt_mismatch");
  EXPECT_TRUE(settlement_rows().empty());
  EXPECT_EQ(s->confirmed_exposure().size(), 1u);
}

TEST_F(OperatorSettlement, AnInvalidNumberWritesNothingAndCanBeCorrected) {
  const std::string id = missed();
  EXPECT_EQ(reason_of([&] { s->reconcile_settlement(id, 37); }), "reconciliation_failed");
  EXPECT_EQ(reason_of([&] { s->reconcile_settlement(id, std::nullopt); }), "reconciliation_failed");
  EXPECT_TRUE(settlement_rows().empty());
  EXPECT_EQ(s->confirmed_exposure().size(), 1u);
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "manual_reconciliation");
  EXPECT_TRUE(s->reconcile_settlement(id, 0).ok);  // 0 loses: the debit stays
  EXPECT_EQ(s->bankroll(), dec("75.00"));
  EXPECT_EQ(s->settlement_accounting(id), (session::SettlementAccounting{"original", dec("-25.00")}));
}

TEST_F(OperatorSettlement, AReconciledAttemptOfThisSessionAndAClosedSession) {
  // No effect: the operator's number is ignored and the stake comes back.
  const std::string id = clicked_original();
  EXPECT_FALSE(s->settlement_accounting(id));
  s->reconcile_pending(id, "reconciled_no_effect");
  s->close();
  EXPECT_TRUE(s->reconcile_settlement(id).ok);
  EXPECT_EQ(s->settlement_accounting(id), (session::SettlementAccounting{"original", dec("0.00")}));
  EXPECT_EQ(s->snapshot_status().attempt_state, journal::AttemptState::settled);
}

TEST_F(OperatorSettlement, AnAttemptOfAnEarlierRunAfterARestart) {
  const std::string id = confirmed_attempt();
  s.reset();
  auto restarted = make_session(tmp.path(), browser);
  ASSERT_EQ(restarted->journal()->pending_attempt().attempt_id, id);
  EXPECT_TRUE(restarted->reconcile_settlement(id, 16).ok);
  EXPECT_EQ(settlement_rows(), std::vector<std::string>{id + "/operator:" + id + "/16"});
  EXPECT_TRUE(restarted->journal()->pending_attempt().attempt_id.empty());
  EXPECT_EQ(restarted->settlement_accounting(id), (session::SettlementAccounting{"original", dec("5.00")}));
}

}  // namespace
}  // namespace kvaro::test
