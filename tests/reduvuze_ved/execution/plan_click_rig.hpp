#pragma once
// One authorized plan on the fixture casino, as the bet executor would run it:
// the table detected, the plan compiled, authorized and consumed on the
// controller, the preflight, a real journal in the test's storage folder with
// an arm and the admitted attempt, and each click journaled as started before
// click_locator runs it (and as completed after it was made). Header-only, for
// the click executor's browser tests and benchmark.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_detection.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "support/casino_browser.hpp"

namespace kvaro::execution::testing {

using V = plan::PlanValue;

class PlanClickRig {
 public:
  PlanClickRig()
      : probe(b.controller),
        reader(std::make_shared<table::FooterReader>(b.controller, probe)),
        exec(b.controller, probe, reader) {}

  // Opens `provider`'s table with bets open and detects it.
  void open(const std::string& provider) {
    b.open_table(provider);
    b.casino.open_bets(provider);
    if (!b.wait_in_table("document.body.dataset.phase === 'open'")) throw std::runtime_error("bets did not open");
    detect();
  }
  void detect() {
    table::ProbeDetectionPages pages(probe);
    const auto result = table::detect_table(pages);
    if (!result.ok()) throw std::runtime_error("detection refused: " + result.reason_code());
    map = std::make_shared<const providers::SemanticCapabilityMap>(*result.capability_map());
  }

  // Compiles `recommendation` on the map and consumes its authorization.
  void authorize(const V& recommendation) {
    plan = std::make_shared<plan::StrategyExecutionPlan>(plan::compile_strategy_plan(recommendation, *map));
    const auto binding = plan::PlanSessionBinding::from_capability_map("S1", *map);
    const std::shared_ptr<const plan::PlanController> controller = b.controller;
    const auto token =
        std::get<plan::PlanAuthorizationToken>(plan::issue_plan_authorization(controller, binding, *plan));
    lease.emplace(
        std::get<plan::PlanExecutionLease>(plan::consume_plan_authorization(token, controller, binding, *plan, map)));
  }
  // One red bet of `amount` (a Playtech or Evolution table).
  void authorize_red(double amount) {
    authorize(V::map({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", V(amount)}}));
  }

  // A new journal in a folder of its own (one pending attempt per journal), an
  // arm for the plan's table and the attempt admitted under it, bound to the lease.
  void admit() {
    JournalOpenOptions o;
    o.initialize = true;
    journal = std::make_shared<RealBetJournal>(b.dir / ("journal-" + std::to_string(++admissions)),
                                               std::string("session-1"), std::string("run-1"), o);
    const auto ctx = context();
    const JournalResult arm = journal->create_arm(ctx->binding.provider(), ctx->binding.table_id(), std::string("1000"),
                                                  std::string("1000"), 300.0);
    if (!arm.ok) throw std::runtime_error("arm refused: " + arm.status);
    arm_id = arm.arm_id;
    AttemptContext c;
    c.provider = ctx->binding.provider();
    c.table_id = ctx->binding.table_id();
    c.strategy = "divu";
    c.target_contract = R"({"target":"red"})";
    c.plan_sha256 = plan->plan_sha256;
    c.amount_per_target = plan::detail::money_text(plan->total_amount);
    c.total_amount = plan::detail::money_text(plan->total_amount);
    c.click_count = static_cast<std::int64_t>(plan->physical_locator_sequence.size());
    const JournalResult admitted = journal->admit_attempt(arm_id, c);
    if (!admitted.ok) throw std::runtime_error("admission refused: " + admitted.reason_code);
    attempt_id = admitted.attempt_id;
    plan::bind_plan_execution(*lease, *b.controller, journal, arm_id, attempt_id);
  }
  // Authorize, preflight (it must pass) and admit.
  void ready_red(double amount) {
    authorize_red(amount);
    if (exec.validate_plan_execution(*lease) != PreflightAnswer::passed) throw std::runtime_error("preflight refused");
    admit();
  }

  plan::ExecutionContextRef context() const { return plan::plan_execution_context(*lease, *b.controller); }
  const std::string& locator(std::size_t i) const { return plan->physical_locator_sequence.at(i); }
  std::string kind(std::size_t i) const {
    return plan::detail::plan_click_effects(*plan).at(i).is_zero() ? "chip" : "target";
  }

  // Journals click `i` as started, runs it and journals it as completed when made.
  bool click(std::size_t i) {
    const JournalResult started = journal->start_click(attempt_id, static_cast<std::int64_t>(i), kind(i), locator(i));
    if (!started.ok) throw std::runtime_error("click_started refused: " + started.reason_code);
    const bool made = exec.click_locator(locator(i), *lease);
    if (made) journal->complete_click(attempt_id, static_cast<std::int64_t>(i));
    return made;
  }

  // A round that settles what the table holds (0 wins nothing) and opens the
  // next; every fault switch off.
  void next_round(const std::string& provider) {
    b.casino.clear_faults();
    b.casino.close_bets(provider);
    b.casino.result(provider, 0);
    b.casino.open_bets(provider);
    if (!b.wait_in_table("document.body.dataset.phase === 'open' && window.casinoState.stake === 0 &&"
                         " Object.keys(window.casinoState.faults).length === 0"))
      throw std::runtime_error("the next round did not open");
    exec.set_plan_result_monotonic(std::nullopt);
    exec.TEST_set_before_commit({});
  }

  // The bet book entries of the casino taken so far.
  std::vector<test::BetBookEntry> taken() const {
    std::vector<test::BetBookEntry> out;
    for (const auto& e : b.casino.bet_book())
      if (e.taken) out.push_back(e);
    return out;
  }

  test::CasinoBrowser b;
  table::TableProbe probe;
  std::shared_ptr<table::FooterReader> reader;
  ClickExecutor exec;
  std::shared_ptr<const providers::SemanticCapabilityMap> map;
  std::shared_ptr<plan::StrategyExecutionPlan> plan;
  std::optional<plan::PlanExecutionLease> lease;
  std::shared_ptr<RealBetJournal> journal;
  std::string arm_id, attempt_id;
  int admissions = 0;
};

}  // namespace kvaro::execution::testing
