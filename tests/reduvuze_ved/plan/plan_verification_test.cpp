// Verification: every check fails once on an otherwise valid plan whose hashes
// were recomputed after the change, and every compiled plan verifies.
#include <functional>

#include <gtest/gtest.h>

#include "plan_test_support.hpp"

namespace kvaro::plan {
namespace {

using namespace kvaro::plan::testing;
using V = PlanValue;

void rehash(StrategyExecutionPlan& plan) {
  try {
    plan.contract_sha256 =
        detail::plan_hash(detail::contract_payload(plan.strategy, plan.level, plan.amount_per_target, plan.total_amount,
                                                   plan.semantic_targets, plan.chip_sequence));
  } catch (const std::exception&) {
    plan.contract_sha256 = "";  // a stake the contract cannot write (NaN) fails earlier anyway
  }
  plan.plan_sha256 = detail::plan_hash(detail::plan_payload(plan));
}

StrategyExecutionPlan two_dozens() {
  return compile_strategy_plan(
      V::map({{"strategy", "ardelo"}, {"dozens", V::list({1, 3})}, {"bet_per_dozen", 12}, {"bet_size", 24}}),
      table_map(usual_chips()));
}

TEST(PlanVerification, EveryCheckFailsOnce) {
  using Plan = StrategyExecutionPlan;
  struct Case {
    const char* name;
    std::function<void(Plan&)> change;
    bool recompute_hashes = true;
  };
  const std::vector<Case> cases = {
      {"signal empty", [](Plan& p) { p.signal_id = ""; }},
      {"signal 121", [](Plan& p) { p.signal_id = std::string(121, 's'); }},
      {"signal slash", [](Plan& p) { p.signal_id = "a/b"; }},
      {"another strategy", [](Plan& p) { p.strategy = StrategyKey::rirudi; }},
      {"level 3", [](Plan& p) { p.level = 3; }},
      {"amount zero", [](Plan& p) { p.amount_per_target = dec("0"); }},
      {"amount finer than a cent", [](Plan& p) { p.amount_per_target = dec("12.005"); }},
      {"total negative", [](Plan& p) { p.total_amount = dec("-24"); }},
      {"total NaN", [](Plan& p) { p.total_amount = dec("NaN"); }},
      {"no targets", [](Plan& p) { p.semantic_targets.clear(); }},
      {"repeated target",
       [](Plan& p) {
         p.semantic_targets = {"dozen.1", "dozen.1"};
       }},
      {"no chips", [](Plan& p) { p.chip_sequence.clear(); }},
      {"chip text 5.0", [](Plan& p) { p.chip_sequence[0].first = "5.0"; }},
      {"chip text 05", [](Plan& p) { p.chip_sequence[0].first = "05"; }},
      {"count zero", [](Plan& p) { p.chip_sequence[1].second = 0; }},
      {"counts 1001",
       [](Plan& p) {
         p.chip_sequence = {{"5", 1}, {"1", 1000}};
       }},
      {"huge count", [](Plan& p) { p.chip_sequence[0].second = INT64_MAX; }},
      {"chip locator missing", [](Plan& p) { p.physical_chip_locators.pop_back(); }},
      {"target locator extra", [](Plan& p) { p.physical_target_locators.push_back("x"); }},
      {"locator 161", [](Plan& p) { p.physical_target_locators[0] = std::string(161, 'l'); }},
      {"locator empty", [](Plan& p) { p.physical_locator_sequence.back() = ""; }},
      {"target clicks before the chip",
       [](Plan& p) { std::swap(p.physical_locator_sequence[0], p.physical_locator_sequence[1]); }},
      {"one target click missing", [](Plan& p) { p.physical_locator_sequence.pop_back(); }},
      {"targets in another order",
       [](Plan& p) { std::swap(p.physical_target_locators[0], p.physical_target_locators[1]); }},
      {"total not amount times targets", [](Plan& p) { p.total_amount = dec("12.00"); }},
      {"column in a dozens plan", [](Plan& p) { p.semantic_targets[1] = "column.1"; }},
      {"three dozens",
       [](Plan& p) {
         p.semantic_targets.push_back("dozen.2");
         p.physical_target_locators.push_back("spot.dozen.2");
         p.total_amount = dec("36.00");
         p.physical_locator_sequence =
             detail::click_sequence(p.physical_chip_locators, p.chip_sequence, p.physical_target_locators);
       }},
      {"chips add up to another stake", [](Plan& p) { p.chip_sequence[1].second = 3; }},
      {"map hash upper case", [](Plan& p) { p.capability_map_sha256 = std::string(64, 'A'); }},
      {"map hash 63", [](Plan& p) { p.capability_map_sha256.pop_back(); }},
      {"contract hash stale", [](Plan& p) { p.level = 2; }, false},
      {"plan hash stale", [](Plan& p) { p.signal_id = "other"; }, false},
      {"provisional plan", [](Plan& p) { p.plan_sha256 = ""; }, false},
  };
  const Plan base = two_dozens();
  ASSERT_TRUE(verify_strategy_execution_plan(base));
  for (const Case& c : cases) {
    Plan plan = base;
    c.change(plan);
    if (c.recompute_hashes) rehash(plan);
    EXPECT_FALSE(verify_strategy_execution_plan(plan)) << c.name;
  }
}

TEST(PlanVerification, AcceptsWhatTheRulesAllow) {
  StrategyExecutionPlan plan = two_dozens();
  plan.level = std::nullopt;
  plan.amount_per_target = dec("12.0");  // one decimal place: the same stake
  rehash(plan);
  EXPECT_TRUE(verify_strategy_execution_plan(plan));
  plan.signal_id = std::string(120, 's');
  rehash(plan);
  EXPECT_TRUE(verify_strategy_execution_plan(plan));

  // 1000 chips on one target is the cap, not beyond it.
  const StrategyExecutionPlan cap = compile_strategy_plan(
      V::map({{"strategy", "divu"}, {"target_color", "black"}, {"bet_size", 500}}), table_map({"0.5"}));
  EXPECT_EQ(cap.chip_sequence, (std::vector<ChipCount>{{"0.5", 1000}}));
  EXPECT_TRUE(verify_strategy_execution_plan(cap));
}

TEST(PlanVerification, EveryStrategyCompilesToAVerifiedPlan) {
  const auto map = table_map(usual_chips());
  std::vector<V> recs;
  for (const char* c : {"red", "black"})
    recs.push_back(V::map({{"strategy", "divu"}, {"target_color", c}, {"bet_size", 7.5}}));
  for (const char* b : {"low", "high"})
    recs.push_back(V::map({{"strategy", "rirudi"}, {"target_block", b}, {"bet_size", 5}}));
  for (const char* p : {"even", "odd"})
    recs.push_back(V::map({{"strategy", "reraza"}, {"target_parity", p}, {"bet_size", 5}, {"level", 2}}));
  for (const auto& [field, key, stake] :
       {std::tuple{"dozens", "ardelo", "bet_per_dozen"}, std::tuple{"columns", "rerive", "bet_per_column"}}) {
    for (const V& targets : {V::list({1}), V::list({2, 3}), V::list({3, 1})}) {
      const auto n = static_cast<std::int64_t>(targets.as<PlanValue::List>()->size());
      recs.push_back(
          V::map({{"strategy", key}, {field, targets}, {stake, dec("5.00")}, {"bet_size", dec("5.00") * Decimal(n)}}));
    }
  }
  for (const auto& [level, per_line, total] : {std::tuple{0, 5, 25}, std::tuple{1, 30, 150}, std::tuple{2, 180, 900}}) {
    recs.push_back(V::map({{"strategy", "original"}, {"level", level}, {"per_line", per_line}, {"bet_size", total}}));
  }
  for (const V& rec : recs) {
    const StrategyExecutionPlan plan = compile_strategy_plan(rec, map);
    EXPECT_TRUE(verify_strategy_execution_plan(plan)) << plan.strategy;
  }
}

}  // namespace
}  // namespace kvaro::plan
