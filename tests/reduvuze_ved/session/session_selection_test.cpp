// The engine binding: the settings, exposure flag and verifiers the session
// hands the strategy engine, judged through the engine's own selection.
#include <future>

#include <gtest/gtest.h>

#include "../../core/engine/engine_support.hpp"
#include "../plan/plan_test_support.hpp"
#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

using engine_test::FIVE_REDS;

table::TableDetectionResult chips_table(const std::vector<std::string>& chips) {
  return table::TableDetectionResult(true, plan::testing::table_map(chips), "ok", {});
}

class EngineBinding : public ::testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  StrategyManager engine;

  std::shared_ptr<SingleTableSession> session_on(const std::vector<std::string>& chips) {
    browser->detections.push_back([chips] { return chips_table(chips); });
    auto s = make_session(tmp.path(), browser);
    s->open_browser();
    s->detect_table();
    return s;
  }
  std::string start_mission(SingleTableSession& s) {
    session::MissionRequest r;
    r.bankroll = std::int64_t{100};
    return s.start_mission(r).mission_id;
  }
  // The engine's answer once Divu's signal is due.
  Recommendation divu_selection() {
    engine.set_active_strategies(StrategySet({"divu"}));
    engine.start_session();
    return selection_after_bind(nullptr);
  }
  Recommendation selection_after_bind(SingleTableSession* s) {
    if (s) s->bind_attempt_admission(engine);
    engine_test::feed(engine, FIVE_REDS);
    return engine.get_bet_recommendation();
  }
  std::pair<PlanCheck, PlanCheck> verifiers() {
    return engine.with_lock([](StrategyManager& e) KVARO_NO_THREAD_SAFETY_ANALYSIS {
      return std::pair{e.attempt_admission().attempt_composition_verifier,
                       e.attempt_admission().attempt_recovery_verifier};
    });
  }
  static AttemptPlan plan_of(const char* per_target, std::int64_t level = 0, StrategyKey strategy = StrategyKey::divu) {
    return AttemptPlan{strategy, level, dec(per_target), dec(per_target), 1};
  }
};

TEST_F(EngineBinding, CompositionFollowsTheTableChips) {
  auto s = session_on({"1", "2.5", "5"});
  s->bind_attempt_admission(engine);
  const PlanCheck composable = verifiers().first;
  ASSERT_TRUE(composable);
  struct Case {
    const char* amount;
    bool expected;
  };
  for (const Case& c : {Case{"7.00", true}, Case{"0.50", false}, Case{"5", true}, Case{"0.001", false},
                        Case{"0", false}, Case{"-5", false}, Case{"100000", false}})
    EXPECT_EQ(composable(plan_of(c.amount)), c.expected) << c.amount;

  // Through the engine: Divu's 5.00 on a table of 2.00 chips is refused.
  TempDir other;
  auto browser2 = std::make_shared<ScriptedBrowser>();
  browser2->detections.push_back([] { return chips_table({"2"}); });
  auto s2 = make_session(other.path(), browser2);
  s2->open_browser();
  s2->detect_table();
  engine.set_active_strategies(StrategySet({"divu"}));
  engine.start_session();
  EXPECT_EQ(selection_after_bind(s2.get()).reason_code, RefusalCode::plan_not_composable);
}

TEST_F(EngineBinding, WithoutATableNothingIsComposableOrVerified) {
  auto s = make_session(tmp.path(), browser);
  engine.set_active_strategies(StrategySet({"divu"}));
  engine.start_session();
  const Recommendation rec = selection_after_bind(s.get());
  EXPECT_EQ(rec.reason_code, RefusalCode::plan_not_composable);
  const auto [composable, recovery] = verifiers();
  EXPECT_FALSE(composable(plan_of("5.00")));
  EXPECT_FALSE(recovery(plan_of("30.00", 1, StrategyKey::original)));
}

