// The submission entry and the pipeline's checks before any arm exists, on a
// real journal, arm pointer and file lease: every refusal is one receipt, the
// signal ids are taken and released as the rules say, dry runs need no consent
// and take no signal, and the stage timer's line is logged as far as the run got.
#include <gtest/gtest.h>

#include "../../core/engine/engine_support.hpp"
#include "../../core/runtime/test_support.hpp"
#include "../../support/engine_maps.hpp"
#include "../plan/plan_test_support.hpp"
#include "core/engine/strategy_manager.hpp"
#include "reduvuze_ved/config/latch_table.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/session/submission_executor.hpp"
#include "session_fixtures.hpp"
#include "util/bet_path_counters.hpp"

namespace kvaro::test {
namespace {

using session::SubmissionReceipt;
using session::SubmissionRequest;

nlohmann::ordered_json divu(const nlohmann::ordered_json& signal, double amount = 5.0) {
  return divu_red_map(signal, amount);
}
nlohmann::ordered_json ardelo(const std::string& signal) { return ardelo_two_dozens_map(signal); }

class SubmissionPipeline : public ::testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<SingleTableSession> s;
  std::shared_ptr<CapturingHandler> log = capture("reduvuze_ved.single_table_session", Level::Info);

  // A table whose chips are `chips`, a mission, and real bets enabled when `real`.
  void ready(const std::vector<std::string>& chips, bool real, bool observation = false) {
    const auto map = plan::testing::table_map(chips);
    browser->detections.push_back([map] { return table::TableDetectionResult(true, map, "ok", {}); });
    s = make_session(tmp.path(), browser);
    s->open_browser();
    s->detect_table();
    session::MissionRequest r;
    r.bankroll = std::int64_t{1000};
    r.observation = observation;
    s->start_mission(r);
    if (real) s->enable_real();
  }
  // The map as the engine reads it, through the session's typed door.
  SubmissionReceipt submit(const nlohmann::ordered_json& rec, SubmissionRequest request = {}) {
    return s->submit_recommendation(plan::RecommendationInput(engine_record(rec)), request);
  }
  std::vector<std::string> timing_lines() const {
    std::vector<std::string> found;
    for (const std::string& line : log->lines())
      if (line.find("TIMING plan submit: ") != std::string::npos) found.push_back(line);
    return found;
  }
};

TEST_F(SubmissionPipeline, EntryRefusalsAreBlockedReceipts) {
  ready(plan::testing::usual_chips(), true);
  // A snapshot from before a revocation.
  const session::SessionStatus seen = s->snapshot_status();
  s->disable_real();
  s->enable_real();
  SubmissionRequest stale;
  stale.expected_status = &seen;
  const SubmissionReceipt changed = submit(divu("s-1"), stale);
  EXPECT_FALSE(changed.ok);
  EXPECT_EQ(changed.outcome, session::ReceiptOutcome::blocked);
  EXPECT_EQ(changed.reason_code, "session_changed");
  EXPECT_FALSE(changed.dry_run);
  EXPECT_FALSE(s->has_signal("s-1"));  // the pipeline never ran
  EXPECT_TRUE(timing_lines().empty());

  // Another program holds the execution lock file: refused at once.
  const pid_t holder = holding_child([&] { static session::ExecutionLease held(s->config().storage_dir); });
  SubmissionRequest dry;
  dry.dry_run = true;
  const SubmissionReceipt busy = submit(divu("s-1"), dry);
  kill_child(holder);
  EXPECT_EQ(busy.reason_code, "exposure_in_progress");
  EXPECT_TRUE(busy.dry_run);
  EXPECT_EQ(busy.plan_sha256, "");

  s->close();
  EXPECT_EQ(submit(divu("s-1")).reason_code, "session_closed");
}

TEST_F(SubmissionPipeline, ObservationMissionRefusesRealBetsBeforeAnyHandling) {
  ready(plan::testing::usual_chips(), false, true);
  const session::SessionReason reason_before = s->snapshot_status().reason_code;
  const SubmissionReceipt r = submit(divu("s-1"));
  EXPECT_EQ(r.outcome, session::ReceiptOutcome::blocked);
  EXPECT_EQ(r.reason_code, "observation_mission");
  EXPECT_FALSE(s->has_signal("s-1"));
  EXPECT_EQ(s->snapshot_status().reason_code, reason_before);
  EXPECT_TRUE(timing_lines().empty());
}

TEST_F(SubmissionPipeline, SignalIdsAreCheckedTakenAndReleased) {
  ready(plan::testing::usual_chips(), true);
  struct Row {
    nlohmann::ordered_json signal;
    const char* reason;
    bool read_by_engine;  // else the engine's own reading refuses the map
  };
  // Without a footer balance, a well-formed signal reaches admission and is
  // refused "balance_unknown", which gives the signal back.
  const std::string longest(120, 'a');
  for (const Row& row :
       {Row{longest, "balance_unknown", true}, Row{"A-z_0.9:x", "balance_unknown", true},
        Row{std::string(121, 'a'), "invalid_recommendation", true}, Row{"", "invalid_recommendation", false},
        Row{"a b", "invalid_recommendation", true}, Row{"ã", "invalid_recommendation", true},
        Row{5, "invalid_recommendation", false}, Row{nullptr, "invalid_recommendation", false}}) {
    SCOPED_TRACE(row.signal.dump());
    if (!row.read_by_engine) {
      // A signal the engine never writes: its reading refuses the map, which
      // never reaches the session.
      EXPECT_EQ(Recommendation::from_json(divu(row.signal)), std::nullopt);
      EXPECT_STREQ(row.reason, "invalid_recommendation");
      continue;
    }
    const SubmissionReceipt r = submit(divu(row.signal));
    EXPECT_EQ(r.outcome, session::ReceiptOutcome::blocked);
    EXPECT_EQ(r.reason_code, row.reason);
    EXPECT_EQ(s->snapshot_status().reason_code.text(), row.reason);
    if (row.signal.is_string()) EXPECT_FALSE(s->has_signal(row.signal.get<std::string>()));
  }
  // The released id may come again; one refused at compilation stays taken.
  EXPECT_EQ(submit(divu(longest)).reason_code, "balance_unknown");
  EXPECT_EQ(Recommendation::from_json({{"strategy", "nope"}, {"signal_id", "s-bad"}}), std::nullopt);
  EXPECT_EQ(submit(divu("s-bad", 0.001)).reason_code, "invalid_recommendation");  // no stake in cents
  EXPECT_TRUE(s->has_signal("s-bad"));
  EXPECT_EQ(submit(divu("s-bad")).reason_code, "signal_already_submitted");
  // The compile refusal logs the table validation only.
  const std::vector<std::string> lines = timing_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("INFO|reduvuze_ved.single_table_session|TIMING plan submit: validate_table="),
            std::string::npos)
      << lines.back();
  EXPECT_EQ(lines.back().find("compile="), std::string::npos) << lines.back();
}

