// The bet executor end to end on the fixture casino, headed Debian chromium
// under Xvfb: the test stands in for the browser table session. The
// controller runs with the runtime extension; the table is detected; every
// winning number goes from the casino's socket through the extension, the
// collector and the live source to the engine; every "BET" is compiled,
// authorized, armed and run by execute_strategy_plan, as a dry run first and
// then for real, round after round until the stop-loss. The casino's bet book
// must equal the journal, each Playtech footer proof the plan's total, and the
// final balance the start plus the backtester's replay of the same numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "../../core/live_source/collector_test_support.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/history/backtester.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/execution/controller_bet_page.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_detection.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "support/casino_browser.hpp"
#include "support/real_bet_options.hpp"

namespace kvaro::execution {
namespace {

using namespace std::chrono_literals;
using V = plan::PlanValue;

// The page as the executor sees it, with a record of where each click landed
// against the journal: the attempt's latest record just before the click and
// the casino's bet book just before and after it.
class AuditedPage : public BetExecutorPage {
 public:
  AuditedPage(std::shared_ptr<ControllerBetPage> inner, test::FixtureCasino& casino)
      : inner_(std::move(inner)), casino_(casino) {}
  std::shared_ptr<const plan::PlanController> plan_controller() const override { return inner_->plan_controller(); }
  PreflightAnswer validate_plan_execution(const plan::PlanExecutionLease& e) override {
    return inner_->validate_plan_execution(e);
  }
  bool click_locator(const std::string& locator, const plan::PlanExecutionLease* execution) override {
    Click c;
    c.locator = locator;
    if (execution) {
      if (const auto ctx = plan::plan_execution_context(*execution, *inner_->plan_controller())) {
        const auto events = ctx->journal->events(std::string(), ctx->attempt_id);
        c.after_started =
            !events.empty() && events.back().event_type == "click_started" && events.back().locator_key == locator;
      }
    }
    c.book_before = casino_.bet_book().size();
    c.made = inner_->click_locator(locator, execution);
    if (c.made) casino_.wait_for_book(c.book_before + 1, 3s);
    c.book_after = casino_.bet_book().size();
    clicks.push_back(c);
    return c.made;
  }
  std::string last_plan_click_rejection() const override { return inner_->last_plan_click_rejection(); }
  table::TableIdentityRevalidation revalidate_table_identity(const providers::SemanticCapabilityMap& m) override {
    return inner_->revalidate_table_identity(m);
  }
  std::optional<table::FooterProof> confirm_plan_financial_effect(const plan::PlanExecutionLease& e) override {
    return inner_->confirm_plan_financial_effect(e);
  }
  bool pause_unless_stopped(double seconds) override { return inner_->pause_unless_stopped(seconds); }
  bool on_page_thread() const override { return inner_->on_page_thread(); }

  struct Click {
    std::string locator;
    bool after_started = false;
    bool made = false;
    std::size_t book_before = 0, book_after = 0;
  };
  std::vector<Click> clicks;

 private:
  std::shared_ptr<ControllerBetPage> inner_;
  test::FixtureCasino& casino_;
};

class BetTable {
 public:
  BetTable()
      : probe(std::make_shared<table::TableProbe>(b.controller)),
        reader(std::make_shared<table::FooterReader>(b.controller, *probe)),
        clicks(std::make_shared<ClickExecutor>(b.controller, *probe, reader)),
        page(std::make_shared<AuditedPage>(std::make_shared<ControllerBetPage>(b.controller, probe, reader, clicks),
                                           b.casino)) {
    store = (b.dir / "store").string();
    std::filesystem::create_directories(store);
    _real_bet_journal(store, false, true);
  }

  void open(const std::string& name) {
    provider = name;
    b.open_table(provider);
    open_round();
    table::ProbeDetectionPages pages(*probe);
    const auto result = table::detect_table(pages);
    if (!result.ok()) throw std::runtime_error("detection refused: " + result.reason_code());
    map = std::make_shared<const providers::SemanticCapabilityMap>(*result.capability_map());
  }
  void open_round() {
    b.casino.open_bets(provider);
    if (!b.wait_in_table("document.body.dataset.phase === 'open' && window.casinoState.stake === 0"))
      throw std::runtime_error("bets did not open");
  }
  double balance() { return b.eval_in(b.table_origin(), "() => window.casinoState.balance").as_number(); }
  std::shared_ptr<RealBetJournal> journal() { return _real_bet_journal(store, true); }
  std::size_t taken() {
    std::size_t n = 0;
    for (const auto& e : b.casino.bet_book()) n += e.taken;
    return n;
  }

