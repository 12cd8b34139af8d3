// The exposure of real attempts written through the journal's API: debit once,
// release only with journal evidence, the missed spin, and the settlement queue
// with its drains.
#include <future>

#include <gtest/gtest.h>

#include "core/engine/strategy_manager.hpp"
#include "core/runtime/logging.hpp"
#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

// The records of the exposure's logger.
class ExposureLines : public LogHandler {
 public:
  std::vector<std::string> lines;

 protected:
  void emit(const std::string& text) override { lines.push_back(text); }
};

class SessionExposure : public MissionSession {
 protected:
  std::shared_ptr<ExposureLines> exposure_lines() {
    auto lines = std::make_shared<ExposureLines>();
    get_logger("reduvuze_ved.session_exposure")->add_handler(lines);
    return lines;
  }
  session::SettlementEvidence spin(int number, int n = 1) { return {number, "spin:" + std::to_string(n), mission}; }
  std::size_t disarms_for_reconciliation() {
    RawDb db(db_file(tmp.path()));
    return db.column("SELECT event_seq FROM audit_events WHERE reason_code='attempt_reconciliation_required'").size();
  }
};

TEST_F(SessionExposure, DebitOnceCreditOnlyWithEvidence) {
  const std::string id = confirmed_attempt();
  s->reserve_attempt_exposure(id, dec("25.00"));
  EXPECT_EQ(s->bankroll(), dec("75.00"));
  EXPECT_FALSE(s->apply_confirmed_settlement(id));  // no settlement in the journal yet
  ASSERT_TRUE(s->journal()->record_attempt_settlement(id, "spin:1", std::int64_t{10}, mission).ok);
  EXPECT_TRUE(s->apply_confirmed_settlement(id));  // 10 is in street 10-15: 5 x 6 paid
  EXPECT_EQ(s->bankroll(), dec("105.00"));
  EXPECT_FALSE(s->apply_confirmed_settlement(id));
  s->reserve_attempt_exposure(id, dec("25.00"));  // after its settlement: nothing
  EXPECT_EQ(s->bankroll(), dec("105.00"));
}

TEST_F(SessionExposure, SettlementWhileACommandHoldsTheLease) {
  const std::string id = confirmed_attempt();
  Gate entered, release;
  auto held = std::async(std::launch::async, [&] {
    s->command({}, [&](std::int64_t) {
      entered.open();
      release.wait();
    });
  });
  entered.wait();
  s->queue_settlement(id, spin(1));
  s->queue_settlement(id, spin(0, 2));  // replaces the first, in its place
  ASSERT_EQ(s->queued_settlements().size(), 1u);
  EXPECT_EQ(s->queued_settlements().front().second, spin(0, 2));
  EXPECT_EQ(s->confirmed_exposure().size(), 1u);
  release.open();
  held.get();  // the lease's end drains
  EXPECT_TRUE(s->queued_settlements().empty());
  EXPECT_TRUE(s->confirmed_exposure().empty());
  EXPECT_EQ(s->bankroll(), dec("75.00"));  // 0 loses: the debit stays
}