TEST_F(SubmissionPipeline, ARiskLimitOfAdmissionDisarmsWithItsCode) {
  const auto map = plan::testing::table_map(plan::testing::usual_chips());
  browser->detections.push_back([map] { return table::TableDetectionResult(true, map, "ok", {}); });
  s = make_session(tmp.path(), browser);
  s->open_browser();
  s->detect_table();
  session::MissionRequest r;
  r.bankroll = std::int64_t{1000};
  r.stop_loss = std::int64_t{50};
  s->start_mission(r);
  s->enable_real();
  SubmissionRequest lost;
  lost.profit = std::int64_t{-60};
  const SubmissionReceipt refused = submit(divu("s-limit"), lost);
  EXPECT_EQ(refused.outcome, session::ReceiptOutcome::blocked);
  EXPECT_EQ(refused.reason_code, "stop_loss");
  const session::SessionStatus st = s->snapshot_status();
  EXPECT_FALSE(st.real_enabled);
  EXPECT_EQ(st.reason_code.text(), "stop_loss");
  EXPECT_TRUE(s->has_signal("s-limit"));
  EXPECT_EQ(s->journal()->pending_attempt().attempt_id, "");
}

TEST_F(SubmissionPipeline, OnlyReriveAndArdeloAreNotComposable) {
  // Only chips of 100: no stake of 5 can be composed.
  ready({"100"}, false);
  StrategyManager engine;
  SubmissionRequest dry;
  dry.dry_run = true;
  dry.recommendation_guard = &engine;
  EXPECT_EQ(submit(ardelo("s-a"), dry).reason_code, "plan_not_composable");
  EXPECT_EQ(submit(divu("s-d"), dry).reason_code, "invalid_recommendation");
  EXPECT_TRUE(s->snapshot_status().mission_id != "");  // neither refusal ends the mission
}