  // The options of a real submission whose caps are the plan's own amounts,
  // and an executor built from them.
  BetExecutorOptions real_options(const plan::StrategyExecutionPlan& compiled) {
    return test::real_bet_options(map, store, compiled.amount_per_target, compiled.total_amount, journal());
  }
  ChromiumBetExecutor real_executor(const plan::StrategyExecutionPlan& compiled) {
    return ChromiumBetExecutor(page, real_options(compiled));
  }
  struct Authorized {
    std::shared_ptr<const plan::StrategyExecutionPlan> plan;
    std::shared_ptr<const plan::PlanAuthorizationToken> token;
    plan::PlanSessionBinding binding;
  };
  Authorized authorize(const V& recommendation) {
    auto compiled =
        std::make_shared<const plan::StrategyExecutionPlan>(plan::compile_strategy_plan(recommendation, *map));
    auto binding = plan::PlanSessionBinding::from_capability_map("S1", *map);
    const std::shared_ptr<const plan::PlanController> controller = b.controller;
    auto token = std::make_shared<const plan::PlanAuthorizationToken>(
        std::get<plan::PlanAuthorizationToken>(plan::issue_plan_authorization(controller, binding, *compiled)));
    return {compiled, token, binding};
  }
  JournalResult arm(const plan::StrategyExecutionPlan& compiled) {
    return create_plan_real_bet_arm(store, map->provider(), map->table_id(),
                                    plan::detail::money_text(compiled.amount_per_target),
                                    plan::detail::money_text(compiled.total_amount), 60.0);
  }

  test::CasinoBrowser b;
  std::shared_ptr<table::TableProbe> probe;
  std::shared_ptr<table::FooterReader> reader;
  std::shared_ptr<ClickExecutor> clicks;
  std::shared_ptr<AuditedPage> page;
  std::string store;
  std::string provider;
  std::shared_ptr<const providers::SemanticCapabilityMap> map;
};

class BetExecutorEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

BacktestConfig divu_settings() {
  BacktestConfig cfg;
  cfg.bankroll = 1000.0;
  cfg.active = {"divu"};
  cfg.stop_loss_pct = 2.0;
  cfg.divu_consecutive = 2;
  return cfg;
}

TEST_F(BetExecutorEndToEnd, PlaytechSessionUntilTheStopLoss) {
  const std::vector<int> numbers = {1, 3, 2, 5, 7, 9,  12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36,
                                    1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36};
  const BacktestConfig cfg = divu_settings();
  const BacktestResult replay = run_backtest(numbers, cfg);
  ASSERT_TRUE(replay.ended_early) << summarize(replay);
  ASSERT_GE(replay.bets, 2) << summarize(replay);

  BetTable t;
  t.open("playtech");
  const double start = t.balance();
  StrategyManager engine;
  engine.set_bankroll(cfg.bankroll);
  engine.set_active_strategies(StrategySet::of(cfg.active));
  engine.configure(nlohmann::json(cfg.configure_kwargs()));
  engine.start_session();

  struct Placed {
    std::string attempt_id;
    std::shared_ptr<const plan::StrategyExecutionPlan> plan;
    double before = 0;
  };
  std::optional<Recommendation> pending;
  std::vector<std::string> attempts;
  std::size_t stop_index = numbers.size();
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    SCOPED_TRACE("spin " + std::to_string(i));
    std::optional<Placed> placed;
    if (pending) {
      const V recommendation = plan::from_recommendation(*pending);
      // A dry run first: nothing clicked, nothing journaled.
      const std::size_t book = t.b.casino.bet_book().size();
      const std::size_t events = t.journal()->events().size();
      ChromiumBetExecutor dry(t.page);
      const auto dry_plan =
          std::make_shared<const plan::StrategyExecutionPlan>(plan::compile_strategy_plan(recommendation, *t.map));
      EXPECT_TRUE(dry.execute_strategy_plan(dry_plan).dry_run);
      EXPECT_EQ(t.b.casino.bet_book().size(), book);
      EXPECT_EQ(t.journal()->events().size(), events);
      // Then for real.
      const auto a = t.authorize(recommendation);
      ASSERT_TRUE(t.arm(*a.plan).ok);
      ChromiumBetExecutor executor = t.real_executor(*a.plan);
      const double before = t.balance();
      const ChromiumBetPlan done = executor.execute_strategy_plan(a.plan, V(false), a.token, a.binding);
      ASSERT_EQ(done.execution_state, journal::AttemptState::clicks_completed);
      ASSERT_TRUE(done.financial_confirmation.has_value());  // the footer shows the plan's total
      EXPECT_TRUE(*done.financial_confirmation->stake == a.plan->total_amount);
      ASSERT_TRUE(done.first_target_click_at.has_value());
      engine.confirm_bet(pending->strategy, pending->bet_size);
      placed = Placed{done.attempt_id, a.plan, before};
      attempts.push_back(done.attempt_id);
    }
    const int number = numbers[i];
    t.b.casino.close_bets(t.provider);
    t.b.casino.result(t.provider, number);
    const auto [seen, at] = t.b.controller->wait_for_number(10.0);
    ASSERT_EQ(seen, std::optional<int>(number));
    t.open_round();
    if (placed) {  // the session's settlement evidence of the attempt
      const std::shared_ptr<RealBetJournal> j = t.journal();
      const std::string round = "r" + std::to_string(i);
      const Decimal per_target = placed->plan->amount_per_target;
      const std::string colour =
          number == 0 ? "green"
                      : (std::set<int>{1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}.count(number)
                             ? "red"
                             : "black");
      const bool won = placed->plan->semantic_targets.at(0) == "color." + colour;
      const Decimal payout = won ? per_target * Decimal(2) : Decimal(0);
      EXPECT_TRUE(j->record_balance_before(placed->attempt_id, Decimal::from_double(placed->before)).ok);
      EXPECT_TRUE(j->record_acceptance(placed->attempt_id, round, placed->plan->total_amount).ok);
      EXPECT_TRUE(j->record_result(placed->attempt_id, round, std::int64_t{number}, colour, payout).ok);
      EXPECT_TRUE(j->record_balance_after(placed->attempt_id, Decimal::from_double(t.balance())).ok);
      EXPECT_EQ(j->settle_attempt(placed->attempt_id).state, "settled");
    }
    const NumberResult settled = engine.process_number(number);
    if (settled.should_stop) {
      stop_index = i;
      break;
    }
    const Recommendation rec = engine.get_bet_recommendation();
    if (rec.is_stop()) {
      stop_index = i;
      break;
    }
    pending = rec.is_bet() ? std::optional<Recommendation>(rec) : std::nullopt;
  }
  ASSERT_LT(stop_index, numbers.size()) << "no stop-loss";
  EXPECT_EQ(static_cast<std::int64_t>(attempts.size()), replay.bets);

