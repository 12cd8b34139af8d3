// Plan admission with a real strategy engine and a real journal: the stop
// loss fixed from the reference balance, the Original-zero funds rule, the
// declined recovery's retirement row, the lineage chain, the balance evidence
// from journal rows and the stop reference restored only without an attempt.
#include <gtest/gtest.h>

#include "core/engine/strategy_manager.hpp"
#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

plan::StrategyExecutionPlan make_plan(std::string signal, StrategyKey strategy, std::int64_t level,
                                      const char* per_target, std::vector<std::string> targets) {
  plan::StrategyExecutionPlan p;
  p.signal_id = std::move(signal);
  p.strategy = strategy;
  p.level = level;
  p.amount_per_target = dec(per_target);
  p.total_amount = dec(per_target) * Decimal(static_cast<std::int64_t>(targets.size()));
  p.semantic_targets = std::move(targets);
  return p;
}

const std::vector<std::string> kFiveStreets = {"street.4-9", "street.10-15", "street.16-21", "street.22-27",
                                               "street.28-33"};

class SessionAdmission : public ::testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<SingleTableSession> s;
  StrategyManager engine;
  std::optional<Decimal> table_balance = dec("123.45");
  int signals = 0;

  void SetUp() override {
    browser->zero_balance = [this] { return table_balance; };
    browser->detections.push_back([] { return detected("single"); });
    s = make_session(tmp.path(), browser);
    s->open_browser();
    s->detect_table();
  }
  std::string start(session::MissionRequest r = {}) {
    if (std::holds_alternative<std::monostate>(r.bankroll)) r.bankroll = std::int64_t{1000};
    return s->start_mission(r).mission_id;
  }
  plan::StrategyExecutionPlan divu(const char* amount = "5") {
    return make_plan("sig-" + std::to_string(++signals), StrategyKey::divu, 0, amount, {"color.red"});
  }
  // An Original attempt of `level` of this session, confirmed and lost.
  std::string lost(int level, const std::string& mission, std::string parent = {}, std::string base = {}) {
    AttemptContext c = original_context(level, s->session_id(), mission, "lost-" + std::to_string(++signals),
                                        std::move(parent), std::move(base));
    c.lineage->account_scope = s->account_scope();
    RealBetJournal& j = *s->journal();
    const std::string id = clicked_attempt(j, c);
    if (!j.confirm_attempt(id, c.total_amount, std::string("100")).ok) throw std::runtime_error("confirm");
    if (!j.record_attempt_settlement(id, "spin:" + id, std::int64_t{0}, mission).ok) throw std::runtime_error("settle");
    return id;
  }
};

TEST_F(SessionAdmission, StopLossFromTheReference) {
  start();
  const auto caps = s->admit_plan(divu(), &engine, std::int64_t{0});
  EXPECT_EQ(caps.second, dec("5"));
  EXPECT_EQ(s->admission_reference(), dec("123.45"));
  EXPECT_EQ(s->stop_loss(), dec("12.35"));  // 12.345 rounded up to the cent
  EXPECT_EQ(s->bankroll(), dec("123.45"));  // the table read lowered the bankroll
  EXPECT_EQ(s->snapshot_status().plan_total.to_string(), "5");
  // Later, larger balances leave the reference alone; a caller's bankroll above
  // the session's never raises it.
  table_balance = dec("500");
  s->admit_plan(divu(), &engine, std::int64_t{0}, std::int64_t{900});
  EXPECT_EQ(s->admission_reference(), dec("123.45"));
  EXPECT_EQ(s->bankroll(), dec("123.45"));
  s->stop_mission();

  session::MissionRequest tighter;
  tighter.stop_loss = std::string("10.00");
  start(tighter);
  s->admit_plan(divu(), &engine, std::int64_t{0});
  EXPECT_EQ(s->stop_loss(), dec("10.00"));
}

TEST_F(SessionAdmission, ReferenceWaitsForABalanceThatCoversThePlan) {
  start();
  table_balance = dec("3");
  EXPECT_EQ(reason_of([&] { s->admit_plan(divu(), &engine, std::int64_t{0}); }), "balance_below_plan");
  EXPECT_EQ(s->admission_reference(), std::nullopt);
  EXPECT_EQ(s->snapshot_status().plan_total.to_string(), "5");
  EXPECT_EQ(s->bankroll(), dec("3"));  // an admission lowers the balance, never raises it
  table_balance = dec("50");
  EXPECT_EQ(reason_of([&] { s->admit_plan(divu(), &engine, std::int64_t{0}); }), "balance_below_plan");
  EXPECT_EQ(s->admission_reference(), std::nullopt);
}

