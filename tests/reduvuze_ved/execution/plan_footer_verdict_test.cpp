// The footer verdict before each plan click, on footer readings handed in as
// the click snapshot gives them, with a real lease whose footer baseline and
// journal attempt are bound: the first target, a lag, a jump, a regression,
// a slow read, another frame, the paid round, strict mode.
#include "reduvuze_ved/execution/plan_footer_verdict.hpp"

#include <gtest/gtest.h>

#include "../../core/runtime/test_support.hpp"
#include "../plan/authorization_test_support.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_probe.hpp"

namespace kvaro::execution {
namespace {

using plan::testing::dec;
using providers::FinancialSnapshot;
using providers::PlaytechFinancialSnapshot;
using table::FooterReader;

// A Playtech footer as the page script returns it; a null text: no element.
pw::JsValue footer(const char* balance, const char* stake, const char* win = nullptr) {
  const auto list = [](const char* t) {
    return t ? pw::JsValue(pw::JsArray{pw::JsValue(t)}) : pw::JsValue(pw::JsArray{});
  };
  return pw::JsValue(pw::JsObject{{"balance", list(balance)}, {"stake", list(stake)}, {"win", list(win)}});
}

struct Judge {
  explicit Judge(std::optional<PlaytechFinancialSnapshot> baseline = PlaytechFinancialSnapshot{dec("1000"), dec("0"),
                                                                                               "page:1", "frame:1",
                                                                                               std::nullopt},
                 std::string attempt = "att-1")
      : controller(plan::testing::idle_controller()),
        probe(controller),
        reader(controller, probe),
        judge(reader),
        request(plan::testing::request_for(plan::testing::dozens_bet(5))),
        lease(plan::testing::leased(controller, request)) {
    if (baseline) plan::bind_plan_financial_snapshot(lease, *controller, FinancialSnapshot(*baseline));
    plan::bind_plan_execution(lease, *controller, nullptr, "arm-1", attempt);
    context.emplace(*plan::plan_execution_context(lease, *controller));
    context->effects = {dec("0"), dec("5"), dec("5"), dec("5")};
  }
  std::optional<bool> verdict(std::int64_t index, const pw::JsValue& raw, double seconds = 0.1) {
    return judge.plan_footer_verdict(*context, index, nullptr, nullptr, lease, raw, seconds);
  }
  bool dropped() { return !plan::plan_execution_context(lease, *controller)->financial_snapshot.has_value(); }

  std::shared_ptr<ReduvuzeVEDController> controller;
  table::TableProbe probe;
  FooterReader reader;
  PlanFooterJudge judge;
  plan::testing::Request request;
  plan::PlanExecutionLease lease;
  std::optional<plan::ExecutionContext> context;  // the lease's, with the effects 0, 5, 5, 5
};

TEST(PlanFooterVerdict, BeforeTheFirstTargetOnlyAStakeOfZero) {
  Judge j;
  EXPECT_EQ(j.judge.plan_footer_kind(*j.context), "playtech");
  EXPECT_EQ(j.verdict(0, footer("R$ 1.000,00", "R$ 0,00")), true);
  EXPECT_EQ(j.verdict(0, footer("R$ 1.000,00", "R$ 5,00")), false);
  EXPECT_EQ(j.verdict(0, footer("R$ 1.000,00", nullptr)), std::nullopt) << "no stake field and no grant: read again";
  EXPECT_EQ(j.verdict(0, pw::JsValue(nullptr)), std::nullopt) << "the footer script failed";
  // A read of exactly 0.6 s is judged; 0.61 s refuses and spends the budget.
  EXPECT_EQ(j.verdict(0, footer("R$ 1.000,00", "R$ 0,00"), 0.6), true);
  EXPECT_EQ(j.verdict(0, footer("R$ 1.000,00", "R$ 0,00"), 0.61), false);
  EXPECT_EQ(j.judge.plan_financial_progress(*j.context).left, 0.0);
  EXPECT_FALSE(j.dropped()) << "nothing bet yet: refusing leaves nothing on the table";
  // The session's grant proves an absent stake field empty.
  j.reader.set_playtech_absent_stake_grant(
      table::AbsentStakeGrant{j.context->capability_map->map_sha256(), "sig-1", std::nullopt, std::nullopt});
  EXPECT_EQ(j.verdict(0, footer("R$ 1.000,00", nullptr)), true);
  EXPECT_EQ(j.judge.plan_financial_progress(*j.context).inferred, true);
  // A new attempt gets a fresh record.
  auto next = *j.context;
  next.attempt_id = "att-2";
  const auto& fresh = j.judge.plan_financial_progress(next);
  EXPECT_EQ(fresh.left, 2.0);
  EXPECT_EQ(fresh.last, dec("0"));
  EXPECT_FALSE(fresh.proven);
  EXPECT_FALSE(fresh.inferred);
}

// Effects 0, 5, 5, 5 (a chip selection, three target clicks); at index 3 the
// prefixes are {0, 5, 10}.
TEST(PlanFooterVerdict, AfterTheFirstTargetALagPassesAJumpOrRegressionDiverges) {
  const auto log = test::capture("reduvuze_ved.controller", Level::Warning);
  Judge j;
  EXPECT_EQ(j.verdict(3, footer("R$ 990,00", "R$ 10,00")), true);
  EXPECT_EQ(j.judge.plan_financial_progress(*j.context).last, dec("10"));
  EXPECT_EQ(j.verdict(3, footer("R$ 995,00", "R$ 5,00")), true) << "a regression below 10 diverges";
  EXPECT_TRUE(j.dropped()) << "the plan goes on without automatic confirmation";
  EXPECT_EQ(j.judge.plan_footer_kind(*plan::plan_execution_context(j.lease, *j.controller)), std::nullopt);
  const auto lines = log->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "WARNING|reduvuze_ved.controller|plan click 3: rodape Playtech divergente; plano segue sem "
            "confirmacao");

