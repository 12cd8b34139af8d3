// The bet executor: records, the dry path, compiled plans, the thirteen gates,
// the preflight answers, the attempt context and the journal-audited path
// with every row of its failure matrix, on a real journal and real leases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bet_executor_fixture.hpp"

namespace kvaro::execution::testing {
namespace {

using plan::PlanValue;

// ---------------------------------------------------------------- records and the dry path

TEST(BetPlanRecord, SummaryTextFormAndEquality) {
  ChromiumBetPlan plan{.strategy = "divu", .amount = 105, .dry_run = false};
  plan.chip_sequence = {{"100", 1}, {"5", 1}};
  plan.target_locators = {"betPlace.spots50x50-red"};
  EXPECT_EQ(plan.summary(),
            "EXECUCAO REAL | divu | R$105.00 | fichas: R$100 x1, R$5 x1 | alvos: betPlace.spots50x50-red");
  ChromiumBetPlan empty{.strategy = "divu", .amount = 5};
  EXPECT_EQ(empty.summary(), "dry-run | divu | R$5.00 | fichas: sem ficha | alvos: sem alvo");

  ChromiumBetPlan other = plan;
  EXPECT_EQ(other, plan);
  other.first_target_click_at = 1.0;  // a hidden field counts for equality ...
  EXPECT_NE(other, plan);
  other = plan;
  other.financial_confirmation = table::FooterProof{providers::Provider::playtech, Decimal(1), Decimal(2), "p", "f"};
  EXPECT_NE(other, plan);
  const std::string text = to_string(other);  // ... but never shows in the text form
  EXPECT_EQ(text.find("financial"), std::string::npos);
  EXPECT_NE(text.find("execution_state=''"), std::string::npos);
  EXPECT_NE(text.find("amount=105.0, dry_run=False, chip_sequence=[('100', 1), ('5', 1)]"), std::string::npos);
}

TEST(BetExecutorConstruction, ProviderChipsAndDefaults) {
  auto page = std::make_shared<ScriptedPage>(plan::testing::idle_controller());
  ChromiumBetExecutor defaults(page);
  EXPECT_EQ(defaults.provider(), std::optional<std::string>("playtech"));
  EXPECT_EQ(defaults.denominations(), (std::vector<std::string>{"100", "50", "25", "10", "5"}));
  EXPECT_EQ(defaults.base_chip(), "5");
  EXPECT_DOUBLE_EQ(defaults.click_delay(), 0.035);
  EXPECT_EQ(defaults.table_id(), "single");
  EXPECT_EQ(defaults.admission_guard()(), nullptr);  // a guard that does nothing

  ChromiumBetExecutor evolution(page, {.base_chip = "", .provider = std::optional<std::string>("Evolution")});
  EXPECT_EQ(evolution.provider(), std::optional<std::string>("evolution"));
  EXPECT_EQ(evolution.denominations(), (std::vector<std::string>{"125", "25", "10", "5", "2.5", "1"}));
  EXPECT_EQ(evolution.base_chip(), "5");

  BetExecutorOptions none;
  none.provider = std::optional<std::string>();  // given as none: stays none
  ChromiumBetExecutor without(page, none);
  EXPECT_EQ(without.provider(), std::nullopt);
  EXPECT_EQ(without.denominations().front(), "100");

  std::vector<std::string> chips = {"7"};
  ChromiumBetExecutor own(page, {.denominations = chips});
  chips[0] = "9";
  EXPECT_EQ(own.denominations(), (std::vector<std::string>{"7"}));
}

TEST_F(BetExecutorTest, DryPathTouchesNothingAndTheArgumentWins) {
  const Compiled c = compile(red());
  ChromiumBetExecutor executor = real_executor();
  const auto log = bet_log();

  // Called with the plan alone: a dry run, nothing needed.
  ChromiumBetPlan dry = executor.execute_strategy_plan(c.plan);
  EXPECT_TRUE(dry.dry_run);
  ChromiumBetPlan real_record = dry;
  real_record.dry_run = false;
  EXPECT_TRUE(executor.execute_plan(real_record, true).dry_run);  // the argument wins over the plan's flag
  EXPECT_EQ(page->preflights + page->revalidations + page->attempted, 0);
  EXPECT_TRUE(log->lines.empty());
  EXPECT_EQ(plan::detail::TEST_open_executions(), 0u);

  // The other direction: a plan built as a dry run goes down the real path.
  ChromiumBetPlan built_dry = dry;
  const ChromiumBetError e = refusal([&] { executor.execute_plan(built_dry, false, false); });
  EXPECT_STREQ(e.what(), "Execucao real bloqueada: apostas reais Chromium desabilitadas.");
}

TEST_F(BetExecutorTest, CompiledPlanTranslationAndItsTwoRefusals) {
  use_map(provider_map("playtech", {"2.5", "5"}));
  const Compiled c = compile(dozens(5.0, {3, 1}));
  ChromiumBetExecutor executor = real_executor();
  const ChromiumBetPlan record = executor.execute_strategy_plan(c.plan);
  EXPECT_EQ(record.target_contract, "{\"target\":[\"dozen.3\",\"dozen.1\"]}");
  ASSERT_EQ(record.clicks.size(), 3u);
  EXPECT_EQ(record.clicks[0], (BetClick{"chip", "chipsPanel.chip500", "Selecionar ficha R$5", 1}));
  EXPECT_EQ(record.clicks[1], (BetClick{"target", "betPlace.dozen-3rd12", "Clicar alvo betPlace.dozen-3rd12", 1}));
  EXPECT_DOUBLE_EQ(record.amount, 5.0);

  const Compiled two_and_half = compile(dozens(5.0, {1, 2}));
  auto doubled = std::make_shared<plan::StrategyExecutionPlan>(*two_and_half.plan);
  EXPECT_EQ(refusal([&] { executor.execute_strategy_plan(c.plan, PlanValue(0)); }).what(),
            std::string("Plano compilado bloqueado: modo invalido."));
  EXPECT_EQ(refusal([&] { executor.execute_strategy_plan(c.plan, PlanValue()); }).what(),
            std::string("Plano compilado bloqueado: modo invalido."));
  doubled->plan_sha256 = std::string(64, '0');
  EXPECT_EQ(refusal([&] { executor.execute_strategy_plan(doubled, PlanValue(0)); }).what(),
            std::string("Plano compilado bloqueado: hash ou contrato invalido."));
  EXPECT_EQ(refusal([&] { executor.execute_strategy_plan(nullptr); }).what(),
            std::string("Plano compilado bloqueado: hash ou contrato invalido."));
}

TEST(BetPlanSteps, EveryTargetTakesTheWholeChipSequence) {
  const auto steps = plan_click_steps({{"2.5", 2}}, {"C"}, {"A", "B"});
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], (BetClick{"chip", "C", "Selecionar ficha R$2.5", 1}));
  EXPECT_EQ(steps[1].repeat, 2);
  EXPECT_EQ(steps[2], (BetClick{"target", "B", "Clicar alvo B", 2}));
}

