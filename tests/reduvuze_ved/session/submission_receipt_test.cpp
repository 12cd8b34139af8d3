// The submission receipt: its one builder normalises every field, and the
// result instant a submission accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "reduvuze_ved/session/session_tables.hpp"
#include "reduvuze_ved/session/submission_receipt.hpp"

namespace kvaro::session {
namespace {

constexpr const char* kAttempt = "0f8fad5b-d9cb-469f-a165-70867728950e";

plan::StrategyExecutionPlan sample_plan() {
  plan::StrategyExecutionPlan p;
  p.signal_id = "sig:42";
  p.strategy = StrategyKey::rerive;
  p.level = 2;
  p.amount_per_target = Decimal::from_text("30.00");
  p.total_amount = Decimal::from_text("60.00");
  p.semantic_targets = {"dozen.1", "dozen.2"};
  p.chip_sequence = {{"25", 1}, {"5", 1}};
  p.physical_chip_locators = {"#chip-25", "#chip-5"};
  p.physical_target_locators = {"#d1", "#d2"};
  p.physical_locator_sequence = {"#chip-25", "#d1", "#d2", "#chip-5", "#d1", "#d2"};
  p.plan_sha256 = std::string(64, 'a');
  return p;
}

ReceiptFields fields(const plan::StrategyExecutionPlan* plan, std::string_view attempt_id = {},
                     std::string_view state = {}, bool dry_run = false) {
  ReceiptFields f;
  f.plan = plan;
  f.attempt_id = attempt_id;
  f.state = journal::attempt_state_from_text(state);
  f.dry_run = dry_run;
  return f;
}

TEST(SubmissionReceipt, ReasonCodesOutsideTheVocabularyAreBlocked) {
  for (const RefusalCode code : all_refusal_codes()) {
    if (!in_set(code, RefusalSet::SUBMISSION_REASONS)) continue;
    const SubmissionReceipt r = submission_receipt(ReceiptOutcome::blocked, to_text(code));
    EXPECT_EQ(r.reason, code) << code;
    EXPECT_EQ(r.reason_code, to_text(code)) << code;
  }
  for (const char* bad : {"", "mission_stopped", "OK", "ok ", " ok", "session_changed\n", "settlement_uncertain"})
    EXPECT_EQ(submission_receipt(ReceiptOutcome::blocked, bad).reason_code, "execution_blocked") << bad;
}

TEST(SubmissionReceipt, OkFollowsTheOutcome) {
  const plan::StrategyExecutionPlan plan = sample_plan();
  struct Case {
    const char* outcome;
    bool ok;
  };
  for (const Case& c : {Case{"dry_run", true}, Case{"confirmed", true}, Case{"pending", true}, Case{"blocked", false},
                        Case{"uncertain", false}}) {
    const std::optional<ReceiptOutcome> outcome = receipt_outcome_from_text(c.outcome);
    ASSERT_TRUE(outcome) << c.outcome;
    const SubmissionReceipt r = submission_receipt(*outcome, "ok", fields(&plan, kAttempt, "confirmed"));
    EXPECT_EQ(r.ok, c.ok) << c.outcome;
    EXPECT_EQ(to_text(r.outcome), c.outcome);
  }
  // Any other text names no outcome: nothing is read as a placed bet.
  for (const char* other : {"Confirmed", "", "refused", "confirmed ", "dry-run"})
    EXPECT_EQ(receipt_outcome_from_text(other), std::nullopt) << other;
}

TEST(SubmissionReceipt, AttemptIdsAndStatesAreKeptOnlyWhenWellFormed) {
  struct Case {
    const char* attempt_id;
    const char* state;
    const char* kept_id;
    const char* kept_state;
  };
  for (const Case& c : {
           Case{kAttempt, "clicks_completed", kAttempt, "clicks_completed"},
           Case{kAttempt, "uncertain", kAttempt, "uncertain"},
           Case{kAttempt, "confirmed", kAttempt, "confirmed"},
           Case{"0F8FAD5B-D9CB-469F-A165-70867728950E", "pending", "", ""},
           Case{"0f8fad5b-d9cb-169f-a165-70867728950e", "resolved", "", ""},
           Case{"0f8fad5b-d9cb-469f-a165-70867728950e0", "Confirmed", "", ""},
           Case{"x0f8fad5b-d9cb-469f-a165-70867728950e", "confirmed ", "", ""},
           Case{"", "", "", ""},
       }) {
    const SubmissionReceipt r =
        submission_receipt(ReceiptOutcome::pending, "ok", fields(nullptr, c.attempt_id, c.state));
    EXPECT_EQ(r.attempt_id, c.kept_id) << c.attempt_id;
    EXPECT_EQ(journal::state_text(r.state), c.kept_state) << c.state;
    EXPECT_EQ(&r.execution_state(), &r.state);
  }
}

TEST(SubmissionReceipt, PlanDetailsArePublicOnlyInDryRuns) {
  const plan::StrategyExecutionPlan plan = sample_plan();
  const SubmissionReceipt dry = submission_receipt(ReceiptOutcome::dry_run, "dry_run", fields(&plan, {}, {}, true));
  EXPECT_TRUE(dry.dry_run);
  EXPECT_EQ(dry.semantic_targets, (std::vector<std::string>{"dozen.1", "dozen.2"}));
  EXPECT_EQ(dry.amount_per_target.to_string(), "30.00");
  EXPECT_EQ(dry.chip_sequence, (std::vector<plan::ChipCount>{{"25", 1}, {"5", 1}}));
  EXPECT_TRUE(dry.attempt_id.empty());

  for (ReceiptOutcome outcome :
       {ReceiptOutcome::confirmed, ReceiptOutcome::pending, ReceiptOutcome::blocked, ReceiptOutcome::uncertain}) {
    const SubmissionReceipt r = submission_receipt(outcome, "ok", fields(&plan, kAttempt, "clicks_completed"));
    EXPECT_FALSE(r.dry_run);
    EXPECT_TRUE(r.semantic_targets.empty()) << outcome;
    EXPECT_TRUE(r.chip_sequence.empty()) << outcome;
    EXPECT_EQ(r.amount_per_target.to_string(), "0") << outcome;
    for (const SubmissionReceipt* each : {&r, &dry}) {
      EXPECT_EQ(each->plan_sha256, plan.plan_sha256);
      EXPECT_EQ(each->total_amount.to_string(), "60.00");
      EXPECT_EQ(each->signal_id, "sig:42");
      EXPECT_EQ(each->strategy, "rerive");
      EXPECT_EQ(each->level, 2);
    }
  }

  plan::StrategyExecutionPlan no_level = plan;
  no_level.level.reset();
  EXPECT_EQ(submission_receipt(ReceiptOutcome::dry_run, "dry_run", fields(&no_level)).level, 0);

  const SubmissionReceipt bare = submission_receipt(ReceiptOutcome::dry_run, "dry_run", fields(nullptr, {}, {}, true));
  EXPECT_TRUE(bare.ok);
  EXPECT_TRUE(bare.plan_sha256.empty() && bare.signal_id.empty() && bare.strategy.empty());
  EXPECT_TRUE(bare.semantic_targets.empty() && bare.chip_sequence.empty());
  EXPECT_EQ(bare.total_amount.to_string(), "0");
  EXPECT_EQ(bare.level, 0);
}

TEST(SubmissionReceipt, OnlyAFiniteClickInstantIsKept) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> given;
    std::optional<double> kept;
  };
  ReceiptFields f;
  for (const Case& c : {Case{12.5, 12.5}, Case{0.0, 0.0}, Case{-3.0, -3.0}, Case{inf, std::nullopt},
                        Case{-inf, std::nullopt}, Case{std::nan(""), std::nullopt}, Case{std::nullopt, std::nullopt}}) {
    f.first_target_click_at = c.given;
    EXPECT_EQ(submission_receipt(ReceiptOutcome::uncertain, "execution_interrupted", f).first_target_click_at, c.kept);
  }
}