  Judge jump;
  EXPECT_EQ(jump.verdict(2, footer("R$ 1.000,00", "R$ 0,00")), true) << "a footer that lags behind both targets";
  EXPECT_EQ(jump.verdict(3, footer("R$ 993,00", "R$ 7,00")), true) << "7 is no prefix: diverged, dropped";
  EXPECT_TRUE(jump.dropped());

  Judge slow;
  EXPECT_EQ(slow.verdict(2, footer("R$ 995,00", "R$ 5,00"), 0.61), true) << "a slow read after a target diverges";
  EXPECT_TRUE(slow.dropped());

  Judge blind;
  EXPECT_EQ(blind.verdict(2, pw::JsValue(nullptr)), true) << "unreadable after a target: the confirmation decides";
  EXPECT_FALSE(blind.dropped());

  // Another page or frame (here: the footer read under another run's tokens).
  Judge moved;
  EXPECT_EQ(moved.verdict(3, footer("R$ 990,00", "R$ 10,00")), true);
  auto elsewhere = *moved.context;
  elsewhere.generation = "outra";
  EXPECT_EQ(moved.judge.plan_footer_verdict(elsewhere, 3, nullptr, nullptr, moved.lease,
                                            footer("R$ 990,00", "R$ 10,00"), 0.1),
            false);
}

TEST(PlanFooterVerdict, PaidRoundBaselineIsProvenByTheFirstStakeAndBalance) {
  Judge j(PlaytechFinancialSnapshot{dec("1000"), std::nullopt, "page:1", "frame:1", dec("36")});
  EXPECT_EQ(j.verdict(0, footer("R$ 1.000,00", nullptr, "R$ 36,00")), true);
  EXPECT_EQ(j.verdict(2, footer("R$ 995,00", "R$ 5,00")), true);
  EXPECT_TRUE(j.judge.plan_financial_progress(*j.context).proven);
  Judge k(PlaytechFinancialSnapshot{dec("1000"), std::nullopt, "page:1", "frame:1", dec("36")});
  EXPECT_EQ(k.verdict(2, footer("R$ 1.031,00", "R$ 5,00")), true) << "any other balance diverges";
  EXPECT_TRUE(k.dropped());
}

TEST(PlanFooterVerdict, StrictModeIsExactAndNeverUndecided) {
  Judge j;
  j.reader.set_original_zero_financial_required(true);
  EXPECT_EQ(j.verdict(0, footer("R$ 1.000,00", "R$ 0,00")), true);
  EXPECT_EQ(j.verdict(2, footer("R$ 995,00", "R$ 5,00")), true);
  EXPECT_EQ(j.verdict(2, footer("R$ 1.000,00", "R$ 0,00")), false) << "a lag is a mismatch";
  EXPECT_EQ(j.verdict(2, pw::JsValue(nullptr)), false);
  EXPECT_EQ(j.verdict(2, footer("R$ 995,00", "R$ 5,00"), 0.61), false);
  EXPECT_FALSE(j.dropped()) << "strict mode refuses instead of dropping";
  Judge unbound(std::nullopt);
  unbound.reader.set_original_zero_financial_required(true);
  EXPECT_EQ(unbound.verdict(0, footer("R$ 1.000,00", "R$ 0,00")), false) << "a Playtech plan without its baseline";
  unbound.reader.set_original_zero_financial_required(false);
  EXPECT_EQ(unbound.verdict(0, footer("R$ 1.000,00", "R$ 0,00")), true) << "passes through outside strict mode";
}

}  // namespace
}  // namespace kvaro::execution