// ---------------------------------------------------------------- gates

TEST_F(BetExecutorTest, LimitsAsTextsAndTheirConversionFailure) {
  const Compiled c = compile(red(5.0));
  ChromiumBetExecutor executor = real_executor();
  ChromiumBetPlan record = executor.execute_strategy_plan(c.plan);
  // "12.5" reaches the gates (the plan's 5.00 fits, its authorization is
  // missing); "doze" never gets there.
  ChromiumBetPlan no_auth = record;
  no_auth._plan_authorization = nullptr;
  no_auth._plan_session_binding = c.binding;
  const ChromiumBetError gate = refusal([&] { executor.execute_plan(no_auth, false, true, LooseNumber("12.5")); });
  EXPECT_EQ(gate.reason_code(), "plan_authorization_invalid");
  const ChromiumBetError text = refusal([&] { executor.execute_plan(record, false, true, LooseNumber("doze")); });
  EXPECT_STREQ(text.what(), "Execucao real bloqueada: limites invalidos.");
  EXPECT_EQ(text.reason_code(), "");
  EXPECT_EQ(plan::detail::TEST_open_executions(), 0u);
}

// Each gate refuses with its message and code; none clicks, journals or leases.
TEST_F(BetExecutorTest, GateRefusalsInOrder) {
  const Compiled c = compile(dozens(10.0, {1, 2}));
  struct Case {
    std::string name;
    std::function<void(BetExecutorOptions&, ChromiumBetPlan&, Decimal&, Decimal&, bool&)> change;
    std::string message;
    std::string code;
  };
  const std::string auth = "Execucao real bloqueada: autorizacao do plano compilado ausente ou invalida.";
  const std::vector<Case> cases = {
      {"disabled",
       [](auto&, auto& p, auto&, auto&, bool& allow) {
         allow = false;
         p._compiled_execution_plan = nullptr;  // every later check would fail too
       },
       "Execucao real bloqueada: apostas reais Chromium desabilitadas.", ""},
      {"no compiled plan",
       [](auto& e, auto& p, auto&, auto&, auto&) {
         e.provider = std::optional<std::string>("authentic");
         p._compiled_execution_plan = nullptr;
       },
       "Execucao real bloqueada: autorizacao do plano compilado ausente ou invalida; Original exige orquestrador "
       "Original Canary.",
       "plan_authorization_invalid"},
      {"provider", [](auto& e, auto&, auto&, auto&, auto&) { e.provider = std::optional<std::string>("authentic"); },
       "Execucao real bloqueada: provedor authentic sem mapa de clique autorizado.", "provider_map_unverified"},
      {"pragmatic without proof",
       [](auto& e, auto&, auto&, auto&, auto&) { e.provider = std::optional<std::string>("pragmatic"); },
       "Execucao real bloqueada: Pragmatic ainda sem mapa de clique validado.", "provider_map_unverified"},
      {"namespace", [](auto&, auto& p, auto&, auto&, auto&) { p.clicks[1].locator = "pragmatic.bet.red"; },
       "Execucao real bloqueada: provider divergente do namespace de locators.", ""},
      {"stale map", [&](auto& e, auto&, auto&, auto&, auto&) { e.session_id = "S2"; }, auth, "revalidation_failed"},
      {"viewport", [&](auto&, auto&, auto&, auto&, auto&) { page->revalidation_code = "viewport_changed"; }, auth,
       "viewport_changed"},
      {"probe raises", [&](auto&, auto&, auto&, auto&, auto&) { page->revalidation_throws = true; }, auth,
       "revalidation_failed"},
      {"amount", [](auto&, auto& p, auto&, auto&, auto&) { p.amount = 10.005; },
       "Execucao real bloqueada: valor invalido.", ""},
      {"both limits",
       [](auto&, auto&, Decimal& m, Decimal& t, auto&) {
         m = Decimal(0);
         t = Decimal(-1);
       },
       "Execucao real bloqueada: limite por alvo deve ser positivo e finito.", ""},
      {"total limit nan", [](auto&, auto&, auto&, Decimal& t, auto&) { t = Decimal::nan(); },
       "Execucao real bloqueada: limite total deve ser positivo e finito.", ""},
      {"per target",
       [](auto&, auto& p, Decimal& m, auto&, auto&) {
         p.amount = 12.5;
         m = Decimal(10);
       },
       "Execucao real bloqueada: R$12.50 excede o limite R$10.00.", ""},
      {"total",
       [](auto&, auto& p, auto&, Decimal& t, auto&) {
         p.target_locators.push_back(p.target_locators[0]);
         t = Decimal(25);
       },
       "Execucao real bloqueada: total R$30.00 (10.00 x 3 alvos) excede o limite total R$25.00.", ""},
      {"no clicks", [](auto&, auto& p, auto&, auto&, auto&) { p.clicks.clear(); },
       "Execucao real bloqueada: plano sem cliques.", ""},
      {"no authorization", [](auto&, auto& p, auto&, auto&, auto&) { p._plan_authorization = nullptr; }, auth,
       "plan_authorization_invalid"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    page->revalidation_code = "ok";
    page->revalidation_throws = false;
    BetExecutorOptions options = real_options();
    ChromiumBetPlan record = real_executor().execute_strategy_plan(c.plan);
    record._plan_authorization = c.token;
    record._plan_session_binding = c.binding;
    Decimal max_amount(100);
    Decimal max_total(500);
    bool allow = true;
    test.change(options, record, max_amount, max_total, allow);
    ChromiumBetExecutor executor = real_executor(options);
    const ChromiumBetError e =
        refusal([&] { executor._validate_real_execution(record, allow, max_amount, max_total, true); });
    EXPECT_EQ(e.what(), test.message);
    EXPECT_EQ(e.reason_code(), test.code);
    EXPECT_EQ(e.attempt_id(), "");
    EXPECT_EQ(plan::detail::TEST_open_executions(), 0u);
  }
  // The static checks come first: a stale session never probes the page.
  EXPECT_EQ(page->attempted, 0);
  // Refusals in steps 1 to 11 left the authorization live: it still leases once.
  ChromiumBetExecutor executor = real_executor();
  ChromiumBetPlan record = executor.execute_strategy_plan(c.plan);
  record._plan_authorization = c.token;
  record._plan_session_binding = c.binding;
  const auto lease =
      executor._validate_real_execution(record, true, Decimal(10), Decimal(20), true);  // equal limits pass
  ASSERT_TRUE(std::holds_alternative<plan::PlanExecutionLease>(lease));
  plan::close_plan_execution(std::get<plan::PlanExecutionLease>(lease));
  const ChromiumBetError again =
      refusal([&] { executor._validate_real_execution(record, true, Decimal(10), Decimal(20), true); });
  EXPECT_EQ(again.reason_code(), "plan_authorization_invalid");
}

TEST_F(BetExecutorTest, LimitsCompareAsTheFloatsShortestDecimal) {
  use_map(provider_map("playtech", {"0.1", "5"}));
  const Compiled c = compile(red(0.1));
  ChromiumBetExecutor executor = real_executor();
  ChromiumBetPlan record = executor.execute_strategy_plan(c.plan);
  record._plan_authorization = c.token;
  record._plan_session_binding = c.binding;
  // Without an execution map the authorization is spent and the answer is "journal".
  const auto answer =
      executor._validate_real_execution(record, true, Decimal::from_double(0.1), Decimal::from_double(0.1), false);
  EXPECT_EQ(std::get<std::string>(answer), "journal");
  EXPECT_EQ(plan::detail::TEST_open_executions(), 0u);
}

TEST_F(BetExecutorTest, StaleMapHashRefusesWithoutAProbe) {
  const Compiled c = compile(red());
  BetExecutorOptions stale = real_options();
  stale.current_capability_map = std::make_shared<const providers::SemanticCapabilityMap>(
      provider_map("playtech", {"5", "10", "25", "100", "500"}));
  ChromiumBetExecutor executor = real_executor(stale);
  ChromiumBetPlan record = executor.execute_strategy_plan(c.plan);
  record._plan_authorization = c.token;
  record._plan_session_binding = c.binding;
  EXPECT_EQ(
      refusal([&] { executor._validate_real_execution(record, true, Decimal(100), Decimal(100), true); }).reason_code(),
      "revalidation_failed");
  EXPECT_EQ(page->revalidations, 0);
}

// ---------------------------------------------------------------- preflight

TEST_F(BetExecutorTest, PreflightAnswersCloseTheLeaseAndLogOneLine) {
  const auto log = bet_log();
  struct Case {
    BetExecutorPage::PreflightAnswer answer;
    std::string message, code;
  };
  const std::vector<Case> cases = {
      {std::string("footer_not_ready"), "Rodape com aposta residual ou ilegivel; tente na proxima rodada.",
       "footer_not_ready"},
      {std::string("insufficient_balance"), "Saldo insuficiente para o total do plano.", "insufficient_balance"},
      {false, "Contexto financeiro indisponivel.", "revalidation_failed"},
      {std::string("other"), "Contexto financeiro indisponivel.", "revalidation_failed"},
  };
  for (const Case& test : cases) {
    log->lines.clear();
    page->preflight = test.answer;
    const Compiled c = compile(red());
    ChromiumBetExecutor executor = real_executor();
    const ChromiumBetError e =
        refusal([&] { executor.execute_strategy_plan(c.plan, PlanValue(false), c.token, c.binding); });
    EXPECT_EQ(e.what(), test.message);
    EXPECT_EQ(e.reason_code(), test.code);
    EXPECT_EQ(plan::detail::TEST_open_executions(), 0u);
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_NE(log->lines[0].find("TIMING plan execution:  total=0ms"), std::string::npos) << log->lines[0];
  }
  EXPECT_EQ(page->attempted, 0);
  // A failure of the journal path after a passing preflight: the stage is named.
  log->lines.clear();
  page->preflight = true;
  std::filesystem::remove(pointer);  // no arm
  const Compiled c = compile(red());
  ChromiumBetExecutor executor = real_executor();
  const ChromiumBetError e =
      refusal([&] { executor.execute_strategy_plan(c.plan, PlanValue(false), c.token, c.binding); });
  EXPECT_STREQ(e.what(), "Execucao real bloqueada: arm ausente, expirado ou indisponivel.");
  EXPECT_EQ(e.reason_code(), "arm_pointer_invalid");
  ASSERT_EQ(log->lines.size(), 1u);
  EXPECT_NE(log->lines[0].find("TIMING plan execution: preflight="), std::string::npos) << log->lines[0];
  EXPECT_EQ(plan::detail::TEST_open_executions(), 0u);
}

// ---------------------------------------------------------------- attempt context

TEST_F(BetExecutorTest, AttemptContextOfTheArdeloExample) {
  use_map(provider_map("playtech", {"5", "10"}));
  ChromiumBetExecutor executor = real_executor();
  const Compiled c = compile(dozens(15.0, {3, 1}));
  ChromiumBetPlan record = executor.execute_strategy_plan(c.plan);
  AttemptContext context = executor._attempt_context(record, record.clicks);
  EXPECT_EQ(context.click_count, 6);
  EXPECT_EQ(context.target_contract, "{\"target\":[1,3]}");
  EXPECT_EQ(std::get<std::string>(context.amount_per_target), "15.00");
  EXPECT_EQ(std::get<std::string>(context.total_amount), "30.00");
  EXPECT_EQ(context.plan_sha256, c.plan->plan_sha256);
  EXPECT_EQ(context.round_id, "");

  use_map(provider_map("playtech", {"5"}));
  ChromiumBetExecutor fives = real_executor();
  ChromiumBetPlan three = fives.execute_strategy_plan(compile(dozens(15.0, {1, 3})).plan);
  EXPECT_EQ(fives._attempt_context(three).click_count, 7);

  // Divergences from the compiled plan.
  ChromiumBetPlan split = three;
  split.clicks = {split.clicks[0],
                  {"target", split.clicks[1].locator, "", 1},
                  {"target", split.clicks[1].locator, "", 1},
                  {"target", split.clicks[1].locator, "", 1},
                  split.clicks[2]};
  EXPECT_STREQ(refusal([&] { fives._attempt_context(split); }).what(),
               "Execucao real bloqueada: plano diverge do plano compilado.");
  // A target contract that is not the compiled plan's canonical text, even one that
  // reads as the same targets (a blank, a member named twice), or no contract at all.
  std::string spaced = three.target_contract;
  spaced.insert(spaced.find(':') + 1, " ");
  for (const std::string& contract : {spaced, "{\"target\":[]," + three.target_contract.substr(1),
                                      std::string("{\"target\":[\"dozen.2\"]}"), std::string()}) {
    SCOPED_TRACE(contract);
    ChromiumBetPlan other = three;
    other.target_contract = contract;
    EXPECT_STREQ(refusal([&] { fives._attempt_context(other); }).what(),
                 "Execucao real bloqueada: plano diverge do plano compilado.");
  }
  ChromiumBetPlan relabelled = three;
  for (BetClick& click : relabelled.clicks) click.label = "x";
  EXPECT_EQ(fives._attempt_context(three, relabelled.clicks).click_count, 7);  // labels never count
  ChromiumBetPlan capital = three;
  capital.strategy = "Ardelo";
  BetExecutorOptions changed = real_options();
  const auto refusal_with = [&](const ChromiumBetPlan& record) {
    ChromiumBetExecutor executor = real_executor(changed);
    return std::string(refusal([&] { executor._attempt_context(record); }).what());
  };
  changed.table_id = "";  // the strategy is checked before the table
  EXPECT_EQ(refusal_with(capital), "Execucao real bloqueada: estrategia invalida.");
  EXPECT_EQ(refusal_with(three), "Execucao real bloqueada: contexto invalido.");
  changed.table_id = std::string(120, 't');
  changed.round_id = "a b";
  EXPECT_EQ(refusal_with(three), "Execucao real bloqueada: contexto invalido.");
  changed.round_id = "";
  changed.provider = std::optional<std::string>("");
  EXPECT_EQ(refusal_with(three), "Execucao real bloqueada: provider invalido.");
}

TEST_F(BetExecutorTest, AttemptContextJournalTargets) {
  ChromiumBetExecutor executor = real_executor();
  const auto contract_of = [&](const PlanValue& recommendation) {
    return executor._attempt_context(executor.execute_strategy_plan(compile(recommendation).plan)).target_contract;
  };
  EXPECT_EQ(contract_of(red()), "{\"target\":\"red\"}");
  PlanValue original = PlanValue::map({{"strategy", "original"},
                                       {"streets", PlanValue::list({"4-9", "10-15", "16-21", "22-27", "28-33"})},
                                       {"per_line", 5.0},
                                       {"level", 0},
                                       {"bet_size", 25.0},
                                       {"signal_id", "s-3"}});
  EXPECT_EQ(contract_of(original), "{\"target\":[\"10-15\",\"16-21\",\"22-27\",\"28-33\",\"4-9\"]}");
}

// ---------------------------------------------------------------- the journal-audited path

TEST_F(BetExecutorTest, RealRunJournalsEveryClickAroundItsNativeClick) {
  ASSERT_TRUE(arm_for().ok);
  use_map(provider_map("playtech", {"5", "10", "25", "100"}));
  const Compiled c = compile(dozens(5.0, {1, 2}));
  BetExecutorOptions options = real_options();
  options.click_delay = 0.01;
  std::vector<std::pair<std::int64_t, bool>> observed;
  options.click_observer = [&](std::int64_t i, bool done) { observed.emplace_back(i, done); };
  ChromiumBetExecutor executor = real_executor(options);
  page->proof = table::FooterProof{providers::Provider::playtech, Decimal(90), Decimal(10), "page-1", "frame-1"};
  std::vector<std::optional<double>> first_target;
  page->on_pause = [&](std::int64_t) {};
  const auto log = bet_log();
  const double before = _target_click_instant();
  const ChromiumBetPlan done = executor.execute_strategy_plan(c.plan, PlanValue(false), c.token, c.binding);

  EXPECT_FALSE(done.dry_run);
  EXPECT_EQ(done.execution_state, journal::AttemptState::clicks_completed);
  EXPECT_EQ(page->clicked,
            (std::vector<std::string>{"chipsPanel.chip500", "betPlace.dozen-1st12", "betPlace.dozen-2nd12"}));
  EXPECT_EQ(page->pointer_present_at_click, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(trail(done.attempt_id),
            (std::vector<std::string>{"attempt_admitted", "click_started:0:chip", "click_completed:0",
                                      "click_started:1:target", "click_completed:1", "click_started:2:target",
                                      "click_completed:2", "clicks_completed"}));
  ASSERT_TRUE(done.first_target_click_at.has_value());
  EXPECT_GE(*done.first_target_click_at, before);
  EXPECT_LE(*done.first_target_click_at, _target_click_instant());
  ASSERT_TRUE(done.financial_confirmation.has_value());
  EXPECT_EQ(page->pauses, (std::vector<double>{0.01, 0.01, 0.01}));
  EXPECT_EQ(observed, (std::vector<std::pair<std::int64_t, bool>>{{0, true}, {1, true}, {2, true}}));
  ASSERT_EQ(log->lines.size(), 1u);
  for (const char* stage : {"preflight=", "admission=", "clicks=", "confirmation="})
    EXPECT_NE(log->lines[0].find(stage), std::string::npos) << log->lines[0];
  EXPECT_EQ(plan::detail::TEST_open_executions(), 0u);

  // The same record never runs for real twice.
  ChromiumBetPlan again = done;
  const ChromiumBetError e = refusal([&] { executor.execute_plan(again, false); });
  EXPECT_EQ(e.reason_code(), "plan_authorization_invalid");
}

// A writer handed to the executor writes every transition of its attempt,
// the arm lookup's restart recovery first; a refused recovery admits nothing.
TEST_F(BetExecutorTest, AGivenWriterWritesEveryTransitionRecoveryFirst) {
  struct RecordingWriter final : AttemptWriter {
    std::shared_ptr<AttemptWriter> journal_writer;
    std::optional<JournalResult> recovery_answer;  // none: the journal's own
    std::vector<std::string> calls;
    JournalResult admit(const std::string& arm_id, const AttemptContext& context) override {
      calls.push_back("admit");
      return journal_writer->admit(arm_id, context);
    }
    JournalResult start_click(const std::string& id, std::int64_t index, const std::string& kind,
                              const std::string& locator) override {
      calls.push_back("start_click:" + std::to_string(index));
      return journal_writer->start_click(id, index, kind, locator);
    }
    JournalResult complete_click(const std::string& id, std::int64_t index) override {
      calls.push_back("complete_click:" + std::to_string(index));
      return journal_writer->complete_click(id, index);
    }
    JournalResult fail_click(const std::string& id, std::int64_t index, const std::string& reason) override {
      calls.push_back("fail_click:" + std::to_string(index));
      return journal_writer->fail_click(id, index, reason);
    }
    JournalResult complete_clicks(const std::string& id) override {
      calls.push_back("complete_clicks");
      return journal_writer->complete_clicks(id);
    }
    JournalResult mark_uncertain(const std::string& id, const std::string& reason) override {
      calls.push_back("mark_uncertain");
      return journal_writer->mark_uncertain(id, reason);
    }
    JournalResult recover(RealBetJournal& opened) override {
      calls.push_back("recover");
      return recovery_answer ? *recovery_answer : journal_writer->recover(opened);
    }
  };
  ASSERT_TRUE(arm_for().ok);
  const Compiled c = compile(red());
  auto writer = std::make_shared<RecordingWriter>();
  writer->journal_writer = journal_attempt_writer(journal());
  BetExecutorOptions options = real_options();
  options.attempt_writer = writer;
  ChromiumBetExecutor executor = real_executor(options);
  const ChromiumBetPlan done = executor.execute_strategy_plan(c.plan, PlanValue(false), c.token, c.binding);
  EXPECT_EQ(done.execution_state, journal::AttemptState::clicks_completed);
  EXPECT_EQ(writer->calls, (std::vector<std::string>{"recover", "admit", "start_click:0", "complete_click:0",
                                                     "start_click:1", "complete_click:1", "complete_clicks"}));
  end_by_hand(done.attempt_id);

  ASSERT_TRUE(arm_for().ok);
  const Compiled next = compile(red());
  writer->calls.clear();
  JournalResult busy;
  busy.ok = false;
  busy.reason_code = journal::JournalWord::journal_busy;
  writer->recovery_answer = busy;
  ChromiumBetExecutor refused = real_executor(options);
  const ChromiumBetError e =
      refusal([&] { refused.execute_strategy_plan(next.plan, PlanValue(false), next.token, next.binding); });
  EXPECT_EQ(e.reason_code(), "journal_busy");
  EXPECT_EQ(writer->calls, (std::vector<std::string>{"recover"}));
  EXPECT_EQ(page->attempted, 2);  // only the first plan's clicks
}

TEST_F(BetExecutorTest, FooterProofOnlyWhenItShowsThePlansTotal) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    bool proven;
  };
  const std::vector<Case> cases = {
      {"other stake",
       [&] {
         page->proof = table::FooterProof{providers::Provider::playtech, Decimal(90), Decimal(7), "p", "f"};
       },
       false},
      {"raises",
       [&] { page->confirm = []() -> std::optional<table::FooterProof> { throw std::runtime_error("footer"); }; },
       false},
      {"no confirmation", [&] { page->has_confirmation = false; }, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    page->confirm = nullptr;
    page->proof.reset();
    page->has_confirmation = true;
    page->confirmations = 0;
    test.setup();
    ASSERT_TRUE(arm_for().ok);
    const Compiled c = compile(red());
    ChromiumBetExecutor executor = real_executor();
    const ChromiumBetPlan done = executor.execute_strategy_plan(c.plan, PlanValue(false), c.token, c.binding);
    EXPECT_EQ(done.execution_state, journal::AttemptState::clicks_completed);
    EXPECT_EQ(done.financial_confirmation.has_value(), test.proven);
    if (test.name == "no confirmation") EXPECT_EQ(page->confirmations, 0);
    end_by_hand(done.attempt_id);  // the next plan of the table needs this one ended
  }
}

// The plan's first click that can move money is told once, after its chips and before
// the journal records its start: the journal then holds no target click yet.
TEST_F(BetExecutorTest, TheFirstTargetClickIsToldOnceBeforeTheJournalRecordsIt) {
  ASSERT_TRUE(arm_for().ok);
  const Compiled c = compile(dozens(5.0, {1, 2}));
  BetExecutorOptions options = real_options();
  std::vector<std::vector<std::string>> told;
  options.before_first_target_click = [&](ChromiumBetPlan& plan) {
    told.push_back(trail(plan.attempt_id));
    EXPECT_EQ(page->clicked.size(), 1u) << "the chip only";
  };
  ChromiumBetExecutor executor = real_executor(options);
  const ChromiumBetPlan done = executor.execute_strategy_plan(c.plan, PlanValue(false), c.token, c.binding);
  EXPECT_EQ(done.execution_state, journal::AttemptState::clicks_completed);
  EXPECT_EQ(page->clicked.size(), 3u);
  ASSERT_EQ(told.size(), 1u);
  ASSERT_FALSE(told[0].empty());
  EXPECT_EQ(told[0].back(), "click_completed:0");
  end_by_hand(done.attempt_id);
}

// Every row of the failure matrix after admission: the journal's trail, the
// public reason, no foreign text anywhere.
TEST_F(BetExecutorTest, FailureMatrixAfterAdmission) {
  struct Row {
    std::string name;
    std::function<void(BetExecutorOptions&, const plan::PlanExecutionLease&)> setup;
    std::int64_t clicks;            // native clicks made
    std::vector<std::string> tail;  // the trail's last records
    std::string reason;
  };
  std::string attempt_seen;
  const auto other_journal_marks = [&](const std::string& reason) {
    const auto events = journal()->events();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->attempt_id) {
        journal()->mark_uncertain(*it->attempt_id, reason);
        return;
      }
    }
  };
  const std::vector<Row> rows = {
      {"bind fails",
       [&](BetExecutorOptions& e, const plan::PlanExecutionLease& lease) {
         e.admission_guard = [&] {
           plan::close_plan_execution(lease);  // the execution ends while the admission runs
           return std::shared_ptr<void>();
         };
       },
       0,
       {"attempt_admitted", "attempt_uncertain:execution_exception"},
       "execution_exception"},
      {"pointer stays",
       [&](BetExecutorOptions& e, const plan::PlanExecutionLease&) {
         e.admission_guard = [&] {
           std::filesystem::remove(pointer);
           std::filesystem::create_directories(pointer + "/held");
           return std::shared_ptr<void>();
         };
       },
       0,
       {"attempt_admitted", "attempt_uncertain:execution_failed"},
       "execution_failed"},
      {"hook fails",
       [](BetExecutorOptions& e, const plan::PlanExecutionLease&) {
         e.after_admission = [](ChromiumBetPlan&) { throw std::logic_error("x"); };
       },
       0,
       {"attempt_admitted", "attempt_uncertain:execution_exception"},
       "execution_exception"},
      {"hook interrupted",
       [](BetExecutorOptions& e, const plan::PlanExecutionLease&) {
         e.after_admission = [](ChromiumBetPlan&) { throw BetExecutionInterrupted(); };
       },
       0,
       {"attempt_admitted", "attempt_uncertain:execution_interrupted"},
       "execution_interrupted"},
      // The first click that can move money is not told (the ledger cannot take it): the
      // chip went out, no target click starts.
      {"first target click not told",
       [](BetExecutorOptions& e, const plan::PlanExecutionLease&) {
         e.before_first_target_click = [](ChromiumBetPlan&) { throw std::logic_error("x"); };
       },
       1,
       {"click_completed:0", "attempt_uncertain:execution_exception"},
       "execution_exception"},
      {"start refused",
       [&](BetExecutorOptions&, const plan::PlanExecutionLease&) {
         page->on_pause = [&](std::int64_t i) {
           if (i == 0) other_journal_marks("execution_failed");
         };
       },
       1,
       {"click_completed:0", "attempt_uncertain:execution_failed", "attempt_uncertain:click_audit_failed"},
       "click_audit_failed"},
      {"click raises",
       [&](BetExecutorOptions&, const plan::PlanExecutionLease&) {
         page->scripts[1] = {ClickScript::Kind::raise, ""};
       },
       1,
       {"click_started:1:target", "click_failed:1:controller_exception", "attempt_uncertain:controller_exception"},
       "controller_exception"},
      {"click interrupted",
       [&](BetExecutorOptions&, const plan::PlanExecutionLease&) {
         page->scripts[0] = {ClickScript::Kind::interrupt, ""};
       },
       0,
       {"click_started:0:chip", "click_failed:0:execution_interrupted", "attempt_uncertain:execution_interrupted"},
       "execution_interrupted"},
      {"click refused with detail",
       [&](BetExecutorOptions&, const plan::PlanExecutionLease&) {
         page->scripts[1] = {ClickScript::Kind::refuse, "click_rejected_round_closed"};
       },
       1,
       {"click_started:1:target", "click_failed:1:click_rejected_round_closed",
        "attempt_uncertain:controller_click_rejected"},
       "controller_click_rejected"},
      {"click refused without detail",
       [&](BetExecutorOptions&, const plan::PlanExecutionLease&) {
         page->scripts[0] = {ClickScript::Kind::refuse, ""};
       },
       0,
       {"click_started:0:chip", "click_failed:0:controller_click_rejected",
        "attempt_uncertain:controller_click_rejected"},
       "controller_click_rejected"},
      {"completion refused",
       [&](BetExecutorOptions& e, const plan::PlanExecutionLease&) {
         e.click_observer = [&](std::int64_t i, bool) {
           if (i == 1) other_journal_marks("execution_failed");
         };
       },
       2,
       {"click_started:1:target", "attempt_uncertain:execution_failed", "attempt_uncertain:click_audit_failed"},
       "click_audit_failed"},
      {"closing refused",
       [&](BetExecutorOptions&, const plan::PlanExecutionLease&) {
         page->on_pause = [&](std::int64_t i) {
           if (i == 2) other_journal_marks("execution_failed");
         };
       },
       3,
       {"click_completed:2", "attempt_uncertain:execution_failed", "attempt_uncertain:click_audit_failed"},
       "click_audit_failed"},
      {"stopped between clicks",
       [&](BetExecutorOptions&, const plan::PlanExecutionLease&) { page->stop_at_pause = 0; },
       1,
       {"click_completed:0", "attempt_uncertain:execution_interrupted"},
       "execution_interrupted"},
      {"interrupted while confirming",
       [&](BetExecutorOptions&, const plan::PlanExecutionLease&) {
         page->confirm = []() -> std::optional<table::FooterProof> { throw BetExecutionInterrupted(); };
       },
       3,
       {"clicks_completed", "attempt_uncertain:execution_interrupted"},
       "execution_interrupted"},
      {"observer raises",
       [&](BetExecutorOptions& e, const plan::PlanExecutionLease&) {
         e.click_observer = [](std::int64_t, bool) { throw std::runtime_error("observer"); };
         page->scripts[2] = {ClickScript::Kind::refuse, "click_rejected_round_closed"};
       },
       2,
       {"click_failed:2:click_rejected_round_closed", "attempt_uncertain:controller_click_rejected"},
       "controller_click_rejected"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    page->scripts.clear();
    page->on_pause = nullptr;
    page->stop_at_pause.reset();
    page->confirm = nullptr;
    page->clicked.clear();
    page->pauses.clear();
    page->attempted = 0;
    std::filesystem::remove_all(pointer);
    ASSERT_TRUE(arm_for().ok);
    const Compiled c = compile(dozens(5.0, {1, 2}));
    BetExecutorOptions options = real_options();
    const auto lease = std::get<plan::PlanExecutionLease>(
        plan::consume_plan_authorization(*c.token, controller, c.binding, *c.plan, map));
    row.setup(options, lease);
    ChromiumBetExecutor executor = real_executor(options);
    ChromiumBetPlan record = executor.execute_strategy_plan(c.plan);
    const ChromiumBetError e = refusal([&] { executor._execute_journal_plan(record, lease); });
    plan::close_plan_execution(lease);
    EXPECT_STREQ(e.what(), "Falha ambigua na aposta real Chromium; conciliacao manual obrigatoria.");
    EXPECT_EQ(e.state(), "uncertain");
    EXPECT_EQ(e.reason_code(), row.reason);
    EXPECT_EQ(e.attempt_id(), record.attempt_id);
    EXPECT_EQ(record.execution_state, journal::AttemptState::uncertain);
    EXPECT_EQ(static_cast<std::int64_t>(page->clicked.size()), row.clicks);
    const auto got = trail(record.attempt_id);
    ASSERT_GE(got.size(), row.tail.size());
    EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<std::ptrdiff_t>(row.tail.size()), got.end()), row.tail);
    for (const std::string& line : got) EXPECT_EQ(line.find("segredo"), std::string::npos);
    EXPECT_EQ(plan::detail::TEST_open_executions(), 0u);
    std::filesystem::remove_all(pointer);
    end_by_hand(record.attempt_id);
  }
}

