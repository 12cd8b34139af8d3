// One real bet from the winning number to its first chip click, on the fixture
// casino's Playtech table (Debian chromium, headed: run under xvfb-run).
//
// Each bet: the casino sends a result frame; the number travels through the
// extension, the collector and the live source; the engine (Divu, primed with
// two reds outside the timing) answers "BET"; the plan is compiled, authorized
// and armed; execute_strategy_plan runs the gates with the live revalidation,
// the preflight, the journal admission and the first click's page task. The
// interval ends when the casino's bet book takes the chip. Both instants are on
// the casino's steady clock. No fixed wait lies inside it: every bet loses, so
// the footer never shows a win (no after-win settle read) and click_delay only
// follows a click.
//
// The floor, alternating with the bets in the same run: the same result frame
// and number transport, then one bare native click of the same chip in one
// page task. Ratio = median bet / median floor.
//
// Driver round trips per bet are counted in the client (every call awaiting an
// answer, from the result frame to the end of the bet; handle releases are not
// awaited and not counted) beside the fewest the page work allows for this
// two-click plan: revalidation's two evaluations, the preflight's footer read,
// per click three snapshot trips and the click, and one footer read of the
// confirmation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "../support/program_dir.hpp"
#include "../support/stand_in_span.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/history/backtester.hpp"
#include "reduvuze_ved/config/real_bets_arm.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/execution/controller_bet_page.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/locator_clicks.hpp"
#include "reduvuze_ved/table/table_detection.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "support/casino_browser.hpp"
#include "support/real_bet_options.hpp"