TEST_F(SessionAdmission, RefusalsBeforeThePolicy) {
  start();
  EXPECT_EQ(reason_of([&] { s->admit_plan(divu(), &engine, std::string("x")); }), "invalid_mission_limits");
  EXPECT_EQ(reason_of([&] { s->admit_plan(divu(), &engine, std::int64_t{0}, std::string("abc")); }),
            "invalid_mission_limits");
  s->reserve_attempt_exposure("open-attempt", dec("5"));
  EXPECT_EQ(reason_of([&] { s->admit_plan(divu(), &engine, std::int64_t{0}); }), "exposure_in_progress");
}

TEST_F(SessionAdmission, OriginalZeroFunds) {
  session::MissionRequest r;
  r.original_zero = true;
  r.original_zero_base_opt_in = true;
  start(r);
  const auto level0 = [&] {
    return make_plan("oz-" + std::to_string(++signals), StrategyKey::original, 0, "5", kFiveStreets);
  };
  table_balance = dec("300");
  EXPECT_EQ(reason_of([&] { s->admit_plan(level0(), &engine, std::int64_t{0}); }), "none");
  EXPECT_TRUE(browser->strict);  // the footer reader's strict Original level-0 mode
  table_balance = dec("20");
  EXPECT_EQ(reason_of([&] { s->admit_plan(level0(), &engine, std::int64_t{0}); }), "original_zero_waiting_funds");
  table_balance.reset();
  EXPECT_EQ(reason_of([&] { s->admit_plan(level0(), &engine, std::int64_t{0}); }), "original_zero_waiting_funds");
}

TEST_F(SessionAdmission, BaseLossBudgetOfALevelZeroPlan) {
  start();
  table_balance = dec("40");  // a stop loss of 4.00 from the engine's 10 %
  EXPECT_EQ(reason_of([&] {
              s->admit_plan(make_plan("b", StrategyKey::original, 0, "5", kFiveStreets), &engine, std::int64_t{0});
            }),
            "session_base_loss_budget_exceeded");
  EXPECT_EQ(s->stop_loss(), dec("4.00"));
}

TEST_F(SessionAdmission, LineageChainAndDeclinedRecoveryRetirement) {
  const std::string mission = start();
  const auto divu1 = make_plan("d1", StrategyKey::divu, 1, "10", {"color.red"});
  const AttemptLineage plain = s->plan_lineage(divu1);
  EXPECT_EQ(plain.level, 1);
  EXPECT_EQ(plain.parent_attempt_id, "");
  EXPECT_EQ(plain.account_scope, s->account_scope());
  EXPECT_EQ(reason_of([&] { s->plan_lineage(make_plan("o1", StrategyKey::original, 1, "30", kFiveStreets)); }),
            "strategy_level_not_authorized");

  const std::string zero = lost(0, mission);
  const AttemptLineage first = s->plan_lineage(make_plan("o1", StrategyKey::original, 1, "30", kFiveStreets));
  EXPECT_EQ(first.parent_attempt_id, zero);
  EXPECT_EQ(first.base_attempt_id, zero);
  const std::string one = lost(1, mission, zero, zero);
  const auto level2 = make_plan("o2", StrategyKey::original, 2, "180", kFiveStreets);
  const AttemptLineage second = s->plan_lineage(level2);
  EXPECT_EQ(second.parent_attempt_id, one);
  EXPECT_EQ(second.base_attempt_id, zero);

  // A level-2 plan outside a continuous mission is not authorized: the decline
  // retires the recovery chain of its parent in the journal.
  EXPECT_EQ(reason_of([&] { s->admit_plan(level2, &engine, std::int64_t{0}); }), "strategy_level_not_authorized");
  RawDb db(db_file(tmp.path()));
  EXPECT_EQ(db.column("SELECT attempt_id FROM recovery_retirements"), std::vector<std::string>{one});
  EXPECT_EQ(reason_of([&] { s->plan_lineage(level2); }), "strategy_level_not_authorized");
}