  // The bet book equals the journal: every click taken, in the journal's
  // order, each after its own "click_started".
  std::vector<std::string> journaled;
  for (const std::string& id : attempts) {
    for (const AuditEvent& e : t.journal()->events(std::string(), id))
      if (e.event_type == "click_completed") journaled.push_back(*e.locator_key);
  }
  std::vector<std::string> booked;
  for (const auto& e : t.b.casino.bet_book()) {
    EXPECT_TRUE(e.taken) << e.locator << " " << e.reason;
    booked.push_back(e.locator);
  }
  EXPECT_EQ(booked, journaled);
  for (const auto& c : t.page->clicks) {
    EXPECT_TRUE(c.after_started) << c.locator;
    EXPECT_EQ(c.book_after, c.book_before + 1) << c.locator;
  }
  EXPECT_NEAR(t.balance(), start + replay.profit, 1e-6) << summarize(replay);
}

// An "ardelo" bet of R$ 5,00 on the first two dozens: one chip, two targets.
V two_dozens(const std::string& signal_id) {
  return V::map({{"strategy", "ardelo"},
                 {"dozens", V::list({1, 2})},
                 {"bet_per_dozen", 5.0},
                 {"bet_size", 10.0},
                 {"signal_id", signal_id}});
}

TEST_F(BetExecutorEndToEnd, RefusedGateClicksNothingAndAClosedRoundLeavesAnUncertainAttempt) {
  BetTable t;
  t.open("playtech");
  const V dozens = two_dozens("s-d");
  {  // caps below the plan: the gate refuses, nothing is clicked or admitted
    const auto a = t.authorize(dozens);
    ASSERT_TRUE(t.arm(*a.plan).ok);
    BetExecutorOptions capped = t.real_options(*a.plan);
    capped.max_real_total_amount = Decimal::from_text("9.99");
    ChromiumBetExecutor executor(t.page, capped);
    try {
      executor.execute_strategy_plan(a.plan, V(false), a.token, a.binding);
      ADD_FAILURE() << "not refused";
    } catch (const ChromiumBetError& e) {
      EXPECT_STREQ(e.what(), "Execucao real bloqueada: total R$10.00 (5.00 x 2 alvos) excede o limite total R$9.99.");
    }
    EXPECT_EQ(t.b.casino.bet_book().size(), 0u);
    EXPECT_EQ(t.journal()->pending_attempt().status, "none");
  }
  {  // the round closes after the first target: the rest is refused on the page
    const auto a = t.authorize(dozens);
    ASSERT_TRUE(t.arm(*a.plan).ok);
    BetExecutorOptions observed = t.real_options(*a.plan);
    observed.click_observer = [&](std::int64_t index, bool) {
      if (index == 1) t.b.casino.close_bets(t.provider);
    };
    ChromiumBetExecutor executor(t.page, observed);
    ChromiumBetPlan record;
    try {
      executor.execute_strategy_plan(a.plan, V(false), a.token, a.binding);
      ADD_FAILURE() << "not refused";
    } catch (const ChromiumBetError& e) {
      EXPECT_EQ(e.state(), "uncertain");
      EXPECT_EQ(e.reason_code(), "controller_click_rejected");
      std::vector<std::string> trail;
      for (const AuditEvent& ev : t.journal()->events(std::string(), e.attempt_id()))
        trail.push_back(ev.event_type + (ev.reason_code ? ":" + *ev.reason_code : ""));
      EXPECT_EQ(trail.back(), "attempt_uncertain:controller_click_rejected");
      EXPECT_EQ(trail[trail.size() - 2], "click_failed:click_rejected_round_closed");
      EXPECT_EQ(t.journal()->attempt_state(e.attempt_id()).state, "uncertain");
    }
    EXPECT_TRUE(t.b.casino.wait_for_taken(2, 5s));
    EXPECT_EQ(t.taken(), 2u);  // the chip and the first dozen; never the second
  }
}

// The user's other tab of the casino in front of the table's while a plan runs, from
// before the plan or put there after its chip: every click of the plan reaches the
// table, none of them a click_exception (the executor puts the table's tab in front
// for each click).
TEST_F(BetExecutorEndToEnd, AnotherTabInFrontStillTakesEveryClickOfThePlan) {
  struct Case {
    const char* name;
    bool before_plan;
  };
  for (const Case c : {Case{"another tab in front from before the plan", true},
                       Case{"another tab put in front after the chip", false}}) {
    SCOPED_TRACE(c.name);
    BetTable t;
    t.open("playtech");
    test::LogCapture log("reduvuze_ved.controller");
    const auto table_tab = t.b.controller->run_on_page<std::shared_ptr<pw::Page>>(
        [](const std::shared_ptr<pw::Page>& page) { return page; });
    const auto other = t.b.open_tab_in_front(t.b.casino.lobby_url());
    if (!c.before_plan) t.b.show_tab(table_tab);
    const auto a = t.authorize(two_dozens(std::string("s-front-") + (c.before_plan ? "a" : "b")));
    ASSERT_TRUE(t.arm(*a.plan).ok);
    BetExecutorOptions options = t.real_options(*a.plan);
    if (!c.before_plan) {
      options.click_observer = [&](std::int64_t index, bool) {
        if (index == 0) t.b.show_tab(other);
      };
    }
    ChromiumBetExecutor executor(t.page, options);
    const ChromiumBetPlan done = executor.execute_strategy_plan(a.plan, V(false), a.token, a.binding);
    EXPECT_EQ(done.execution_state, journal::AttemptState::clicks_completed);
    ASSERT_TRUE(t.b.casino.wait_for_taken(3, 5s));
    EXPECT_EQ(t.taken(), 3u) << "the chip and both dozens";
    EXPECT_FALSE(log.has("click_exception"));
  }
}

TEST_F(BetExecutorEndToEnd, APlanSubmittedOnThePageThreadIsRefusedBeforeAnything) {
  BetTable t;
  t.open("playtech");
  const auto a = t.authorize(two_dozens("s-page-thread"));
  ASSERT_TRUE(t.arm(*a.plan).ok);
  ChromiumBetExecutor executor = t.real_executor(*a.plan);
  EXPECT_FALSE(t.page->on_page_thread());
  const std::size_t events_before = t.journal()->events().size();
  // Every entry point, real and dry, from inside a page task: each must refuse
  // at once (its own page work would wait on the thread that runs it).
  const std::vector<std::string> codes = t.b.controller->run_on_page<std::vector<std::string>>(
      [&](const std::shared_ptr<pw::Page>&) {
        std::vector<std::string> out;
        const auto refusal = [&](const std::function<void()>& call) {
          try {
            call();
            out.push_back("not refused");
          } catch (const ChromiumBetError& e) {
            out.push_back(e.reason_code() + "|" + std::string(e.state().stored_text()));
          }
        };
        refusal([&] { executor.execute_strategy_plan(a.plan, V(false), a.token, a.binding); });
        refusal([&] { executor.execute_strategy_plan(a.plan, V(true), a.token, a.binding); });
        refusal([&] { executor.dry_run(V("ardelo"), V::list({1, 2}), V(5.0)); });
        return out;
      },
      10.0);
  EXPECT_EQ(codes, std::vector<std::string>(3, "page_thread_call|"));
  EXPECT_TRUE(t.page->clicks.empty());
  EXPECT_EQ(t.b.casino.bet_book().size(), 0u);
  EXPECT_EQ(t.journal()->pending_attempt().status, "none");
  EXPECT_EQ(t.journal()->events().size(), events_before);

  // Nothing was spent: the same token and arm still carry the bet off the page thread.
  const ChromiumBetPlan done = executor.execute_strategy_plan(a.plan, V(false), a.token, a.binding);
  EXPECT_FALSE(done.dry_run);
  EXPECT_GT(t.journal()->events().size(), events_before);
  EXPECT_TRUE(t.b.casino.wait_for_taken(3, 5s));
  EXPECT_EQ(t.taken(), 3u);  // the chip and both dozens
}

TEST_F(BetExecutorEndToEnd, AStopOfTheRunInterruptsTheBet) {
  BetTable t;
  t.open("playtech");
  const auto a = t.authorize(two_dozens("s-stop"));
  ASSERT_TRUE(t.arm(*a.plan).ok);
  BetExecutorOptions observed = t.real_options(*a.plan);
  observed.click_observer = [&](std::int64_t index, bool) {
    if (index == 0) t.b.controller->stop();  // the program ends the run under the bet
  };
  ChromiumBetExecutor executor(t.page, observed);
  try {
    executor.execute_strategy_plan(a.plan, V(false), a.token, a.binding);
    ADD_FAILURE() << "not interrupted";
  } catch (const ChromiumBetError& e) {
    EXPECT_EQ(e.state(), "uncertain");
    EXPECT_EQ(e.reason_code(), "execution_interrupted");
    EXPECT_EQ(t.journal()->attempt_state(e.attempt_id()).state, "uncertain");
  }
  EXPECT_TRUE(t.b.casino.wait_for_taken(1, 5s));
  EXPECT_EQ(t.taken(), 1u);  // the chip only
}

TEST_F(BetExecutorEndToEnd, EvolutionBetHasNoFooterProof) {
  BetTable t;
  t.open("evolution");
  t.b.casino.set_fault("footer_form", "isolated");  // the Evolution footer as the reader knows it
  ASSERT_TRUE(t.b.wait_in_table("window.casinoState.faults.footer_form === 'isolated'"));
  const double start = t.balance();
  const V red = V::map({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", 5.0}, {"signal_id", "s-e"}});
  ChromiumBetExecutor dry(t.page);
  dry.execute_strategy_plan(
      std::make_shared<const plan::StrategyExecutionPlan>(plan::compile_strategy_plan(red, *t.map)));
  EXPECT_EQ(t.b.casino.bet_book().size(), 0u);
  const auto a = t.authorize(red);
  ASSERT_TRUE(t.arm(*a.plan).ok);
  ChromiumBetExecutor executor = t.real_executor(*a.plan);
  const ChromiumBetPlan done = executor.execute_strategy_plan(a.plan, V(false), a.token, a.binding);
  EXPECT_EQ(done.execution_state, journal::AttemptState::clicks_completed);
  EXPECT_FALSE(done.financial_confirmation.has_value());
  ASSERT_TRUE(t.b.casino.wait_for_taken(2, 5s));
  ASSERT_EQ(t.taken(), 2u);
  std::vector<std::string> journaled;
  for (const AuditEvent& e : t.journal()->events(std::string(), done.attempt_id))
    if (e.event_type == "click_completed") journaled.push_back(*e.locator_key);
  std::vector<std::string> booked;
  for (const auto& e : t.b.casino.bet_book()) booked.push_back(e.locator);
  EXPECT_EQ(booked, journaled);
  EXPECT_NEAR(t.balance(), start - 5.0, 1e-9);
}

}  // namespace
}  // namespace kvaro::execution