TEST_F(BetExecutorTest, UnconfirmedUncertaintyIsJournalWriteAmbiguous) {
  ASSERT_TRUE(arm_for().ok);
  const Compiled c = compile(red());
  BetExecutorOptions o = real_options();
  RealBetJournal::Options quick;
  quick.require_existing = true;
  quick.sqlite_timeout_seconds = 0.2;
  o.journal = std::make_shared<RealBetJournal>(store, real_bets_session_id(), real_bets_run_id(), quick);
  ChromiumBetExecutor executor = real_executor(o);
  sqlite3* db = nullptr;
  page->before_click = [&](std::int64_t) {
    // Another connection holds the write lock: the failure cannot be recorded.
    ASSERT_EQ(sqlite3_open((store + "/real_bet_journal.sqlite3").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  };
  page->scripts[0] = {ClickScript::Kind::raise, ""};
  ChromiumBetPlan record = executor.execute_strategy_plan(c.plan);
  record._plan_authorization = c.token;
  record._plan_session_binding = c.binding;
  const ChromiumBetError e = refusal([&] { executor.execute_plan(record, false); });
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(e.reason_code(), "journal_write_ambiguous");
  EXPECT_EQ(e.state(), "uncertain");
  EXPECT_EQ(trail(record.attempt_id).back(), "click_started:0:chip");  // nothing after the start
}

TEST_F(BetExecutorTest, RefusalsBeforeAdmissionLeaveNoAttempt) {
  const Compiled c = compile(red());
  ChromiumBetExecutor executor = real_executor();
  ChromiumBetPlan record = executor.execute_strategy_plan(c.plan);
  const auto lease_of = [&] {
    const Compiled fresh = compile(red());
    return std::get<plan::PlanExecutionLease>(
        plan::consume_plan_authorization(*fresh.token, controller, fresh.binding, *fresh.plan, map));
  };
  {  // consumed plan
    ChromiumBetPlan consumed = record;
    consumed.attempt_id = "a-1";
    consumed.execution_state = journal::AttemptState::clicks_completed;
    consumed.first_target_click_at = 3.0;
    const auto lease = lease_of();
    const ChromiumBetError e = refusal([&] { executor._execute_journal_plan(consumed, lease); });
    EXPECT_STREQ(e.what(), "Execucao real bloqueada: plano ja consumido.");
    EXPECT_EQ(e.attempt_id(), "a-1");
    EXPECT_EQ(e.state(), "clicks_completed");
    EXPECT_EQ(e.reason_code(), "arm_already_consumed");
    EXPECT_FALSE(consumed.dry_run);
    EXPECT_FALSE(consumed.first_target_click_at.has_value());
    ChromiumBetPlan state_only = record;
    state_only.execution_state = journal::AttemptState::admitted;
    const ChromiumBetError invalid = refusal([&] { executor._execute_journal_plan(state_only, lease); });
    EXPECT_STREQ(invalid.what(), "Execucao real bloqueada: plano invalido.");
    EXPECT_EQ(invalid.reason_code(), "");
    plan::close_plan_execution(lease);
  }
  {  // a lease without execution
    const auto lease = lease_of();
    plan::close_plan_execution(lease);
    const ChromiumBetError e = refusal([&] { executor._execute_journal_plan(record, lease); });
    EXPECT_STREQ(e.what(), "Execucao sem autoridade.");
    EXPECT_EQ(e.reason_code(), "plan_authorization_invalid");
  }
  {  // no pointer: the lookup refuses before any journal write
    const auto lease = lease_of();
    const ChromiumBetError e = refusal([&] { executor._execute_journal_plan(record, lease); });
    EXPECT_STREQ(e.what(), "Execucao real bloqueada: arm ausente, expirado ou indisponivel.");
    EXPECT_EQ(e.reason_code(), "arm_pointer_invalid");
    plan::close_plan_execution(lease);
  }
  {  // admission refused: the arm's caps are below the plan
    ASSERT_TRUE(arm_for("5.00", "4.00").ok);
    const auto lease = lease_of();
    ChromiumBetPlan fresh = record;
    const ChromiumBetError e = refusal([&] { executor._execute_journal_plan(fresh, lease); });
    EXPECT_STREQ(e.what(), "Execucao real bloqueada: arm incompativel com o plano.");
    EXPECT_EQ(e.reason_code(), "total_exceeds_arm_limit");
    EXPECT_TRUE(std::filesystem::exists(pointer));
    EXPECT_EQ(fresh.attempt_id, "");
    plan::close_plan_execution(lease);
  }
  EXPECT_EQ(page->attempted, 0);
}

TEST(BetJournalErrors, MessageByCode) {
  const auto of = [](const JournalResult& r) { return ChromiumBetExecutor::_journal_error(r); };
  EXPECT_STREQ(of({.ok = false, .status = "arm_not_armed"}).what(),
               "Execucao real bloqueada: arm consumido ou indisponivel.");
  EXPECT_EQ(of({.ok = false, .status = "arm_not_armed"}).reason_code(), "arm_not_armed");
  const ChromiumBetError empty = of({});
  EXPECT_STREQ(empty.what(), "Execucao real bloqueada: arm ausente, expirado ou indisponivel.");
  EXPECT_EQ(empty.reason_code(), "journal_unavailable");
  EXPECT_EQ(
      of({.ok = false, .status = "blocked", .reason_code = journal::JournalWord::arm_scope_mismatch}).reason_code(),
      "arm_scope_mismatch");
}

TEST(BetSanitizedCodes, OnlyOurOwnSignalsCarryACode) {
  struct Derived : PostAdmissionFailure {
    Derived() : PostAdmissionFailure(RefusalCode::click_audit_failed) {}
  };
  const auto code = [](auto failure) { return _sanitized_failure_code(std::make_exception_ptr(failure)); };
  EXPECT_EQ(code(PostAdmissionFailure(RefusalCode::click_audit_failed)), RefusalCode::click_audit_failed);
  EXPECT_EQ(code(Derived()), RefusalCode::execution_exception);
  EXPECT_EQ(code(std::runtime_error("click_audit_failed")), RefusalCode::execution_exception);
  EXPECT_EQ(code(BetExecutionInterrupted()), RefusalCode::execution_interrupted);
  EXPECT_EQ(_sanitized_failure_code(std::make_exception_ptr(7), RefusalCode::controller_exception),
            RefusalCode::controller_exception);
}

TEST_F(BetExecutorTest, OpensTheJournalOnceWhenNoneIsGiven) {
  ASSERT_TRUE(arm_for().ok);
  BetExecutorOptions o;
  o.real_bet_arm_storage_dir = store;
  ChromiumBetExecutor process(page, o);  // neither session nor run id: the process's journal of the folder
  const auto [store1, arm1] = process._journal_and_active_arm();
  EXPECT_EQ(store1, journal());
  EXPECT_EQ(process._journal_and_active_arm().first, store1);
  o.session_id = "S7";
  ChromiumBetExecutor session(page, o);  // a session id: a journal of that session and the process's run
  const auto [store2, arm2] = session._journal_and_active_arm();
  EXPECT_NE(store2, journal());
  EXPECT_EQ(store2->session_id(), "S7");
  EXPECT_EQ(store2->run_id(), real_bets_run_id());
  EXPECT_EQ(session._journal_and_active_arm().first, store2);
  EXPECT_EQ(arm1, arm2);
}

}  // namespace
}  // namespace kvaro::execution::testing