// The engine's typed record: its refusals come back as blocked receipts with
// their reason (nothing is thrown), and a run compiles its plan once from the
// record's fields without writing or reading its map form.
TEST_F(SubmissionPipeline, TheTypedRecordsRefusalsAreValuesAndItsPlanIsCompiledOnce) {
  ready(plan::testing::usual_chips(), true);
  StrategyManager engine;
  engine.set_active_strategies(StrategySet({"divu"}));
  engine.start_session();
  engine_test::feed(engine, engine_test::FIVE_REDS);
  const Recommendation bet = engine.get_bet_recommendation();
  ASSERT_TRUE(bet.is_bet());
  Recommendation unsigned_bet = bet;
  unsigned_bet.signal_id = "a b";
  struct Row {
    const char* name;
    Recommendation rec;
    bool dry_run;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"a skip", precondition_skip(RefusalCode::balance_unknown), false, "invalid_recommendation"},
      {"a malformed signal", unsigned_bet, false, "invalid_recommendation"},
      {"no footer balance", bet, false, "balance_unknown"},
      {"a dry run", bet, true, "dry_run"},
  };
  for (const Row& row : rows) {
    SubmissionRequest request;
    request.dry_run = row.dry_run;
    request.recommendation_guard = &engine;
    const bet_path::Counters& c = bet_path::counters();
    const std::uint64_t written = c.to_json.load(), read = c.from_json.load(), compiled = c.compilations.load();
    std::optional<SubmissionReceipt> r;
    EXPECT_NO_THROW(r.emplace(s->submit_recommendation(plan::RecommendationInput(row.rec), request))) << row.name;
    ASSERT_TRUE(r) << row.name;
    EXPECT_EQ(r->reason_code, row.reason) << row.name;
    EXPECT_EQ(r->outcome, row.dry_run ? session::ReceiptOutcome::dry_run : session::ReceiptOutcome::blocked)
        << row.name;
    EXPECT_EQ(c.to_json.load(), written) << row.name;
    EXPECT_EQ(c.from_json.load(), read) << row.name;
    EXPECT_EQ(c.compilations.load() - compiled, row.rec.is_bet() && row.rec.signal_id == bet.signal_id ? 1u : 0u)
        << row.name;
  }
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "balance_unknown");
}

TEST_F(SubmissionPipeline, DryRunsNeedNoConsentAndTakeNoSignal) {
  ready(plan::testing::usual_chips(), false);
  SubmissionRequest dry;
  dry.dry_run = true;
  s->add_signal("s-1");
  const SubmissionReceipt r = submit(divu("s-1", 2.5), dry);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.outcome, session::ReceiptOutcome::dry_run);
  EXPECT_EQ(r.reason_code, "dry_run");
  EXPECT_TRUE(r.dry_run);
  EXPECT_EQ(r.signal_id, "s-1");
  EXPECT_EQ(r.strategy, "divu");
  EXPECT_EQ(r.total_amount, Decimal::from_text("2.5"));
  EXPECT_EQ(r.semantic_targets, std::vector<std::string>{"color.red"});
  EXPECT_EQ(r.chip_sequence, (std::vector<plan::ChipCount>{{"2.5", 1}}));
  EXPECT_EQ(r.attempt_id, "");
  EXPECT_FALSE(s->has_signal("s-2"));
  EXPECT_TRUE(submit(divu("s-2"), dry).ok);
  EXPECT_FALSE(s->has_signal("s-2"));
  EXPECT_EQ(s->journal()->pending_attempt().attempt_id, "");
  const std::vector<std::string> lines = timing_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("validate_table="), std::string::npos);
  EXPECT_NE(lines.back().find(" compile="), std::string::npos);
}

}  // namespace
}  // namespace kvaro::test

namespace kvaro::test {
namespace {

// A program that died right after the journal admitted its attempt leaves the
// pointer of the consumed arm; the next start removes it instead of latching
// for good, so the attempt can be resolved and betting enabled again.
TEST(SubmissionStartUp, APointerOfAnAdmittedArmIsRetiredAtTheNextStart) {
  TempDir tmp;
  const std::string store = tmp.path().string();
  auto first = make_session(tmp.path(), std::make_shared<ScriptedBrowser>());
  const JournalResult arm = create_plan_real_bet_arm(store, std::string("playtech"), std::string("single"),
                                                     std::string("10.00"), std::string("10.00"));
  ASSERT_TRUE(arm.ok);
  // An arm that admitted nothing is not touched here.
  EXPECT_FALSE(session::retire_admitted_arm_pointer(store, *first->journal()));
  EXPECT_TRUE(std::filesystem::exists(real_bets_arm_file(store)));
  const JournalResult admitted = first->journal()->admit_attempt(arm.arm_id, divu_context());
  ASSERT_TRUE(admitted.ok);
  first.reset();

  auto next = make_session(tmp.path(), std::make_shared<ScriptedBrowser>());
  EXPECT_TRUE(next->recovery_ok());
  EXPECT_FALSE(std::filesystem::exists(real_bets_arm_file(store)));
  EXPECT_EQ(_latched_arm_id(real_bets_arm_file(store)), "");
  // The attempt still blocks betting until the operator resolves it, which he now can.
  EXPECT_EQ(reason_of([&] { next->require_no_pending(); }), "attempt_reconciliation_required");
  const JournalResult resolved = next->reconcile_pending(admitted.attempt_id, "reconciled_no_effect");
  EXPECT_TRUE(resolved.ok) << resolved.reason_code;
  EXPECT_EQ(reason_of([&] { next->require_no_pending(); }), "none");
}

}  // namespace
}  // namespace kvaro::test
