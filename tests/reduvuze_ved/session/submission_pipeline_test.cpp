// The submission entry and the pipeline's checks before any arm exists, on a
// real journal, arm pointer and file lease: every refusal is one receipt, the
// signal ids are taken and released as the rules say, dry runs need no consent
// and take no signal, and the stage timer's line is logged as far as the run got.
#include <gtest/gtest.h>

#include "../../core/runtime/test_support.hpp"
#include "../plan/plan_test_support.hpp"
#include "core/engine/strategy_manager.hpp"
#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

using session::SubmissionReceipt;
using session::SubmissionRequest;

nlohmann::ordered_json divu(const nlohmann::ordered_json& signal, double amount = 5.0) {
  return {{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", amount}, {"signal_id", signal}};
}
nlohmann::ordered_json ardelo(const std::string& signal) {
  return {
      {"strategy", "ardelo"}, {"dozens", {1, 2}}, {"bet_per_dozen", 5.0}, {"bet_size", 10.0}, {"signal_id", signal}};
}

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
  SubmissionReceipt submit(const nlohmann::ordered_json& rec, SubmissionRequest request = {}) {
    return s->submit_recommendation(rec, request);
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
  EXPECT_EQ(changed.outcome, "blocked");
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
  const std::string reason_before = s->snapshot_status().reason_code;
  const SubmissionReceipt r = submit(divu("s-1"));
  EXPECT_EQ(r.outcome, "blocked");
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
  };
  // Without a footer balance, a well-formed signal reaches admission and is
  // refused "balance_unknown", which gives the signal back.
  const std::string longest(120, 'a');
  for (const Row& row : {Row{longest, "balance_unknown"}, Row{"A-z_0.9:x", "balance_unknown"},
                         Row{std::string(121, 'a'), "invalid_recommendation"}, Row{"", "invalid_recommendation"},
                         Row{"a b", "invalid_recommendation"}, Row{"ã", "invalid_recommendation"},
                         Row{5, "invalid_recommendation"}, Row{nullptr, "invalid_recommendation"}}) {
    SCOPED_TRACE(row.signal.dump());
    const SubmissionReceipt r = submit(divu(row.signal));
    EXPECT_EQ(r.outcome, "blocked");
    EXPECT_EQ(r.reason_code, row.reason);
    EXPECT_EQ(s->snapshot_status().reason_code, row.reason);
    if (row.signal.is_string()) EXPECT_FALSE(s->has_signal(row.signal.get<std::string>()));
  }
  // The released id may come again; one refused at compilation stays taken.
  EXPECT_EQ(submit(divu(longest)).reason_code, "balance_unknown");
  EXPECT_EQ(submit({{"strategy", "nope"}, {"signal_id", "s-bad"}}).reason_code, "invalid_recommendation");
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

TEST_F(SubmissionPipeline, DryRunsNeedNoConsentAndTakeNoSignal) {
  ready(plan::testing::usual_chips(), false);
  SubmissionRequest dry;
  dry.dry_run = true;
  s->add_signal("s-1");
  const SubmissionReceipt r = submit(divu("s-1", 2.5), dry);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.outcome, "dry_run");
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