namespace {

using namespace kvaro;
using namespace kvaro::execution;
using V = plan::PlanValue;

constexpr int kBets = 20;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

void BM_ResultToFirstChipClick(benchmark::State& state) {
  kvaro::bench::use_own_program_dir("kvaro-bench-bet-executor");
  test::CasinoBrowser b;
  auto probe = std::make_shared<table::TableProbe>(b.controller);
  auto reader = std::make_shared<table::FooterReader>(b.controller, *probe);
  auto clicks = std::make_shared<ClickExecutor>(b.controller, *probe, reader);
  auto page = std::make_shared<ControllerBetPage>(b.controller, probe, reader, clicks);
  const std::string store = (b.dir / "store").string();
  std::filesystem::create_directories(store);
  _real_bet_journal(store, false, true);
  b.open_table("playtech");
  b.casino.open_bets("playtech");
  b.wait_in_table("document.body.dataset.phase === 'open'");
  table::ProbeDetectionPages pages(*probe);
  const auto detected = table::detect_table(pages);
  if (!detected.ok()) {
    state.SkipWithError("detection refused");
    return;
  }
  auto map = std::make_shared<const providers::SemanticCapabilityMap>(*detected.capability_map());
  b.casino.close_bets("playtech");
  BacktestConfig cfg;
  cfg.active = {"divu"};
  cfg.divu_consecutive = 2;
  cfg.stop_loss_pct = 100.0;

  // Ends a spin: the number reached the program, the round is open again.
  const auto number_arrives = [&](int expected) {
    const auto [seen, at] = b.controller->wait_for_number(10.0);
    if (seen != expected) throw std::runtime_error("unexpected number");
  };
  // The driver calls the client has made so far (its own count).
  const auto calls = [&] {
    return b.controller->run_on_page<std::uint64_t>(
        [](const std::shared_ptr<pw::Page>& p) { return p->driver_round_trips(); });
  };
  std::vector<double> bets, floors, trips;
  for (auto _ : state) {
    for (int i = 0; i < kBets; ++i) {
      // ---- the floor: the same transport, then a bare chip click ----
      {
        const std::size_t book = b.casino.bet_book().size();
        const double t0 = b.casino.now_seconds();
        b.casino.result("playtech", 5);
        b.casino.open_bets("playtech");
        number_arrives(5);
        b.controller->run_on_page<bool>(
            [](const std::shared_ptr<pw::Page>& p) { return table::click_locator_on_page(p, "chipsPanel.chip500"); });
        b.casino.wait_for_book(book + 1, std::chrono::seconds(5));
        floors.push_back((b.casino.bet_book().at(book).at - t0) * 1000.0);
        b.casino.close_bets("playtech");
      }
      // ---- one bet ----
      StrategyManager engine;
      engine.set_bankroll(cfg.bankroll);
      engine.set_active_strategies(StrategySet::of(cfg.active));
      engine.configure(nlohmann::json(cfg.configure_kwargs()));
      engine.start_session();
      engine.process_number(1);
      engine.get_bet_recommendation();
      engine.process_number(3);
      engine.get_bet_recommendation();
      const std::size_t book = b.casino.bet_book().size();
      const std::uint64_t requests = calls();
      const double t0 = b.casino.now_seconds();
      b.casino.result("playtech", 5);
      b.casino.open_bets("playtech");
      number_arrives(5);
      engine.process_number(5);
      const Recommendation rec = engine.get_bet_recommendation();
      if (!rec.is_bet()) {
        state.SkipWithError("the engine gave no bet");
        return;
      }
      const V recommendation = plan::from_recommendation(rec);
      auto compiled =
          std::make_shared<const plan::StrategyExecutionPlan>(plan::compile_strategy_plan(recommendation, *map));
      auto binding = plan::PlanSessionBinding::from_capability_map("S1", *map);
      const std::shared_ptr<const plan::PlanController> owner = b.controller;
      auto token = std::make_shared<const plan::PlanAuthorizationToken>(
          std::get<plan::PlanAuthorizationToken>(plan::issue_plan_authorization(owner, binding, *compiled)));
      create_plan_real_bet_arm(store, map->provider(), map->table_id(),
                               plan::detail::money_text(compiled->amount_per_target),
                               plan::detail::money_text(compiled->total_amount), 60.0);
      ChromiumBetExecutor executor(
          page, test::real_bet_options(map, store, compiled->amount_per_target, compiled->total_amount,
                                       _real_bet_journal(store, true)));
      const ChromiumBetPlan done = executor.execute_strategy_plan(compiled, V(false), token, binding);
      trips.push_back(static_cast<double>(calls() - requests));
      if (done.execution_state != journal::AttemptState::clicks_completed || b.casino.bet_book().size() <= book) {
        state.SkipWithError("the bet was not placed");
        return;
      }
      bets.push_back((b.casino.bet_book().at(book).at - t0) * 1000.0);
      // The round ends with the bet lost; the operator ends its attempt.
      b.casino.close_bets("playtech");
      b.casino.result("playtech", 0);
      number_arrives(0);
      b.casino.open_bets("playtech");
      b.wait_in_table("window.casinoState.stake === 0");
      const auto j = _real_bet_journal(store, true);
      j->mark_uncertain(done.attempt_id, std::string("execution_failed"));
      j->reconcile_attempt(done.attempt_id, std::string("reconciled_effect"));
      b.casino.close_bets("playtech");
    }
  }
  state.counters["bet_median_ms"] = percentile(bets, 0.5);
  state.counters["bet_p99_ms"] = percentile(bets, 0.99);
  state.counters["floor_median_ms"] = percentile(floors, 0.5);
  state.counters["ratio_to_floor"] = percentile(bets, 0.5) / percentile(floors, 0.5);
  state.counters["trips_per_bet"] = percentile(trips, 0.5);
  // 2 (revalidation) + 1 (preflight read) + 2 clicks x (3 snapshot + click) + 1 (confirmation).
  state.counters["trips_fewest"] = 12;
  kvaro::bench::stand_in_span() = kvaro::bench::StandInSpan{bets, percentile(trips, 0.5)};
}
BENCHMARK(BM_ResultToFirstChipClick)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