TEST_F(SessionAdmission, BalanceEvidenceFromJournalRows) {
  const std::string mission = start();
  EXPECT_EQ(s->absent_stake_evidence(), std::nullopt);  // no attempt on this table yet
  const std::string id = lost(0, mission);
  const auto evidence = s->absent_stake_evidence();
  ASSERT_TRUE(evidence);
  EXPECT_EQ(evidence->first, dec("0"));
  EXPECT_EQ(evidence->second, dec("100"));  // the confirmed balance, nothing paid
  s->grant_absent_stake("sig-x");
  ASSERT_TRUE(browser->grant);
  EXPECT_EQ(browser->grant->signal_id, "sig-x");
  EXPECT_EQ(browser->grant->payout, std::nullopt);
  EXPECT_EQ(browser->grant->expected_balance, dec("100"));
  // Exposure of the session means no proof.
  s->reserve_attempt_exposure(id, dec("25"));
  EXPECT_EQ(s->absent_stake_evidence(), std::nullopt);
}

TEST_F(SessionAdmission, ZeroStakeReadsFixTheReferenceOnce) {
  session::MissionRequest r;
  r.original_zero = true;
  r.original_zero_base_opt_in = true;
  r.original_zero_stop_pct = std::string("0.1");
  start(r);
  table_balance = dec("24.99");
  EXPECT_EQ(s->read_original_zero_balance(), dec("24.99"));
  EXPECT_TRUE(s->admission_balance_evidence().proven());
  EXPECT_EQ(s->stop_loss(), std::nullopt);
  table_balance = dec("30.01");
  EXPECT_EQ(s->read_original_zero_balance(), dec("30.01"));
  EXPECT_EQ(s->stop_loss(), dec("3.01"));
  EXPECT_EQ(s->admission_balance_evidence().balance(), SettingValue(dec("24.99")));  // the first proven read stays
  table_balance = dec("40");
  s->read_original_zero_balance();
  EXPECT_EQ(s->stop_loss(), dec("3.01"));
  s->stop_mission();
  start(r);
  table_balance = dec("25");
  s->read_original_zero_balance();
  EXPECT_EQ(s->stop_loss(), dec("2.50"));
}

struct Receipt {
  session::ReceiptOutcome outcome;
  std::string attempt_id;
};

TEST_F(SessionAdmission, StopReferenceRestoredOnlyWithoutAnAttemptRow) {
  const std::string mission = start();
  const auto refused = [&] {
    s->admit_plan(divu(), &engine, std::int64_t{0});  // fixes the reference
    return Receipt{session::ReceiptOutcome::blocked, ""};
  };
  s->submit_preserving_reference(refused);
  EXPECT_EQ(s->admission_reference(), std::nullopt);
  EXPECT_EQ(s->stop_loss(), std::nullopt);
  // An attempt row written during the submission keeps what it left.
  s->submit_preserving_reference([&] {
    s->admit_plan(divu(), &engine, std::int64_t{0});
    lost(0, mission);
    return Receipt{session::ReceiptOutcome::blocked, ""};
  });
  EXPECT_EQ(s->admission_reference(), dec("123.45"));
  EXPECT_EQ(s->stop_loss(), dec("12.35"));
}

TEST_F(SessionAdmission, DeclinedSignalRelease) {
  struct Row {
    const char* reason;
    std::string attempt;
    bool arm;
    bool transient;
    bool released;
  };
  for (const Row row :
       {Row{"exposure_in_progress", "", false, false, true}, Row{"balance_unknown", "", false, false, true},
        Row{"balance_unknown", "a-1", false, false, false}, Row{"exposure_in_progress", "", true, false, false},
        Row{"insufficient_balance", "", true, true, true}, Row{"balance_below_plan", "", false, false, false},
        Row{"original_zero_waiting_funds", "", false, false, false}}) {
    s->add_signal("sig");
    s->preserve_declined_signal(row.reason, std::string("sig"), row.attempt, row.arm, row.transient);
    EXPECT_EQ(!s->has_signal("sig"), row.released) << row.reason << row.attempt << row.arm;
  }
  // Waiting for funds gives the signal back only while the balance proof is unknown.
  s->add_signal("sig");
  table_balance.reset();
  s->read_original_zero_balance();
  s->preserve_declined_signal("original_zero_waiting_funds", std::string("sig"), "", false);
  EXPECT_FALSE(s->has_signal("sig"));
}

}  // namespace
}  // namespace kvaro::test