TEST_F(EngineBinding, RecoveryNeedsAnOpenLossOfThisMission) {
  auto s = session_on(plan::testing::usual_chips());
  const std::string mission = start_mission(*s);
  // An Original base bet of this mission and table, lost on 0.
  AttemptContext context = original_context(0, s->session_id(), mission, "sig-1");
  context.table_id = "T1";
  context.lineage->account_scope = s->account_scope();
  const std::string id = clicked_attempt(*s->journal(), context);
  ASSERT_TRUE(s->journal()->confirm_attempt(id, std::string("25.00"), std::string("75")).ok);
  ASSERT_TRUE(s->journal()->record_attempt_settlement(id, "spin:1", std::int64_t{0}, mission).ok);

  s->bind_attempt_admission(engine);
  const PlanCheck recovery = verifiers().second;
  EXPECT_TRUE(recovery(plan_of("30.00", 1, StrategyKey::original)));
  EXPECT_FALSE(recovery(plan_of("180.00", 2, StrategyKey::original)));  // no open loss at level 1
  EXPECT_TRUE(recovery(plan_of("30.00", 1, StrategyKey::original)));    // asking consumed nothing

  // A mission stopped after the binding: the next binding sees none.
  s->stop_mission();
  s->bind_attempt_admission(engine);
  EXPECT_FALSE(verifiers().second(plan_of("30.00", 1, StrategyKey::original)));
  EXPECT_TRUE(recovery(plan_of("30.00", 1, StrategyKey::original)));  // the first snapshot keeps its answer

  // A journal that fails the query answers false.
  {
    RawDb db(db_file(tmp.path()));
    ASSERT_EQ(db.exec("DROP TABLE recovery_retirements"), SQLITE_OK) << db.message;
  }
  EXPECT_FALSE(recovery(plan_of("30.00", 1, StrategyKey::original)));
}

TEST_F(EngineBinding, ExposureSkipsUntilTheNextBinding) {
  auto s = session_on(plan::testing::usual_chips());
  const std::string mission = start_mission(*s);
  const std::string id = clicked_attempt(*s->journal(), original_context(0, s->session_id(), mission, "sig-1"));
  ASSERT_TRUE(s->journal()->confirm_attempt(id, std::string("25.00"), std::string("75")).ok);
  s->reserve_attempt_exposure(id, dec("25.00"));

  engine.set_active_strategies(StrategySet({"divu"}));
  engine.start_session();
  EXPECT_EQ(selection_after_bind(s.get()).reason_code, RefusalCode::exposure_in_progress);
  ASSERT_TRUE(s->journal()->record_attempt_settlement(id, "spin:1", std::int64_t{10}, mission).ok);
  ASSERT_TRUE(s->apply_confirmed_settlement(id));
  EXPECT_EQ(engine.get_bet_recommendation().reason_code, RefusalCode::exposure_in_progress);  // the old binding
  s->bind_attempt_admission(engine);
  EXPECT_TRUE(engine.get_bet_recommendation().is_bet());

  // The engine's session start clears all four fields.
  engine.start_session();
  engine.with_lock([](StrategyManager& e) KVARO_NO_THREAD_SAFETY_ANALYSIS {
    const AttemptAdmission& a = e.attempt_admission();
    EXPECT_FALSE(a.attempt_admission_settings);
    EXPECT_FALSE(a.attempt_exposure);
    EXPECT_FALSE(a.attempt_recovery_verifier);
    EXPECT_FALSE(a.attempt_composition_verifier);
  });
}

TEST_F(EngineBinding, TheSelectionNeverWaitsForTheSession) {
  auto s = session_on(plan::testing::usual_chips());
  start_mission(*s);
  engine.set_active_strategies(StrategySet({"divu", "original"}));
  engine.start_session();
  s->bind_attempt_admission(engine);
  const auto [composable, recovery] = verifiers();
  // Another thread holds the session's condition for the whole selection.
  Gate held, release;
  auto holder = std::async(std::launch::async, [&] {
    AnnotatedRecursiveLock lock(s->condition_mutex());
    held.open();
    release.wait();
  });
  held.wait();
  engine_test::feed(engine, FIVE_REDS);
  const Recommendation rec = engine.get_bet_recommendation();
  EXPECT_TRUE(rec.is_bet());
  EXPECT_TRUE(composable(plan_of("5.00")));
  EXPECT_FALSE(recovery(plan_of("30.00", 1, StrategyKey::original)));
  release.open();
  holder.get();
}

TEST_F(EngineBinding, TheBoundSettingsAreTheSessions) {
  auto s = session_on(plan::testing::usual_chips());
  session::MissionRequest r;
  r.bankroll = std::int64_t{100};
  r.stop_loss = std::int64_t{30};
  s->start_mission(r);
  s->bind_attempt_admission(engine);
  const AdmissionSettings expected = s->admission_settings();
  engine.with_lock([&](StrategyManager& e) KVARO_NO_THREAD_SAFETY_ANALYSIS {
    const auto& bound = e.attempt_admission().attempt_admission_settings;
    ASSERT_TRUE(bound);
    EXPECT_EQ((*bound)->stop_loss, dec("30"));
    EXPECT_EQ((*bound)->stop_loss, expected->stop_loss);
    EXPECT_EQ((*bound)->original_recoveries, expected->original_recoveries);
    EXPECT_EQ((*bound)->balance_evidence, expected->balance_evidence);
    EXPECT_EQ((*bound)->continuous, expected->continuous);
  });
}

}  // namespace
}  // namespace kvaro::test
