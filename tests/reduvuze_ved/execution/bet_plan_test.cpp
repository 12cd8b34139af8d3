// The bet executor's pure rules: click expansion, canonical money, the plan
// hash, the target contract, the chips and locators of the recommendation
// road, the provider click-map proof and the locator namespaces.
#include <gtest/gtest.h>

#include "bet_executor_fixture.hpp"
#include "util/digest.hpp"

namespace kvaro::execution::testing {
namespace {

using plan::PlanValue;
using V = PlanValue;

template <class F>
std::string message_of(F&& body) {
  try {
    body();
  } catch (const ChromiumBetError& e) {
    return e.what();
  }
  return "ok";
}

TEST(BetExpandedClicks, RulesAndExpansion) {
  const std::string invalid = "Execucao real bloqueada: plano invalido.";
  EXPECT_EQ(message_of([] { _expanded_clicks({}); }), "Execucao real bloqueada: plano sem cliques.");
  const std::vector<BetClick> bad = {
      {"Chip", "a", "", 1},   {"chip", "", "", 1},    {"chip", std::string(241, 'a'), "", 1},
      {"chip", "a b", "", 1}, {"chip", "a/b", "", 1}, {"chip", "\xc3\xa9", "", 1},
      {"target", "a", "", 0}, {"target", "a", "", -1}};
  for (const BetClick& click : bad)
    EXPECT_EQ(message_of([&] { _expanded_clicks({click}); }), invalid) << to_string(click);
  // A valid step after an invalid one is never reached.
  EXPECT_EQ(message_of([] { _expanded_clicks({{"x", "a", "", 1}, {"chip", "a", "", 1}}); }), invalid);
  EXPECT_EQ(_expanded_clicks({{"chip", std::string(240, 'a'), "", 1}}).size(), 1u);
  const auto expanded = _expanded_clicks({{"chip", "c", "L1", 1}, {"target", "t", "L2", 2}});
  EXPECT_EQ(expanded,
            (std::vector<BetClick>{{"chip", "c", "L1", 1}, {"target", "t", "L2", 1}, {"target", "t", "L2", 1}}));
}

TEST(BetCanonicalMoney, ExactToTheCentNeverRounded) {
  const auto d = [](const char* t) { return V(Decimal::from_text(t)); };
  const std::vector<std::pair<V, std::string>> accepted = {
      {V(5), "5.00"},
      {V(2.5), "2.50"},
      {d("0.01"), "0.01"},
      {V(0.1), "0.10"},
      {d("1E+2"), "100.00"},
      {d("5.000"), "5.00"},
      {V(1e16), "10000000000000000.00"},
      {d("99999999999999999999999999.99"), "99999999999999999999999999.99"}};
  for (const auto& [value, text] : accepted) EXPECT_EQ(_canonical_money(value), text);
  const std::vector<V> refused = {V(0.1 + 0.2), V(5.005), V(0.005), V(0), V(-0.0),    V(-1),    V(std::nan("")),
                                  V(INFINITY),  V(true),  V("5"),   V(),  d("1E+26"), V(1e-05), d("sNaN")};
  for (const V& value : refused) EXPECT_EQ(message_of([&] { _canonical_money(value); }), "Valor de aposta invalido.");
  EXPECT_EQ(message_of([] { _canonical_money(V(0), "outra"); }), "outra");
}

TEST(BetPlanHash, WorkedExample) {
  auto page = std::make_shared<ScriptedPage>(plan::testing::idle_controller());
  ChromiumBetExecutor executor(page);
  const std::vector<BetClick> clicks = {{"chip", "chipsPanel.chip500", "Selecionar ficha R$5", 1},
                                        {"target", "betPlace.spots50x50-red", "Clicar alvo", 1}};
  const std::string payload =
      "{\"amount_per_target\":\"5.00\",\"click_sequence\":[[\"chip\",\"chipsPanel.chip500\"],[\"target\",\"betPlace."
      "spots50x50-red\"]],\"provider\":\"playtech\",\"strategy\":\"divu\",\"table_id\":\"single\",\"target_contract\":"
      "{\"target\":\"red\"},\"total_amount\":\"5.00\"}";
  const std::string hash = executor._canonical_plan_sha256("divu", "{\"target\":\"red\"}", "5.00", "5.00", clicks);
  EXPECT_EQ(hash, sha256_hex(payload));
  EXPECT_EQ(hash, "a5a622ff4c3400140eb81ed9b962cbf4c50278a83deb1e90722780735f68f9e9");
  std::vector<BetClick> relabelled = clicks;
  relabelled[0].label = "x";
  EXPECT_EQ(executor._canonical_plan_sha256("divu", "{\"target\":\"red\"}", "5.00", "5.00", relabelled), hash);
  const std::vector<BetClick> swapped = {clicks[1], clicks[0]};
  EXPECT_NE(executor._canonical_plan_sha256("divu", "{\"target\":\"red\"}", "5.00", "5.00", swapped), hash);
}

TEST(BetTargetContract, CanonicalFormsAndRefusals) {
  EXPECT_EQ(_canonical_strategy_for_target(V("DIVU ")), "divu");
  for (const V& s : {V("Dozens"), V(""), V()})
    EXPECT_EQ(message_of([&] { _canonical_strategy_for_target(s); }), "Plano de aposta Chromium invalido.");
  EXPECT_EQ(_canonical_target_contract(V("divu"), V("Red")), "{\"target\":\"Red\"}");
  EXPECT_EQ(_canonical_target_contract(V("ardelo"), V::list({3, 1})), "{\"target\":[1,3]}");
  EXPECT_EQ(_canonical_target_contract(V("original"), V()),
            "{\"target\":[\"10-15\",\"16-21\",\"22-27\",\"28-33\",\"4-9\"]}");
  EXPECT_EQ(_canonical_target_contract(V("original"), V::list({"22-27", "4-9"})), "{\"target\":[\"22-27\",\"4-9\"]}");
  const std::vector<std::tuple<V, V, std::string>> refused = {
      {V("divu"), V(1), "Alvo de aposta Chromium invalido."},
      {V("divu"), V::list({"red"}), "Alvo de aposta Chromium invalido."},
      {V("rerive"), V::list({1, 1}), "Alvos de aposta Chromium duplicados."},
      {V("rerive"), V::list({}), "Alvos de aposta Chromium invalidos."},
      {V("rerive"), V(), "Alvos de aposta Chromium invalidos."},
      {V("rerive"), V::list({1, true}), "Alvos de aposta Chromium invalidos."},
      {V("rerive"), V::list({1.0}), "Alvos de aposta Chromium invalidos."},
      {V("rerive"), V("1"), "Alvos de aposta Chromium invalidos."},
      {V("original"), V::list({"4-9", "4-9"}), "Alvos de aposta Chromium duplicados."},
      {V("original"), V::list({4, 9}), "Alvos de aposta Chromium invalidos."},
  };
  for (const auto& [strategy, target, message] : refused)
    EXPECT_EQ(message_of([&, &strategy = strategy, &target = target] { _canonical_target_contract(strategy, target); }),
              message);
}

// A stored contract passes only in the exact text the contract writer gives its
// target: spacing, member order, escapes, element order and number spelling count.
TEST(BetTargetContract, AStoredContractPassesOnlyInItsCanonicalText) {
  const std::string invalid = "Contrato de alvo Chromium invalido.";
  const std::string not_canonical = "Contrato de alvo Chromium nao canonico.";
  const std::vector<std::pair<V, std::string>> accepted = {
      {V("divu"), "{\"target\":\"red\"}"},
      {V("Divu"), "{\"target\":\"red\"}"},  // only the target is compared
      {V(" RERAZA"), "{\"target\":\"odd\"}"},
      {V("divu"), "{\"target\":\"\\u00e9\"}"},
      {V("ardelo"), "{\"target\":[1,3]}"},
      {V("rerive"), "{\"target\":[2]}"},
      {V("original"), "{\"target\":[\"10-15\",\"16-21\",\"22-27\",\"28-33\",\"4-9\"]}"},
  };
  for (const auto& [strategy, contract] : accepted)
    EXPECT_EQ(_validated_target_contract(strategy, V(contract)), contract);

  const std::vector<std::tuple<V, V, std::string>> refused = {
      // Well formed, but spelled otherwise than the canonical text.
      {V("divu"), V("{\"target\": \"red\"}"), not_canonical},
      {V("divu"), V(" {\"target\":\"red\"}"), not_canonical},
      {V("divu"), V("{\"target\":\"red\"}\n"), not_canonical},
      {V("divu"), V("{\"target\":\"r\\u0065d\"}"), not_canonical},
      {V("divu"), V("{\"target\":\"\xc3\xa9\"}"), not_canonical},
      {V("ardelo"), V("{\"target\":[3,1]}"), not_canonical},
      {V("ardelo"), V("{\"target\":[1, 3]}"), not_canonical},
      {V("rerive"), V("{\"target\":[-0]}"), not_canonical},
      {V("rerive"), V("{\"target\":[1],\"target\":[2]}"), not_canonical},
      {V("original"), V("{\"target\":[\"4-9\",\"22-27\"]}"), not_canonical},
      // Not a contract at all: another kind, bad JSON, another shape, other members.
      {V("divu"), V(5), invalid},
      {V("divu"), V(), invalid},
      {V("divu"), V::list({"{\"target\":\"red\"}"}), invalid},
      {V("divu"), V(""), invalid},
      {V("divu"), V("{\"target\":NaN}"), invalid},
      {V("divu"), V("{\"target\":Infinity}"), invalid},
      {V("divu"), V("{\"target\":\"red\"} x"), invalid},
      {V("divu"), V("[\"red\"]"), invalid},
      {V("divu"), V("\"red\""), invalid},
      {V("divu"), V("{}"), invalid},
      {V("divu"), V("{\"alvo\":\"red\"}"), invalid},
      {V("divu"), V("{\"target\":\"red\",\"extra\":1}"), invalid},
      {V("divu"), V(std::string(2000, '[') + std::string(2000, ']')), invalid},
      // Well formed, but the target is refused by the contract writer itself.
      {V("divu"), V("{\"target\":1}"), "Alvo de aposta Chromium invalido."},
      {V("ardelo"), V("{\"target\":[1.0]}"), "Alvos de aposta Chromium invalidos."},
      {V("ardelo"), V("{\"target\":[true]}"), "Alvos de aposta Chromium invalidos."},
      {V("rerive"), V("{\"target\":[1,1]}"), "Alvos de aposta Chromium duplicados."},
      {V("original"), V("{\"target\":null}"), not_canonical},  // nothing means the default streets
      {V("dozens"), V("{\"target\":[1]}"), "Plano de aposta Chromium invalido."},
  };
  for (const auto& [strategy, contract, message] : refused) {
    SCOPED_TRACE(contract.as<std::string>() ? contract.as<std::string>()->substr(0, 40) : std::string("(not a text)"));
    EXPECT_EQ(
        message_of([&, &strategy = strategy, &contract = contract] { _validated_target_contract(strategy, contract); }),
        message);
  }
}

TEST(BetChipSequences, GreedyNeverBelowTheAmount) {
  using Seq = std::vector<ChipStep>;
  EXPECT_EQ(chip_sequence_for_amount(V(100)), (Seq{{"100", 1}}));
  EXPECT_EQ(chip_sequence_for_amount(V(12)), (Seq{{"10", 1}, {"5", 1}}));
  EXPECT_EQ(chip_sequence_for_amount(V(7)), (Seq{{"5", 2}}));
  EXPECT_EQ(chip_sequence_for_amount(V(185)), (Seq{{"100", 1}, {"50", 1}, {"25", 1}, {"10", 1}}));
  EXPECT_EQ(chip_sequence_for_amount(V(180)), (Seq{{"100", 1}, {"50", 1}, {"25", 1}, {"5", 1}}));
  for (int a : {3, 0, -5}) EXPECT_TRUE(chip_sequence_for_amount(V(a)).empty());
  std::vector<V> evolution;
  for (const std::string& c : evolution_chip_denominations()) evolution.emplace_back(c);
  EXPECT_EQ(chip_sequence_for_amount(V(180), evolution), (Seq{{"125", 1}, {"25", 2}, {"5", 1}}));
  EXPECT_EQ(chip_sequence_for_amount(V(3.3), evolution), (Seq{{"2.5", 1}, {"1", 1}}));
  EXPECT_TRUE(chip_sequence_for_amount(V(0.5), evolution).empty());
  EXPECT_EQ(chip_sequence_for_amount(V(0.625), std::vector<V>{V("0.01")}), (Seq{{"0.01", 62}}));
  EXPECT_EQ(chip_sequence_for_amount(V(0.375), std::vector<V>{V("0.01")}), (Seq{{"0.01", 38}}));
  EXPECT_EQ(chip_sequence_for_amount(V(7), std::vector<V>{V("5"), V("5.0")}), (Seq{{"5", 1}, {"5.0", 1}}));
  EXPECT_EQ(chip_sequence_for_amount(V(25), std::vector<V>{V("abc"), V(), V("0"), V("-5"), V("0.001"), V("10")}),
            (Seq{{"10", 3}}));
  EXPECT_TRUE(chip_sequence_for_amount(V(25), std::vector<V>{}).empty());
  EXPECT_EQ(chip_sequence_for_amount(V(5), std::vector<V>{V(2.5)}), (Seq{{"2.5", 2}}));
  EXPECT_THROW(chip_sequence_for_amount(V(INFINITY)), std::overflow_error);
  EXPECT_THROW(chip_sequence_for_amount(V("cinco")), std::invalid_argument);
  EXPECT_EQ(single_chip_sequence(V(12)), (Seq{{"5", 2}}));
  EXPECT_EQ(single_chip_sequence(V(1)), (Seq{{"5", 1}}));
  EXPECT_TRUE(single_chip_sequence(V(0)).empty());
}

TEST(BetOriginalLevel, StakeMustBelongToTheLevel) {
  for (const auto& [level, amount] : std::vector<std::pair<V, V>>{{V(), V(30)}, {V(1), V(30.0)}, {V(0), V("5.00")}})
    EXPECT_EQ(message_of([&level = level, &amount = amount] { _validate_original_level(level, amount); }), "ok");
  for (const auto& [level, amount] : std::vector<std::pair<V, V>>{
           {V(1), V(5)}, {V(3), V(5)}, {V(true), V(30)}, {V("1"), V(30)}, {V(0), V(5.001)}, {V(0), V("abc")}})
    EXPECT_EQ(message_of([&level = level, &amount = amount] { _validate_original_level(level, amount); }),
              "Plano Original fora dos niveis 0-2.");
}

TEST(BetStrategyTargets, LocatorsPerProvider) {
  using L = std::vector<std::string>;
  EXPECT_EQ(resolve_strategy_targets(V("DIVU"), V("red")), (L{"betPlace.spots50x50-red"}));
  EXPECT_TRUE(resolve_strategy_targets(V(" divu"), V("red")).empty());
  EXPECT_TRUE(resolve_strategy_targets(V("divu"), V("Red")).empty());
  EXPECT_EQ(resolve_strategy_targets(V("ardelo"), V::list({2, "3", 9})),
            (L{"betPlace.dozen-2nd12", "betPlace.dozen-3rd12"}));
  EXPECT_EQ(resolve_strategy_targets(V("ardelo"), V("12")), (L{"betPlace.dozen-1st12", "betPlace.dozen-2nd12"}));
  EXPECT_TRUE(resolve_strategy_targets(V("rerive"), V::list({})).empty());
  EXPECT_THROW(resolve_strategy_targets(V("rerive"), V::list({"x"})), std::invalid_argument);
  EXPECT_THROW(resolve_strategy_targets(V("divu"), V::list({"red"})), std::invalid_argument);
  const L evolution_streets = {"evolution.bet.4_5_6_7_8_9", "evolution.bet.10_11_12_13_14_15",
                               "evolution.bet.16_17_18_19_20_21", "evolution.bet.22_23_24_25_26_27",
                               "evolution.bet.28_29_30_31_32_33"};
  EXPECT_EQ(resolve_strategy_targets(V("original"), V(), V(2), V("Evolution")), evolution_streets);
  EXPECT_EQ(resolve_strategy_targets(V("original"), V(), V(0), V("Evolution")), evolution_streets);
  EXPECT_EQ(resolve_strategy_targets(V("original"), V::list({"1-6", "x", "31-36"})),
            (L{"betPlace.line-1-2-3-4-5-6", "betPlace.line-31-32-33-34-35-36"}));
  EXPECT_TRUE(resolve_strategy_targets(V("original"), V("4-9")).empty());
  EXPECT_EQ(resolve_strategy_targets(V("divu"), V("red"), V(), V("ezugi")), (L{"evolution.bet.red"}));
  EXPECT_EQ(resolve_strategy_targets(V("divu"), V("red"), V(), V("nenhum")), (L{"betPlace.spots50x50-red"}));
  EXPECT_EQ(_chip_locator_for_provider(std::string("pragmatic"), "5"), _chip_locator_for_provider(std::nullopt, "5"));
  EXPECT_EQ(_chip_locator_for_provider(std::string("Evolution"), "5"), "chipsPanel.chip500");
  EXPECT_EQ(_chip_locator_for_provider(std::string("evolution"), "5"), "evolution.chip.5");
}

TEST(BetProviderGate, ProofAndRefusals) {
  EXPECT_EQ(unsupported_real_bet_provider_reason(std::string(" PLAYTECH ")), "");
  EXPECT_EQ(unsupported_real_bet_provider_reason(std::string("evolution")), "");
  for (const std::optional<std::string>& none :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("qualquer")})
    EXPECT_EQ(unsupported_real_bet_provider_reason(none),
              "Execucao real bloqueada: provedor ativo ausente ou desconhecido.");
  const auto skywind = provider_map("skywind", {"1", "5"});
  const auto pragmatic = provider_map("pragmatic", {"5"});
  const std::string no_pragmatic = "Execucao real bloqueada: Pragmatic ainda sem mapa de clique validado.";
  EXPECT_EQ(unsupported_real_bet_provider_reason(std::string("pragmatic")), no_pragmatic);
  EXPECT_EQ(unsupported_real_bet_provider_reason(std::string("pragmatic"), &skywind), no_pragmatic);
  EXPECT_EQ(unsupported_real_bet_provider_reason(std::string("skywind"), &skywind), "");
  EXPECT_EQ(unsupported_real_bet_provider_reason(std::string("authentic"), &skywind),
            "Execucao real bloqueada: provedor authentic sem mapa de clique autorizado.");
  EXPECT_TRUE(_verified_provider_map("skywind", &skywind));
  EXPECT_FALSE(_verified_provider_map("authentic", &skywind));
  EXPECT_FALSE(_verified_provider_map("skywind", nullptr));
  const auto playtech_skywind_named = provider_map("playtech", {"5"});
  EXPECT_FALSE(_verified_provider_map("skywind", &playtech_skywind_named));
}

TEST(BetLocatorValues, OrderAndTheOriginalCanaryRule) {
  ChromiumBetPlan plan{.strategy = "ardelo", .amount = 5};
  plan.target_locators = {"A", "B"};
  plan.clicks = {{"chip", "C", "", 1}, {"target", "A", "", 1}};
  EXPECT_EQ(_plan_locator_values(plan), (std::vector<std::string>{"A", "B", "C", "A"}));
  EXPECT_FALSE(_evolution_plan_requires_original_canary(plan));
  plan.clicks.push_back({"target", "evolution.bet.16_17_18_19_20_21", "", 1});
  EXPECT_TRUE(_evolution_plan_requires_original_canary(plan));
  ChromiumBetPlan original{.strategy = "ORIGINAL", .amount = 5};
  EXPECT_TRUE(_evolution_plan_requires_original_canary(original));
  original.strategy = "original ";
  EXPECT_FALSE(_evolution_plan_requires_original_canary(original));
  original.clicks = {{"chip", "C", "", 0}};
  EXPECT_EQ(message_of([&] { _evolution_plan_requires_original_canary(original); }),
            "Execucao real Evolution bloqueada: plano invalido.");
  EXPECT_TRUE(_plan_locator_values(ChromiumBetPlan{}).empty());
}

// ---------------------------------------------------------------- the recommendation road

TEST(BetBuildPlan, FromARecommendationDryOnly) {
  auto page = std::make_shared<ScriptedPage>(plan::testing::idle_controller());
  ChromiumBetExecutor executor(page);
  const ChromiumBetPlan red = executor.build_plan(V("divu"), V("red"), V(15));
  EXPECT_EQ(red.clicks,
            (std::vector<BetClick>{{"chip", "chipsPanel.chip1000", "Selecionar ficha R$10", 1},
                                   {"target", "betPlace.spots50x50-red", "Clicar alvo betPlace.spots50x50-red", 1},
                                   {"chip", "chipsPanel.chip500", "Selecionar ficha R$5", 1},
                                   {"target", "betPlace.spots50x50-red", "Clicar alvo betPlace.spots50x50-red", 1}}));
  EXPECT_EQ(red.target_contract, "{\"target\":\"red\"}");
  EXPECT_DOUBLE_EQ(red.amount, 15.0);
  const ChromiumBetPlan dozens = executor.build_plan(V("ardelo"), V::list({3, 1}), V(5));
  EXPECT_EQ(dozens.target_locators, (std::vector<std::string>{"betPlace.dozen-3rd12", "betPlace.dozen-1st12"}));
  EXPECT_EQ(dozens.target_contract, "{\"target\":[1,3]}");
  EXPECT_EQ(executor.build_plan(V("DIVU"), V("red")).strategy, "DIVU");
  EXPECT_EQ(message_of([&] { executor.build_plan(V("original"), V(), V(5), V(1)); }),
            "Plano Original fora dos niveis 0-2.");
  EXPECT_EQ(message_of([&] { executor.build_plan(V("divu"), V("red"), V(3)); }), "Valor de aposta invalido.");
  EXPECT_EQ(message_of([&] { executor.build_plan(V("bogus"), V("red"), V(3)); }), "Plano de aposta Chromium invalido.");
  EXPECT_EQ(message_of([&] {
              executor.build_plan(V("ardelo"), V::list({1, 4}));
            }),
            "Alvos de aposta Chromium invalidos.");
  EXPECT_EQ(message_of([&] { executor.build_plan(V("ardelo"), V::list({4})); }),
            "Nenhum locator resolvido para estrategia 'ardelo'.");
  EXPECT_EQ(message_of([&] { executor.build_plan(V("divu"), V("Red")); }),
            "Nenhum locator resolvido para estrategia 'divu'.");
  const ChromiumBetPlan dry = executor.dry_run(V("divu"), V("red"), V(5));
  EXPECT_TRUE(dry.dry_run);
  EXPECT_EQ(dry.clicks.size(), 2u);
  EXPECT_EQ(page->attempted, 0);
  // Never real: the gates refuse a plan without a compiled plan.
  ChromiumBetPlan built = dry;
  EXPECT_EQ(message_of([&] { executor.execute_plan(built, false, true, 10.0, 10.0); }),
            "Execucao real bloqueada: autorizacao do plano compilado ausente ou invalida; Original exige orquestrador "
            "Original Canary.");
}

}  // namespace
}  // namespace kvaro::execution::testing