TEST(SubmissionReceipt, EqualityIsFieldByFieldWithMoneyByValue) {
  const plan::StrategyExecutionPlan plan = sample_plan();
  ReceiptFields base = fields(&plan, kAttempt, "uncertain");
  base.session_id = "s1";
  base.mission_id = "m1";
  base.first_target_click_at = 4.0;
  base.reserve = Decimal::from_text("60.00");
  const SubmissionReceipt a = submission_receipt(ReceiptOutcome::uncertain, "execution_interrupted", base);
  EXPECT_EQ(a, submission_receipt(ReceiptOutcome::uncertain, "execution_interrupted", base));
  ReceiptFields same_value = base;
  same_value.reserve = Decimal::from_text("60");
  EXPECT_EQ(a, submission_receipt(ReceiptOutcome::uncertain, "execution_interrupted", same_value));

  plan::StrategyExecutionPlan other_plan = plan;
  other_plan.level = 3;
  std::vector<ReceiptFields> changed(7, base);
  changed[0].attempt_id = "1f8fad5b-d9cb-469f-a165-70867728950e";
  changed[1].state = journal::AttemptState::clicks_completed;
  changed[2].session_id = "s2";
  changed[3].mission_id = "m2";
  changed[4].first_target_click_at = 4.5;
  changed[5].reserve = Decimal::from_text("60.01");
  changed[6].plan = &other_plan;
  for (std::size_t i = 0; i < changed.size(); ++i)
    EXPECT_NE(a, submission_receipt(ReceiptOutcome::uncertain, "execution_interrupted", changed[i])) << i;
  EXPECT_NE(a, submission_receipt(ReceiptOutcome::uncertain, "journal_write_ambiguous", base));
  EXPECT_NE(a, submission_receipt(ReceiptOutcome::blocked, "execution_interrupted", base));
}

TEST(PlanResultInstant, FiniteAndAtMostTwoMinutesOld) {
  constexpr double now = 5000.0;
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> value;
    bool kept;
  };
  for (const Case& c : {Case{now, true}, Case{now - 120.0, true}, Case{now - 60.25, true}, Case{now - 120.001, false},
                        Case{now + 0.001, false}, Case{inf, false}, Case{-inf, false}, Case{std::nan(""), false},
                        Case{std::nullopt, false}}) {
    const std::optional<double> got = plan_result_instant(c.value, now);
    EXPECT_EQ(got.has_value(), c.kept) << (c.value ? *c.value : -1.0);
    if (c.kept) {
      EXPECT_EQ(*got, *c.value);
    }
  }
  EXPECT_FALSE(plan_result_instant(now, std::nan("")));
}

}  // namespace
}  // namespace kvaro::session
