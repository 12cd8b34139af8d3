// Real-bet consent: enable_real's refusals and what each leaves, the audited
// durable disarm read back from the journal, and a failed disarm that leaves
// the session unable to bet for the rest of its life.
#include <gtest/gtest.h>

#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

session::MissionRequest mission(session::MissionValue bankroll = std::int64_t{100}) {
  session::MissionRequest r;
  r.bankroll = std::move(bankroll);
  return r;
}

std::vector<std::string> disarm_reasons(const std::filesystem::path& dir) {
  RawDb db(db_file(dir));
  return db.column("SELECT reason_code FROM audit_events WHERE event_type='arm_disarmed' ORDER BY event_seq");
}

void publish_arm(const std::filesystem::path& dir) {
  ASSERT_TRUE(create_plan_real_bet_arm(dir.string(), std::string("playtech"), std::string("T1"), std::string("5"),
                                       std::string("5"))
                  .ok);
}

class SessionConsent : public ::testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<SingleTableSession> s = ready_session(tmp.path(), browser);
};

TEST_F(SessionConsent, EnableRealRefusalsInOrder) {
  EXPECT_EQ(reason_of([&] { s->enable_real(); }), "mission_not_active");
  auto observe = mission();
  observe.observation = true;
  s->start_mission(observe);
  EXPECT_EQ(reason_of([&] { s->enable_real(); }), "observation_mission");
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "ok");  // nothing was disarmed
  s->stop_mission();

  s->start_mission(mission());
  const SessionStatus first = s->enable_real();
  EXPECT_EQ(first.state, session::SessionState::real_enabled);
  EXPECT_TRUE(first.real_enabled);
  const auto triple = s->consent();
  EXPECT_EQ(s->enable_real(&first).state, session::SessionState::real_enabled);  // twice: the same triple again
  EXPECT_EQ(s->consent(), triple);
  EXPECT_EQ(std::get<1>(*triple), first.capability_map_sha256);

  // A revocation leaves the mission; an old status is stale afterwards.
  EXPECT_EQ(s->disable_real().state, session::SessionState::mission_active);
  EXPECT_EQ(reason_of([&] { s->enable_real(&first); }), "session_changed");
  EXPECT_EQ(reason_of([&] { s->disable_real(RefusalCode::mission_stopped); }), "invalid_reason_code");
}

TEST_F(SessionConsent, ReachedLimitDisarmsAndRefuses) {
  // A limit of 0 counts as reached at once (fail closed).
  struct Row {
    const char* field;
    const char* reason;
  };
  for (const Row row :
       {Row{"stop_loss", "stop_loss"}, Row{"stop_win", "stop_win"}, Row{"daily_loss_budget", "daily_loss_cap"}}) {
    auto r = mission();
    if (std::string(row.field) == "stop_loss") r.stop_loss = std::int64_t{0};
    if (std::string(row.field) == "stop_win") r.stop_win = std::int64_t{0};
    if (std::string(row.field) == "daily_loss_budget") r.daily_loss_budget = std::int64_t{0};
    s->start_mission(r);
    EXPECT_EQ(reason_of([&] { s->enable_real(); }), row.reason) << row.field;
    EXPECT_EQ(s->snapshot_status().reason_code.text(), "real_enable_blocked");
    EXPECT_FALSE(s->consent());
    s->stop_mission(refusal_code_from_text(row.reason).value());
  }
}

TEST_F(SessionConsent, PendingAttemptBlocksAndDisarms) {
  s->start_mission(mission());
  // An attempt of this journal left uncertain keeps the journal pending.
  AttemptContext c = divu_context();
  c.table_id = "T9";
  const auto arm = s->journal()->create_arm(c.provider, c.table_id, std::string("10"), std::string("10"), 300.0);
  const auto admitted = s->journal()->admit_attempt(arm.arm_id, c);
  ASSERT_TRUE(s->journal()->mark_uncertain(admitted.attempt_id, std::string("execution_failed")).ok);
  try {
    s->enable_real();
    ADD_FAILURE();
  } catch (const SessionError& e) {
    EXPECT_EQ(e.reason_code(), "attempt_reconciliation_required");
    EXPECT_EQ(e.attempt_id(), admitted.attempt_id);
    EXPECT_EQ(e.state(), "uncertain");
  }
  const SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.reason_code.text(), "real_enable_blocked");
  EXPECT_EQ(st.attempt_id, admitted.attempt_id);
}

TEST_F(SessionConsent, DisarmAuditIsReadBackFromTheJournal) {
  publish_arm(tmp.path());
  s->stop_mission(RefusalCode::insufficient_balance);
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "insufficient_balance");
  publish_arm(tmp.path());
  s->disarm(session::SessionCause::settlement_uncertain);
  publish_arm(tmp.path());
  s->disable_real();  // the default reason, with no consent given
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "operator_disarmed");
  const auto reasons = disarm_reasons(tmp.path());
  // Each publication retires the previous pointer first ("operator_rearmed" is
  // recorded only for a pointer still present, none here).
  EXPECT_EQ(reasons,
            (std::vector<std::string>{"bankroll_limit", "attempt_reconciliation_required", "operator_disarmed"}));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "real_bets_armed.flag"));
}

TEST_F(SessionConsent, FailedDisarmIsForLife) {
  s->start_mission(mission());
  s->enable_real();
  // The pointer cannot be removed: a folder stands where the file belongs.
  const auto pointer = tmp.path() / "real_bets_armed.flag";
  std::filesystem::create_directories(pointer / "keep");
  EXPECT_EQ(reason_of([&] { s->disable_real(); }), "disarm_failed");
  EXPECT_FALSE(s->consent());
  EXPECT_FALSE(s->recovery_ok());
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "disarm_failed");
  // The mission stays after a failed stop; a later stop clears it.
  EXPECT_EQ(reason_of([&] { s->stop_mission(); }), "disarm_failed");
  EXPECT_FALSE(s->snapshot_status().mission_id.empty());
  EXPECT_EQ(reason_of([&] { s->invalidate_table(RefusalCode::navigation); }), "disarm_failed");
  EXPECT_EQ(s->snapshot_status().state, session::SessionState::mission_active);  // the table and the mission stay
  std::filesystem::remove_all(pointer);
  EXPECT_EQ(s->stop_mission().state, session::SessionState::table_ready);
  s->start_mission(mission());
  EXPECT_EQ(reason_of([&] { s->enable_real(); }), "journal_unavailable");
  EXPECT_FALSE(s->recovery_ok());
}

}  // namespace
}  // namespace kvaro::test