TEST_F(SessionExposure, MissedSpinLeavesTheAttemptExposed) {
  const std::string id = confirmed_attempt();
  const auto log = exposure_lines();
  EXPECT_FALSE(s->mark_settlement_uncertain("not-exposed", 52.46));
  EXPECT_TRUE(s->mark_settlement_uncertain(id, 52.46, 1'700'000'000.0));
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_NE(log->lines[0].find("giro perdido: resultado 52.5s depois do 1º clique; aposta de R$25.00 não liquidada"),
            std::string::npos)
      << log->lines[0];
  const auto detail = s->settlement_uncertain_detail();
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->first, dec("25.00"));
  EXPECT_EQ(detail->second, 1'700'000'000.0);
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "settlement_uncertain");
  RawDb db(db_file(tmp.path()));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM audit_events WHERE event_type='settlement_uncertain'"), 1);
  // Its settlement is left to the operator: the entry is dropped unwritten.
  s->queue_settlement(id, spin(10));
  EXPECT_TRUE(s->queued_settlements().empty());
  EXPECT_FALSE(s->journal()->has_attempt_settlement(id));
  EXPECT_EQ(s->confirmed_exposure().size(), 1u);
}

TEST_F(SessionExposure, AMissedSpinsUnknownWaitIsLeftOutOfItsWarning) {
  const std::string id = confirmed_attempt();
  const auto log = exposure_lines();
  EXPECT_TRUE(s->mark_settlement_uncertain(id, session::MissionValue()));
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_NE(log->lines[0].find("giro perdido: resultado depois do 1º clique; aposta de R$25.00"), std::string::npos)
      << log->lines[0];
  EXPECT_EQ(log->lines[0].find("None"), std::string::npos) << log->lines[0];
}

TEST_F(SessionExposure, RefusedSettlementDisarmsAndStaysQueued) {
  // Clicked but never confirmed: the journal refuses the settlement.
  const std::string id =
      clicked_attempt(*s->journal(), original_context(0, s->session_id(), mission, "sig-unconfirmed"));
  s->reserve_attempt_exposure(id, dec("25.00"));
  s->queue_settlement(id, spin(3));
  EXPECT_EQ(s->queued_settlements().size(), 1u);
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "attempt_reconciliation_required");
  EXPECT_EQ(s->confirmed_exposure().size(), 1u);
}

TEST_F(SessionExposure, EntriesThatCanNeverSettleAreDropped) {
  // An attempt no longer exposed: dropped instead of a lease at every drain.
  s->queue_settlement("gone", spin(1));
  EXPECT_TRUE(s->queued_settlements().empty());

  // A settlement the journal already holds is applied, not refused again.
  const std::string id = confirmed_attempt();
  ASSERT_TRUE(s->journal()->record_attempt_settlement(id, "spin:7", std::int64_t{0}, mission).ok);
  const std::size_t disarms = disarms_for_reconciliation();
  s->queue_settlement(id, spin(10, 8));  // another result for the same attempt
  EXPECT_TRUE(s->queued_settlements().empty());
  EXPECT_TRUE(s->confirmed_exposure().empty());
  EXPECT_EQ(s->bankroll(), dec("75.00"));
  EXPECT_EQ(disarms_for_reconciliation(), disarms);
  EXPECT_NE(s->snapshot_status().reason_code.text(), "attempt_reconciliation_required");
}

TEST_F(SessionExposure, EngineCallbackQueuesAndOriginalRetireHook) {
  StrategyManager engine;
  const std::string id = confirmed_attempt();
  s->bind_strategy_settlement(engine, id, StrategyKey::original);
  const auto callback = engine.settlements().take("original");
  ASSERT_TRUE(callback);
  const bool hooked = engine.with_lock([](StrategyManager& m) KVARO_NO_THREAD_SAFETY_ANALYSIS {
    return static_cast<bool>(m.attempt_admission().retire_original_recovery);
  });
  EXPECT_TRUE(hooked);
  (*callback)(10);  // the engine calls it after releasing its lock
  EXPECT_TRUE(s->confirmed_exposure().empty());
  EXPECT_EQ(s->bankroll(), dec("105.00"));
  RawDb db(db_file(tmp.path()));
  EXPECT_EQ(db.column("SELECT result_id FROM attempt_settlements"), std::vector<std::string>{"spin:0"});
}

TEST_F(SessionExposure, OrphanOfAnEarlierMission) {
  const std::string id = confirmed_attempt();
  s->stop_mission();
  session::MissionRequest r;
  r.bankroll = std::int64_t{100};
  s->start_mission(r);
  EXPECT_EQ(s->orphan_attempt(), id);
  EXPECT_NO_THROW(s->require_no_pending());  // an orphan alone never refuses
  const SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.attempt_id, id);
  EXPECT_EQ(st.attempt_state, journal::AttemptState::confirmed);
  EXPECT_TRUE(st.previous_session_attempt);
}

}  // namespace
}  // namespace kvaro::test
