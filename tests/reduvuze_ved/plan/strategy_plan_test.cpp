// Money and chip texts, the canonical hash against Python's, the contract of a
// recommendation, locator resolution and compilation.
#include <cmath>
#include <fstream>
#include <limits>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine/recommendation.hpp"
#include "plan_test_support.hpp"
#include "util/bet_path_counters.hpp"

namespace kvaro::plan {
namespace {

using namespace kvaro::plan::testing;
using V = PlanValue;

std::string money_or_code(const PlanValue& value) {
  try {
    return detail::money(value, "label").to_string();
  } catch (const StrategyPlanError& e) {
    return e.what();
  }
}

TEST(PlanMoney, AcceptsExactCentsOfEveryNumberKindAndRefusesTheRest) {
  const std::vector<std::pair<PlanValue, std::string>> cases = {
      {V(5), "5.00"},
      {V(5.0), "5.00"},
      {V(dec("5.000")), "5.00"},
      {V(0.1), "0.10"},  // the float's shortest text, not its binary expansion
      {V(dec("1E+25")), "10000000000000000000000000.00"},
      {V(dec("5E+1")), "50.00"},
      {V(true), "label"},
      {V("5"), "label"},
      {V(0), "label"},
      {V(-5), "label"},
      {V(dec("-0")), "label"},
      {V(dec("5.005")), "label"},
      {V(2.675), "label"},
      {V(std::nan("")), "label"},
      {V(std::numeric_limits<double>::infinity()), "label"},
      {V(dec("1E+26")), "label"},
      {V(dec("sNaN")), "label"},
      {V(), "label"},
      {V::list({V(5)}), "label"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(money_or_code(value), expected) << expected;
}

TEST(PlanChipText, RoundTripsOnlyCanonicalTexts) {
  for (const auto& [value, text] : std::vector<std::pair<const char*, const char*>>{
           {"0.50", "0.5"}, {"1.00", "1"}, {"2.50", "2.5"}, {"100.00", "100"}, {"5000.00", "5000"}}) {
    EXPECT_EQ(detail::chip_text(dec(value)), text);
    ASSERT_TRUE(detail::canonical_chip_value(text).has_value()) << text;
    EXPECT_EQ(detail::canonical_chip_value(text)->to_string(), value);
  }
  EXPECT_EQ(detail::canonical_chip_value("0.1")->to_string(), "0.10");
  EXPECT_EQ(detail::money_text(dec("0.50")), "0.50");
  EXPECT_EQ(detail::money_text(dec("5000.00")), "5000.00");
  for (const std::string text :
       std::vector<std::string>{"0.50", "1.00", "1E+2", "1e2", " 5", "5 ", "01", "+1", "NaN", "Infinity", "0.005", "0",
                                "-1", "", "1_0", "1" + std::string(40, '0')}) {
    EXPECT_FALSE(detail::canonical_chip_value(text).has_value()) << text;
  }
}

TEST(PlanHash, MatchesPythonAndRefusesWhatJsonCannotHold) {
  std::ifstream in(std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/plan/plan_contract_golden.json");
  const nlohmann::json golden = nlohmann::json::parse(in);
  const std::vector<std::string> streets(ORIGINAL_SEMANTIC_TARGETS.begin(), ORIGINAL_SEMANTIC_TARGETS.end());
  EXPECT_EQ(detail::plan_hash(
                detail::contract_payload(StrategyKey::original, 0, dec("5.00"), dec("25.00"), streets, {{"5", 1}})),
            golden[0]["sha256"].get<std::string>());
  EXPECT_EQ(golden[0]["sha256"].get<std::string>(), "6422d426ace51322af81ee7c14ece61fda787dc0a3cfc1729ff409698f039e24");
  EXPECT_EQ(detail::plan_hash(detail::contract_payload(StrategyKey::ardelo, std::nullopt, dec("12.00"), dec("24.00"),
                                                       {"dozen.3", "dozen.1"}, {{"5", 2}, {"1", 2}})),
            golden[1]["sha256"].get<std::string>());
  StrategyExecutionPlan plan;
  plan.capability_map_sha256 = std::string(64, 'a');
  plan.contract_sha256 = std::string(64, 'b');
  plan.physical_chip_locators = {"chip:5_A-z.0"};
  plan.physical_locator_sequence = {"chip:5_A-z.0", "spot.red"};
  plan.physical_target_locators = {"spot.red"};
  plan.signal_id = "compiled:" + std::string(32, 'c');
  EXPECT_EQ(detail::plan_hash(detail::plan_payload(plan)), golden[2]["sha256"].get<std::string>());

  for (const PlanValue& bad :
       {V::map({{"a", V(dec("5.00"))}}), V::list({V(PlanValue::Set{{V(1)}})}), V::map({{"a", V(std::nan(""))}})}) {
    try {
      detail::plan_hash(bad);
      ADD_FAILURE() << "hashed";
    } catch (const StrategyPlanError& e) {
      EXPECT_STREQ(e.what(), "invalid_plan_contract");
    }
  }
  PlanValue deep = V(1);
  for (int i = 0; i < 1100; ++i) deep = V::list({deep});
  EXPECT_THROW(detail::plan_hash(deep), StrategyPlanError);
}

// The contract of one recommendation, written as "level|amount|total|targets"
// ("-" for no level), or the refusal code.
std::string contract_text(const PlanValue& rec) {
  try {
    const auto* strategy = rec.find("strategy")->as<std::string>();
    auto [level, amount, total, targets] =
        *strategy == "original" ? detail::original_contract(rec) : detail::generic_contract(rec, *strategy);
    std::string out = (level ? std::to_string(*level) : "-") + "|" + amount.to_string() + "|" + total.to_string();
    for (const std::string& t : targets) out += "|" + t;
    return out;
  } catch (const StrategyPlanError& e) {
    return e.what();
  }
}

TEST(PlanContract, ReadsEveryStrategyStrictlyInOrder) {
  const V divu = V::map({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", 5}});
  const V ardelo =
      V::map({{"strategy", "ardelo"}, {"dozens", V::list({1, 3})}, {"bet_per_dozen", 5}, {"bet_size", 10}});
  const V rerive =
      V::map({{"strategy", "rerive"}, {"columns", V::list({2})}, {"bet_per_column", 2.5}, {"bet_size", 2.5}});
  const V original = V::map({{"strategy", "original"}, {"level", 1}, {"per_line", 30}, {"bet_size", 150}});
  const std::vector<std::string> streets(ORIGINAL_STREETS.begin(), ORIGINAL_STREETS.end());
  PlanValue::List reversed;
  for (auto it = streets.rbegin(); it != streets.rend(); ++it) reversed.emplace_back(*it);
  const std::vector<std::pair<PlanValue, std::string>> cases = {
      {divu, "-|5.00|5.00|color.red"},
      {divu.with("target_color", "Red"), "invalid_target"},
      {divu.with("target_color", "green"), "invalid_target"},
      {divu.with("target_color", V()), "invalid_target"},
      {divu.with("target_color", V::list({"red"})), "invalid_target"},
      {V::map({{"strategy", "rirudi"}, {"target_block", "low"}, {"bet_size", 1}}), "-|1.00|1.00|range.low"},
      {V::map({{"strategy", "reraza"}, {"target_parity", "odd"}, {"bet_size", 1}}), "-|1.00|1.00|parity.odd"},
      {ardelo, "-|5.00|10.00|dozen.1|dozen.3"},
      {ardelo.with("dozens", V::list({3, 1})), "-|5.00|10.00|dozen.3|dozen.1"},
      {ardelo.with("bet_size", 5), "inconsistent_bet_size"},
      {ardelo.with("bet_size", dec("10.001")), "invalid_bet_size"},
      {ardelo.with("dozens", V::list({})), "invalid_targets"},
      {ardelo.with("dozens", V::list({1, 2, 3})), "invalid_targets"},
      {ardelo.with("dozens", V::list({1, 1})), "duplicate_targets"},
      {ardelo.with("dozens", V::list({4, 4})), "invalid_targets"},
      {ardelo.with("dozens", V::list({true})), "invalid_targets"},
      {ardelo.with("dozens", V::list({1.0})), "invalid_targets"},
      {ardelo.with("dozens", V::list({"1"})), "invalid_targets"},
      {ardelo.with("dozens", V(PlanValue::Set{{V(1), V(2)}})), "invalid_targets"},
      {ardelo.with("bet_size", 5).with("level", 7), "inconsistent_bet_size"},
      {ardelo.with("level", V()), "-|5.00|10.00|dozen.1|dozen.3"},
      {ardelo.with("level", 2), "2|5.00|10.00|dozen.1|dozen.3"},
      {ardelo.with("level", true), "invalid_strategy_level"},
      {ardelo.with("level", 1.0), "invalid_strategy_level"},
      {ardelo.with("level", -1), "invalid_strategy_level"},
      {rerive, "-|2.50|2.50|column.2"},
      {rerive.without("bet_per_column").without("bet_size"), "invalid_bet_per_column"},
      {rerive.with("columns", V::list({0})).without("bet_per_column"), "invalid_targets"},
      {original, "1|30.00|150.00|street.4-9|street.10-15|street.16-21|street.22-27|street.28-33"},
      {original.with("streets", V(reversed)), "invalid_original_targets"},
      {original.with("streets", V::list({"4-9", "10-15", "16-21", "22-27"})), "invalid_original_targets"},
      {original.with("streets", V()), "invalid_original_targets"},
      {original.without("level"), "invalid_original_level"},
      {original.with("level", "0"), "invalid_original_level"},
      {original.with("level", false), "invalid_original_level"},
      {original.with("level", 3), "invalid_original_level"},
      {original.with("per_line", 5), "inconsistent_original_per_line"},
      {original.with("bet_size", 25), "inconsistent_original_total"},
      {original.with("per_line", "30"), "invalid_original_per_line"},
  };
  for (const auto& [rec, expected] : cases) EXPECT_EQ(contract_text(rec), expected) << expected;
}

TEST(PlanResolution, LooksUpTargetsBeforeChipsAndLaysOutTheClicks) {
  const auto map = table_map({"1", "5"}, {"dozen.1", "dozen.3", "color.red"});
  const auto resolved = [&](std::vector<std::string> targets, std::vector<ChipCount> chips) {
    try {
      const auto out = detail::resolve_physical(map, targets, chips);
      std::string text;
      for (const auto& l : out.sequence) text += l + " ";
      return text;
    } catch (const StrategyPlanError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(resolved({"dozen.1", "dozen.3"}, {{"5", 2}, {"1", 2}}),
            "chip.5 spot.dozen.1 spot.dozen.1 spot.dozen.3 spot.dozen.3 chip.1 spot.dozen.1 spot.dozen.1 "
            "spot.dozen.3 spot.dozen.3 ");
  EXPECT_EQ(resolved({"dozen.2"}, {{"2.5", 1}}), "missing_target_capability:dozen.2");
  EXPECT_EQ(resolved({"DOZEN.1"}, {{"5", 1}}), "missing_target_capability:DOZEN.1");
  EXPECT_EQ(resolved({"dozen.1"}, {{"5", 1}, {"2.5", 1}}), "missing_chip_capability:2.5");

  StrategyExecutionPlan plan;
  plan.physical_target_locators = {"T1", "T2"};
  plan.physical_locator_sequence = {"K", "T2", "T1", "K", "T2", "T1"};
  EXPECT_EQ(repeated_target_locators(plan), (std::vector<std::string>{"T1", "T2"}));
  plan.physical_locator_sequence = {"K", "T1", "T2", "K2"};
  EXPECT_TRUE(repeated_target_locators(plan).empty());
  // Two targets on one locator are clicked twice; a chip locator never counts.
  plan.physical_target_locators = {"T", "T"};
  plan.physical_locator_sequence = {"K", "T", "T", "K"};
  EXPECT_EQ(repeated_target_locators(plan), (std::vector<std::string>{"T"}));
}

TEST(PlanCompile, RefusesInOrder) {
  const auto map = table_map(usual_chips());
  const auto no_dozen3 = table_map(usual_chips(), {"dozen.1"});
  const V divu = V::map({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", 5}});
  const std::vector<std::tuple<PlanValue, const SemanticCapabilityMap*, std::string>> cases = {
      {V::list({divu}), &map, "invalid_recommendation"},
      {V("divu"), &map, "invalid_recommendation"},
      {divu.without("strategy"), &map, "unsupported_strategy"},
      {divu.with("strategy", "Divu"), &map, "unsupported_strategy"},
      {divu.with("strategy", " divu"), &map, "unsupported_strategy"},
      {divu.with("strategy", 1), &map, "unsupported_strategy"},
      {divu.with("strategy", "Divu").with("bet_size", "x"), &map, "unsupported_strategy"},
      {divu.with("bet_size", dec("0.30")), &map, "missing_chip_capability"},
      // The chips are refused before the identifier is read.
      {divu.with("bet_size", dec("1.75")).with("signal_id", ""), &map, "missing_chip_capability"},
      {V::map({{"strategy", "ardelo"}, {"dozens", V::list({1, 3})}, {"bet_per_dozen", 5}, {"bet_size", 10}}),
       &no_dozen3, "missing_target_capability:dozen.3"},
      {divu.with("signal_id", ""), &map, "invalid_signal_id"},
      {divu.with("signal_id", std::string(121, 'a')), &map, "invalid_signal_id"},
      {divu.with("signal_id", "a b"), &map, "invalid_signal_id"},
      {divu.with("signal_id", "a/b"), &map, "invalid_signal_id"},
      {divu.with("signal_id", 5), &map, "invalid_signal_id"},
      {divu.with("signal_id", std::string(120, 'a')), &map, "ok"},
      {divu.with("signal_id", "readiness:ardelo:1-2_x.y"), &map, "ok"},
  };
  for (const auto& [rec, m, expected] : cases) EXPECT_EQ(compile_code(rec, *m), expected) << expected;
  EXPECT_THROW(StrategyPlanCompiler(nullptr), StrategyPlanError);
}

TEST(PlanCompile, IsDeterministicAndBindsTheSignalOnlyToThePlanHash) {
  const auto map = table_map(usual_chips());
  const V rec =
      V::map({{"strategy", "ardelo"}, {"dozens", V::list({3, 1})}, {"bet_per_dozen", 12}, {"bet_size", 24.0}});
  const StrategyExecutionPlan a = compile_strategy_plan(rec, map);
  const StrategyExecutionPlan b = StrategyPlanCompiler(std::make_shared<SemanticCapabilityMap>(map)).compile(rec);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.signal_id, "compiled:" + a.contract_sha256.substr(0, 32));
  EXPECT_EQ(a.capability_map_sha256, map.map_sha256());
  EXPECT_EQ(a.chip_sequence, (std::vector<ChipCount>{{"5", 2}, {"1", 2}}));
  EXPECT_EQ(a.physical_locator_sequence,
            (std::vector<std::string>{"chip.5", "spot.dozen.3", "spot.dozen.3", "spot.dozen.1", "spot.dozen.1",
                                      "chip.1", "spot.dozen.3", "spot.dozen.3", "spot.dozen.1", "spot.dozen.1"}));
  EXPECT_EQ(a.total_amount.to_string(), "24.00");
  EXPECT_EQ(compile_strategy_plan(rec.with("signal_id", V()), map), a);

  const StrategyExecutionPlan other = compile_strategy_plan(rec.with("signal_id", "sig-2"), map);
  EXPECT_EQ(other.contract_sha256, a.contract_sha256);
  EXPECT_NE(other.plan_sha256, a.plan_sha256);
  // Another observation of the same table: same meaning, another plan.
  const StrategyExecutionPlan later = compile_strategy_plan(rec, table_map(usual_chips(), all_target_keys(), 2));
  EXPECT_EQ(later.contract_sha256, a.contract_sha256);
  EXPECT_NE(later.plan_sha256, a.plan_sha256);
  EXPECT_TRUE(verify_strategy_execution_plan(a));
}

TEST(PlanCompile, TakesTheEnginesRecommendationThroughItsMapForm) {
  Recommendation rec;
  rec.action = RecommendationAction::BET;
  rec.strategy = StrategyKey::ardelo;
  rec.bet_size = 10.0;
  rec.per_target = 5.0;
  rec.sections = {1, 3, 0};
  rec.section_count = 2;
  rec.level = 1;
  rec.signal_id = "sig-7";
  const StrategyExecutionPlan plan = compile_strategy_plan(from_recommendation(rec), table_map(usual_chips()));
  EXPECT_EQ(plan.semantic_targets, (std::vector<std::string>{"dozen.1", "dozen.3"}));
  EXPECT_EQ(plan.signal_id, "sig-7");
  EXPECT_EQ(plan.level, 1);
}

// The record's fields give the compiler the map from_json makes of its map
// form, keys in the same order, the amounts already exact Decimals: the same
// plan (or the same refusal), and no JSON is written on the way.
TEST(PlanCompile, TheRecordsFieldsGiveTheMapOfItsMapForm) {
  const auto bet = [](StrategyKey strategy, double size, double per_target) {
    Recommendation r;
    r.action = RecommendationAction::BET;
    r.strategy = strategy;
    r.bet_size = size;
    r.per_target = per_target;
    r.numbers = NumberSet{1, 3, 5};
    r.coverage = 18;
    r.consecutive_count = 4;
    r.level = 2;
    r.signal_id = "sig-9";
    return r;
  };
  Recommendation divu = bet(StrategyKey::divu, 2.5, 2.5);
  divu.target_chance = "black";
  divu.hot_chance = "red";
  Recommendation reraza = bet(StrategyKey::reraza, 5.0, 5.0);
  reraza.target_chance = "odd";
  reraza.is_recovery = true;
  Recommendation ardelo = bet(StrategyKey::ardelo, 10.0, 5.0);
  ardelo.sections = {1, 3, 0};
  ardelo.section_count = 2;
  ardelo.hot_section = 2;
  Recommendation rerive = bet(StrategyKey::rerive, 0.1, 0.05);
  rerive.sections = {2, 0, 0};
  rerive.section_count = 1;
  Recommendation original = bet(StrategyKey::original, 25.0, 5.0);
  original.is_recovery = true;
  Recommendation unsigned_bet = bet(StrategyKey::rirudi, 5.0, 5.0);
  unsigned_bet.signal_id = "";
  Recommendation skip = precondition_skip(RefusalCode::balance_unknown);
  skip.reserve = "5.00";
  skip.plan_total = "10.00";
  for (const Recommendation& rec :
       {divu, reraza, ardelo, rerive, original, unsigned_bet, skip, engine_stop("STOP_LOSS"), Recommendation{}}) {
    SCOPED_TRACE(rec.to_json().dump());
    const PlanValue from_map = from_json(rec.to_json());
    const std::uint64_t written = bet_path::counters().to_json.load();
    const PlanValue typed = from_recommendation(rec);
    EXPECT_EQ(bet_path::counters().to_json.load(), written);
    EXPECT_EQ(typed, with_exact_floats(from_map));
    const auto compiled = [](const PlanValue& input) -> std::variant<StrategyExecutionPlan, std::string> {
      try {
        return compile_strategy_plan(input, table_map(usual_chips()));
      } catch (const StrategyPlanError& refused) {
        return std::string(refused.what());
      }
    };
    EXPECT_EQ(compiled(typed), compiled(from_map));
  }
}

TEST(PlanSupport, LowerCasesWithoutTrimming) {
  EXPECT_TRUE(unsupported_strategies({"divu", "Ardelo", "ORIGINAL"}).empty());
  EXPECT_EQ(unsupported_strategies({"divu", "Roleta"}), (std::set<std::string>{"roleta"}));
  EXPECT_EQ(unsupported_strategies({" divu"}), (std::set<std::string>{" divu"}));
  EXPECT_EQ(unsupported_strategies({"DİVU"}), (std::set<std::string>{"di̇vu"}));
  EXPECT_TRUE(unsupported_strategies({}).empty());
}

}  // namespace
}  // namespace kvaro::plan
