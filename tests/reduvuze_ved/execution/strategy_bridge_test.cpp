// The strategy bridge: its gate and real-bet caps, both roads, the conversion
// of every failure into a result, and the observation routing to a real
// journal.
#include <gtest/gtest.h>

#include "bet_executor_fixture.hpp"
#include "reduvuze_ved/execution/strategy_bridge.hpp"

namespace kvaro::execution::testing {
namespace {

using V = plan::PlanValue;

class StrategyBridgeTest : public BetExecutorTest {
 protected:
  ChromiumStrategyBridge bridge(bool allow_real = false, double cap = 0.0, double total_cap = 0.0,
                                ChromiumStrategyBridge::Options options = {}) {
    ReduvuzeVEDConfig config;
    config.allow_real_bets = allow_real;
    config.real_bet_max_amount = cap;
    config.real_bet_max_total_amount = total_cap;
    config.storage_dir = store;
    return ChromiumStrategyBridge(page, config, options);
  }
  static V rec(std::initializer_list<std::pair<const char*, V>> entries) { return V::map(entries); }
};

TEST_F(StrategyBridgeTest, GateChecksAndCodes) {
  struct Case {
    std::string name;
    V recommendation;
    std::optional<bool> dry_run;
    bool allow_real;
    double cap;
    std::string reason, code;
  };
  const std::string blocked = "bridge_recommendation_blocked";
  const auto dozens = [](V per, std::optional<V> size) {
    V r = V::map({{"strategy", "ardelo"}, {"dozens", V::list({1, 2})}, {"bet_per_dozen", per}});
    return size ? r.with("bet_size", *size) : r;
  };
  const std::vector<Case> cases = {
      {"dozens within tolerance", dozens(V(5.0), V(10.004)), std::nullopt, false, 0, "dry-run", ""},
      {"dozens beyond tolerance", dozens(V(5.0), V(10.006)), std::nullopt, false, 0, "inconsistent_bet_size", blocked},
      {"dozens without size", dozens(V(5.0), std::nullopt), true, false, 0, "inconsistent_bet_size", blocked},
      {"original per line", rec({{"strategy", "original"}, {"per_line", 30.0}}), true, false, 0, "dry-run", ""},
      {"original off level", rec({{"strategy", "original"}, {"per_line", 30.02}}), true, false, 0,
       "Recomendacao Chromium bloqueada.", blocked},
      {"original boolean level", rec({{"strategy", "original"}, {"per_line", 30.0}, {"level", true}}), true, false, 0,
       "Recomendacao Chromium bloqueada.", blocked},
      {"real disabled", rec({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", 5.0}}), false, false, 0,
       "Recomendacao Chromium bloqueada.", blocked},
      {"cap", rec({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", 5.01}}), false, true, 5.0,
       "Recomendacao Chromium bloqueada.", blocked},
      {"three columns",
       rec({{"strategy", "rerive"}, {"columns", V::list({1, 2, 3})}, {"bet_per_column", 5.0}, {"bet_size", 15.0}}),
       false, true, 0, "Recomendacao Chromium bloqueada.", blocked},
      {"bet size not a number", rec({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", "cinco"}}), true,
       false, 0, "Falha interna na ponte Chromium.", "bridge_execution_failed"},
      // Within the caps, real, on the executor road: the executor refuses a
      // plan that is not compiled, before any attempt.
      {"real on the executor road", rec({{"strategy", "DIVU"}, {"target_color", "red"}, {"bet_size", 5.0}}), false,
       true, 5.0, "Execucao real Chromium bloqueada.", "bridge_execution_blocked"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ChromiumStrategyBridge b = bridge(test.allow_real, test.cap);
    const ChromiumStrategyBridgeResult r = b.execute_recommendation(test.recommendation, test.dry_run);
    EXPECT_EQ(r.reason, test.reason);
    EXPECT_EQ(r.reason_code, test.code);
    EXPECT_EQ(r.ok, test.code.empty());
  }
  EXPECT_EQ(page->attempted, 0);
  // The bridge's own level check has a cent of tolerance (the executor's plan
  // building then wants the exact stake).
  EXPECT_NO_THROW(ChromiumStrategyBridge::_validate_original_level(rec({{"per_line", 30.005}}), 30.005));
  EXPECT_THROW(ChromiumStrategyBridge::_validate_original_level(rec({{"level", 1}}), 5.0), ChromiumBetError);
  EXPECT_THROW(ChromiumStrategyBridge::_validate_original_level(rec({{"level", 3}}), 5.0), ChromiumBetError);
  // A real Original total off the plan by more than a cent.
  ChromiumStrategyBridge b = bridge(true);
  EXPECT_THROW(b._validate_bridge_gate("original", 5.0, 5, false, 25.02), ChromiumBetError);
  EXPECT_NO_THROW(b._validate_bridge_gate("original", 5.0, 5, false, 25.005));
  EXPECT_THROW(b._validate_bridge_gate("original", 5.0, 4, false), ChromiumBetError);
  try {
    bridge(true, 0, 10)._validate_bridge_gate("ardelo", 7.0, 2, false);
    ADD_FAILURE();
  } catch (const ChromiumBetError& e) {
    EXPECT_STREQ(e.what(),
                 "Execucao real Chromium bloqueada: total R$14.00 (7.00 x 2 alvos) excede o limite total R$10.00.");
  }
}

TEST_F(StrategyBridgeTest, CompiledRoadOnlySimulates) {
  ChromiumStrategyBridge::Options options;
  options.capability_map = map;
  ChromiumStrategyBridge b = bridge(true, 100, 100, options);
  const V good = rec({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", 5.0}, {"signal_id", "s-1"}});
  const ChromiumStrategyBridgeResult dry = b.execute_recommendation(good, true);
  ASSERT_TRUE(dry.ok);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const plan::StrategyExecutionPlan>>(dry.plan));
  EXPECT_EQ(b.execute_recommendation(good, false).reason_code, "bridge_execution_blocked");
  const V uncomposable = rec({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", 7.0}, {"signal_id", "s"}});
  EXPECT_EQ(b.execute_recommendation(uncomposable, false).reason_code, "bridge_recommendation_blocked");
  EXPECT_EQ(page->attempted, 0);
}

TEST_F(StrategyBridgeTest, ExecutorRoadDryRunAndDefaults) {
  ChromiumStrategyBridge b = bridge();
  EXPECT_EQ(b.provider, std::optional<std::string>("playtech"));
  const ChromiumStrategyBridgeResult r =
      b.execute_recommendation(rec({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", 5.0}}));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(std::get<ChromiumBetPlan>(r.plan).dry_run);
  EXPECT_EQ(ChromiumStrategyBridge::unsupported_real_strategies(std::vector<std::string>{"Divu", "OUTRA"}),
            (std::set<std::string>{"outra"}));
  EXPECT_TRUE(ChromiumStrategyBridge::unsupported_real_strategies(std::nullopt).empty());
  // A key with a blank is not trimmed: outside the table, one target, stake from "bet_size".
  EXPECT_EQ(ChromiumStrategyBridge::_target_count_for_recommendation(" divu", V()), 1);
}

TEST(StrategyBridgeIds, CanonicalAttemptIdAndState) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(_canonical_bridge_attempt_id(id), id);
  for (const std::string& bad :
       {std::string("0F8fad5b-d9cb-469f-a165-70867728950e"), std::string("0f8fad5b-d9cb-369f-a165-70867728950e"),
        std::string("0f8fad5b-d9cb-469f-c165-70867728950e"), "{" + id + "}", " " + id})
    EXPECT_EQ(_canonical_bridge_attempt_id(bad), "");
  EXPECT_EQ(_canonical_bridge_attempt_state("settled"), "settled");
  for (const char* bad : {"Settled", "armed", ""}) EXPECT_EQ(_canonical_bridge_attempt_state(bad), "");
}

TEST_F(StrategyBridgeTest, ObservationsRouteToTheJournal) {
  ChromiumStrategyBridge b = bridge();
  for (const V& bad : {V::list({}), V("balance_before"), V(), rec({}), rec({{"type", 1}}), rec({{"type", "Settle"}})})
    EXPECT_EQ(b.record_real_observation("a", bad).reason_code, "observation_type_invalid");
  // A real attempt, then its evidence in order.
  ASSERT_TRUE(arm_for().ok);
  const Compiled c = compile(red());
  ChromiumBetExecutor executor = real_executor();
  page->proof = table::FooterProof{providers::Provider::playtech, Decimal(95), Decimal(5), "p", "f"};
  const ChromiumBetPlan done = executor.execute_strategy_plan(c.plan, V(false), c.token, c.binding);
  const JournalResult missing = b.record_real_observation(done.attempt_id, rec({{"type", "balance_before"}}));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.reason_code, "journal_unavailable");  // the journal's own refusal
  EXPECT_TRUE(b.record_real_observation(done.attempt_id, rec({{"type", "balance_before"}, {"balance", "100.00"}})).ok);
  EXPECT_EQ(b._journal(), journal());
}

TEST_F(StrategyBridgeTest, NoJournalNoObservationAndNothingCreated) {
  std::filesystem::remove_all(store);
  std::filesystem::create_directories(store);
  ChromiumStrategyBridge b = bridge();
  EXPECT_EQ(b.record_real_observation("a", V::map({{"type", "settle"}})).reason_code, "journal_unavailable");
  EXPECT_FALSE(std::filesystem::exists(store + "/real_bet_journal.sqlite3"));
  make_journal();
  EXPECT_NE(b.record_real_observation("a", V::map({{"type", "settle"}})).reason_code, "journal_unavailable");
}

}  // namespace
}  // namespace kvaro::execution::testing
