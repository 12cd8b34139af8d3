// Real submissions on the fixture casino's Playtech table (headed Debian
// chromium; run under xvfb-run), through a session owner with its real
// journal, arm pointer, bet executor and strategy engine:
//
// - BM_Submission: one Divu bet of 5 per iteration, submitted, confirmed and
//   settled by the next number. The mean of each stage of the submission's
//   TIMING line; the driver round trips of the whole submission and of each
//   step the session asks of its browser and the executor asks of its page,
//   counted in the client, against the floor of the steps the submission
//   needs (two table revalidations, the admission's three footer reads, the
//   preflight's three trips, seven per click), the revalidation and footer
//   read floors measured by a bare call in the same run; the submission's
//   time against its trips priced at a bare page evaluation of the same run;
//   the journal's commits and syncs per submission and per bet; per bet
//   (submitted, proven and confirmed as the browser mission does it), the
//   recommendation's conversions to and from its map form and the plan
//   compilations.
// - BM_AttemptBalance: the balance step that precedes each selection of a
//   browser mission, per spin: the session's refresh_attempt_balance with the
//   engine's stop-loss share, bind_attempt_admission, and the balance handed
//   to the engine; its trips against one revalidation and the balance proof's
//   two footer reads, its journal commits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "../support/bet_path_count.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/history/backtester.hpp"
#include "core/runtime/test_support.hpp"
#include "journal_counters.hpp"
#include "reduvuze_ved/execution/bet_executor.hpp"
#include "reduvuze_ved/session/session_browser_fixture.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kPreflightFloor = 3;  // scale, evidence, one footer read
constexpr std::uint64_t kClickFloor = 7;      // snapshot (3), native click, three releases
// The admission's footer reads: the balance proof's two, the admission's own.
constexpr std::uint64_t kAdmissionFooterReads = 3;
// The balance read before a selection: the balance proof's two footer reads.
constexpr std::uint64_t kBalanceFooterReads = 2;

double since_ms(SteadyClock::time_point t0) {
  return std::chrono::duration<double, std::milli>(steady_now() - t0).count();
}

struct StepCount {
  std::uint64_t calls = 0;
  std::uint64_t trips = 0;
  double ms = 0;
};

// Driver round trips and time of each named step, read from the client's
// connection counter around the call (kept when the call throws).
class StepLedger {
 public:
  std::function<std::uint64_t()> trips;
  std::map<std::string, StepCount> steps;

  template <class Call>
  decltype(auto) count(const std::string& step, Call&& call) {
    struct Book {
      StepLedger& ledger;
      const std::string& step;
      std::uint64_t before;
      SteadyClock::time_point t0;
      ~Book() {
        StepCount& c = ledger.steps[step];
        ++c.calls;
        c.trips += ledger.now() - before;
        c.ms += since_ms(t0);
      }
    } book{*this, step, now(), steady_now()};
    return call();
  }
  std::uint64_t now() const { return trips ? trips() : 0; }
};

// The executor's real page, each call counted.
class CountedPage final : public execution::BetExecutorPage {
 public:
  CountedPage(std::shared_ptr<execution::BetExecutorPage> inner, StepLedger& ledger)
      : inner_(std::move(inner)), ledger_(ledger) {}
  std::shared_ptr<const plan::PlanController> plan_controller() const override { return inner_->plan_controller(); }
  PreflightAnswer validate_plan_execution(const plan::PlanExecutionLease& execution) override {
    return ledger_.count("preflight", [&] { return inner_->validate_plan_execution(execution); });
  }
  bool click_locator(const std::string& locator, const plan::PlanExecutionLease* execution) override {
    return ledger_.count("click", [&] { return inner_->click_locator(locator, execution); });
  }
  std::string last_plan_click_rejection() const override { return inner_->last_plan_click_rejection(); }
  table::TableIdentityRevalidation revalidate_table_identity(const providers::SemanticCapabilityMap& map) override {
    return ledger_.count("executor_revalidation", [&] { return inner_->revalidate_table_identity(map); });
  }
  bool can_confirm_financial_effect() const override { return inner_->can_confirm_financial_effect(); }
  std::optional<table::FooterProof> confirm_plan_financial_effect(const plan::PlanExecutionLease& execution) override {
    return ledger_.count("financial_confirmation", [&] { return inner_->confirm_plan_financial_effect(execution); });
  }
  bool pause_unless_stopped(double seconds) override {
    return ledger_.count("pause", [&] { return inner_->pause_unless_stopped(seconds); });
  }

 private:
  std::shared_ptr<execution::BetExecutorPage> inner_;
  StepLedger& ledger_;
};

// The session's real browser, each call that may reach the page counted.
class CountedBrowser final : public session::SessionBrowser {
 public:
  CountedBrowser(std::shared_ptr<session::SessionBrowser> inner, StepLedger& ledger)
      : inner_(std::move(inner)), ledger_(ledger), page_(std::make_shared<CountedPage>(inner_->bet_page(), ledger)) {}

  void attach_live_source(std::shared_ptr<LiveNumberSource> source, bool owns) override {
    inner_->attach_live_source(std::move(source), owns);
  }
  void start() override { inner_->start(); }
  bool stop() override { return inner_->stop(); }
  table::TableDetectionResult detect() override {
    return ledger_.count("detect", [&] { return inner_->detect(); });
  }
  table::TableIdentityRevalidation revalidate(const providers::SemanticCapabilityMap& map) override {
    last_map = map;
    return ledger_.count("revalidation", [&] { return inner_->revalidate(map); });
  }
  std::optional<RoundState> read_round_state(const providers::SemanticCapabilityMap& map) override {
    return ledger_.count("round_state", [&] { return inner_->read_round_state(map); });
  }
  std::optional<Decimal> read_table_balance(const providers::SemanticCapabilityMap& map) override {
    return ledger_.count("table_balance", [&] { return inner_->read_table_balance(map); });
  }
  void set_original_zero_financial_required(bool required) override {
    inner_->set_original_zero_financial_required(required);
  }
  std::optional<Decimal> read_original_zero_balance(const providers::SemanticCapabilityMap& map) override {
    return ledger_.count("balance_read", [&] { return inner_->read_original_zero_balance(map); });
  }
  bool take_original_zero_preflight_drift(const providers::SemanticCapabilityMap& map,
                                          const std::string& signal) override {
    return ledger_.count("preflight_drift", [&] { return inner_->take_original_zero_preflight_drift(map, signal); });
  }
  void set_absent_stake_grant(std::optional<table::AbsentStakeGrant> grant) override {
    ledger_.count("absent_stake_grant", [&] { inner_->set_absent_stake_grant(std::move(grant)); });
  }
  void clear_user_balance_proof() override {
    ledger_.count("clear_balance_proof", [&] { inner_->clear_user_balance_proof(); });
  }
  bool confirm_user_balance(const providers::SemanticCapabilityMap& map, const Decimal& value) override {
    return ledger_.count("confirm_user_balance", [&] { return inner_->confirm_user_balance(map, value); });
  }
  std::optional<table::BalanceRefusalView> balance_refusal_detail() override {
    return inner_->balance_refusal_detail();
  }
  std::shared_ptr<ReduvuzeVEDController> controller() override { return inner_->controller(); }
  std::shared_ptr<execution::BetExecutorPage> bet_page() override { return page_; }
  bool validate_original_zero_admission(const providers::SemanticCapabilityMap& map, const std::string& signal,
                                        std::int64_t generation) override {
    return ledger_.count("admission_footer",
                         [&] { return inner_->validate_original_zero_admission(map, signal, generation); });
  }
  void set_plan_result_monotonic(std::optional<double> at) override {
    ledger_.count("result_deadline", [&] { inner_->set_plan_result_monotonic(at); });
  }
  void clear_plan_evidence() override {
    ledger_.count("clear_plan_evidence", [&] { inner_->clear_plan_evidence(); });
  }

  std::optional<providers::SemanticCapabilityMap> last_map;

 private:
  std::shared_ptr<session::SessionBrowser> inner_;
  StepLedger& ledger_;
  std::shared_ptr<CountedPage> page_;
};

// The session tests' own casino fixture, driven by hand: its browser is the
// counted one.
class Rig final : public test::SessionOnCasino {
 public:
  StepLedger ledger;
  std::shared_ptr<CountedBrowser> counted;
  std::shared_ptr<pw::Page> client;

  using SessionOnCasino::casino;
  using SessionOnCasino::s;

  ~Rig() override {
    if (started_) TearDown();
  }
  void TestBody() override {}
  bool start() {
    started_ = true;
    SetUp();
    if (!s) return false;
    s->open_browser();
    open_table("playtech");
    client = page().run_on_page<std::shared_ptr<pw::Page>>([](const std::shared_ptr<pw::Page>& p) { return p; }, 10.0);
    ledger.trips = [this] { return client->driver_round_trips(); };
    return true;
  }
  std::shared_ptr<session::SessionBrowser> make_browser(const ReduvuzeVEDConfig& c) override {
    counted = std::make_shared<CountedBrowser>(SessionOnCasino::make_browser(c), ledger);
    return counted;
  }
  // A fresh mission with real bets on, over an open round.
  bool ready() {
    if (!s->snapshot_status().mission_id.empty()) s->stop_mission();
    s->detect_table();
    casino.open_bets("playtech");
    if (!wait_in_table("document.body.dataset.phase === 'open'")) return false;
    session::MissionRequest r;
    r.bankroll = std::int64_t{1000};
    s->start_mission(r);
    return s->enable_real().state == session::SessionState::real_enabled;
  }
  // One bare page evaluation: its trips and milliseconds.
  std::pair<std::uint64_t, double> bare_evaluate() {
    const std::uint64_t before = ledger.now();
    const auto t0 = steady_now();
    page().run_on_page<int>(
        [](const std::shared_ptr<pw::Page>& p) {
          p->main_frame()->evaluate("1 + 1", pw::JsUndefined{}, pw::Deadline::in(5s));
          return 0;
        },
        10.0);
    return {ledger.now() - before, since_ms(t0)};
  }

 private:
  bool started_ = false;

 public:
  // Trips of one bare revalidation and one bare footer read.
  std::pair<std::uint64_t, std::uint64_t> step_floors() {
    const std::uint64_t t0 = ledger.now();
    counted->revalidate(*counted->last_map);
    const std::uint64_t t1 = ledger.now();
    counted->read_table_balance(*counted->last_map);
    return {t1 - t0, ledger.now() - t1};
  }
};

// An engine whose current recommendation is a Divu bet of 5 on black.
std::unique_ptr<StrategyManager> engine_betting_black() {
  auto engine = std::make_unique<StrategyManager>();
  BacktestConfig cfg;
  cfg.active = {"divu"};
  cfg.divu_consecutive = 2;
  engine->set_bankroll(1000.0);
  engine->set_active_strategies(StrategySet::of(cfg.active));
  engine->configure(nlohmann::json(cfg.configure_kwargs()));
  engine->start_session();
  engine->process_number(1);
  engine->process_number(3);
  return engine;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Mean milliseconds of each stage over the "TIMING <label>...: ..." lines
// (a click's label ends with its index).
std::map<std::string, double> stage_means(const std::vector<std::string>& lines, const std::string& label) {
  const std::string head = "TIMING " + label;
  std::map<std::string, double> total;
  int n = 0;
  for (const auto& line : lines) {
    const auto at = line.find(head);
    const auto colon = at == std::string::npos ? at : line.find(": ", at);
    if (colon == std::string::npos) continue;
    ++n;
    std::istringstream parts(line.substr(colon + 2));
    std::string part;
    while (parts >> part) {
      const auto eq = part.find('=');
      if (eq != std::string::npos) total[part.substr(0, eq)] += std::stod(part.substr(eq + 1));
    }
  }
  for (auto& [stage, ms] : total) ms /= n;
  return total;
}

void report_journal(benchmark::State& state, const std::string& per, const JournalCounts& j, double n) {
  state.counters["journal_commits_per_" + per] = static_cast<double>(j.commits) / n;
  state.counters["journal_written_commits_per_" + per] = static_cast<double>(j.database_syncs) / n;
  state.counters["journal_rollback_syncs_per_" + per] = static_cast<double>(j.rollback_syncs) / n;
  state.counters["journal_dir_syncs_per_" + per] = static_cast<double>(j.dir_syncs) / n;
  state.counters["journal_fsync_calls_per_" + per] = static_cast<double>(j.fsyncs) / n;
  state.counters["journal_sync_ms_per_" + per] = static_cast<double>(j.sync_ns) / 1e6 / n;
}

void BM_Submission(benchmark::State& state) {
  install_journal_counters();
  const auto log = test::capture("reduvuze_ved.single_table_session", Level::Info);
  const auto click_log = test::capture("reduvuze_ved.controller", Level::Info);
  Rig rig;
  if (!rig.start()) return state.SkipWithError("the session did not start");
  std::vector<std::unique_ptr<StrategyManager>> engines;
  std::map<std::string, StepCount> steps;
  std::vector<double> submit_ms, bare_ms;
  std::uint64_t trips = 0, bare_trips = 0, clicks = 0, revalidation_floor = 0, footer_floor = 0;
  JournalCounts submit_journal, bet_journal;
  BetPathCount bet_work;
  for (auto _ : state) {
    state.PauseTiming();
    if (!rig.ready()) return state.SkipWithError("no open round with real bets on");
    engines.push_back(engine_betting_black());
    StrategyManager& engine = *engines.back();
    const Recommendation rec = engine.get_bet_recommendation();
    const plan::RecommendationInput bet(rec);
    const session::SessionStatus seen = rig.s->snapshot_status();
    session::SubmissionRequest request;
    request.profit = std::int64_t{0};
    request.expected_status = &seen;
    request.recommendation_guard = &engine;
    request.result_at = monotonic_seconds();
    rig.ledger.steps.clear();
    const JournalCounts j0 = journal_counts();
    const std::uint64_t t0 = rig.ledger.now();
    const BetPathCount w0 = bet_path_count();
    const auto c0 = steady_now();
    state.ResumeTiming();
    const session::SubmissionReceipt r = rig.s->submit_recommendation(bet, request);
    state.PauseTiming();
    submit_ms.push_back(since_ms(c0));
    trips += rig.ledger.now() - t0;
    const JournalCounts j1 = journal_counts();
    submit_journal = submit_journal + (j1 - j0);
    if (r.outcome != session::ReceiptOutcome::confirmed)
      return state.SkipWithError(("not confirmed: " + r.reason_code).c_str());
    for (const auto& [step, c] : rig.ledger.steps) {
      steps[step].calls += c.calls;
      steps[step].trips += c.trips;
      steps[step].ms += c.ms;
    }
    clicks += rig.ledger.steps["click"].calls;
    // The bet's remaining life, as the browser mission lives it: the
    // receipt's proof, its one confirmation and its settlement.
    if (!rig.s->verify_submission_receipt(r, bet, &seen)) return state.SkipWithError("receipt not proven");
    if (!rig.s->confirm_submission_receipt(r, bet, engine, &seen)) return state.SkipWithError("confirmation refused");
    bet_work = bet_work + (bet_path_count() - w0);
    rig.casino.close_bets("playtech");
    rig.casino.result("playtech", 2);
    engine.process_number(2);
    if (!rig.s->confirmed_exposure().empty()) return state.SkipWithError("the bet was not settled");
    bet_journal = bet_journal + (journal_counts() - j0);
    // The floors, in the same run.
    for (int i = 0; i < 3; ++i) {
      const auto [n, ms] = rig.bare_evaluate();
      bare_trips += n;
      bare_ms.push_back(ms);
    }
    const auto [revalidation, footer] = rig.step_floors();
    revalidation_floor = std::max(revalidation_floor, revalidation);
    footer_floor = std::max(footer_floor, footer);
    state.ResumeTiming();
  }

  const double n = static_cast<double>(state.iterations());
  const double per_submission = static_cast<double>(trips) / n;
  const double floor =
      static_cast<double>(2 * revalidation_floor + kAdmissionFooterReads * footer_floor + kPreflightFloor) +
      static_cast<double>(kClickFloor * clicks) / n;
  const double bare_trip_ms = median(bare_ms) / std::max(1.0, static_cast<double>(bare_trips) / (3 * n));
  state.counters["trips_per_submission"] = per_submission;
  state.counters["trips_floor"] = floor;
  state.counters["trips_ratio"] = per_submission / floor;
  state.counters["clicks_per_submission"] = static_cast<double>(clicks) / n;
  state.counters["floor_revalidation"] = static_cast<double>(revalidation_floor);
  state.counters["floor_footer_read"] = static_cast<double>(footer_floor);
  std::uint64_t attributed = 0;
  for (const auto& [step, c] : steps) {
    attributed += c.trips;
    state.counters["calls." + step] = static_cast<double>(c.calls) / n;
    state.counters["trips." + step] = static_cast<double>(c.trips) / n;
    state.counters["ms." + step] = c.ms / n;
  }
  state.counters["trips.outside_steps"] = static_cast<double>(trips - attributed) / n;
  state.counters["submit_ms_p50"] = median(submit_ms);
  state.counters["bare_evaluate_ms_p50"] = median(bare_ms);
  state.counters["bare_evaluate_trips"] = static_cast<double>(bare_trips) / (3 * n);
  state.counters["submit_over_trips_x_bare"] = median(submit_ms) / (per_submission * bare_trip_ms);
  for (const auto& [stage, ms] : stage_means(log->lines(), "plan submit")) state.counters["stage_ms." + stage] = ms;
  for (const auto& [stage, ms] : stage_means(click_log->lines(), "plan click"))
    state.counters["click_stage_ms." + stage] = ms;
  report_journal(state, "submission", submit_journal, n);
  report_journal(state, "bet", bet_journal, n);
  state.counters["to_json_per_bet"] = static_cast<double>(bet_work.to_json) / n;
  state.counters["from_json_per_bet"] = static_cast<double>(bet_work.from_json) / n;
  state.counters["plan_compilations_per_bet"] = static_cast<double>(bet_work.compilations) / n;
}
BENCHMARK(BM_Submission)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_AttemptBalance(benchmark::State& state) {
  install_journal_counters();
  Rig rig;
  if (!rig.start()) return state.SkipWithError("the session did not start");
  if (!rig.ready()) return state.SkipWithError("no open round with real bets on");
  const auto engine = engine_betting_black();
  std::vector<double> spin_ms, bare_ms;
  std::uint64_t trips = 0, bare_trips = 0, balances = 0;
  rig.ledger.steps.clear();
  const JournalCounts j0 = journal_counts();
  for (auto _ : state) {
    const std::uint64_t t0 = rig.ledger.now();
    const auto c0 = steady_now();
    const std::optional<Decimal> balance =
        rig.s->refresh_attempt_balance(session::MissionValue(engine->status_snapshot()->stop_loss_pct));
    rig.s->bind_attempt_admission(*engine);
    engine->update_attempt_balance(balance);
    spin_ms.push_back(since_ms(c0));
    trips += rig.ledger.now() - t0;
    balances += balance.has_value();
    state.PauseTiming();
    const auto [n, ms] = rig.bare_evaluate();
    bare_trips += n;
    bare_ms.push_back(ms);
    state.ResumeTiming();
  }
  const JournalCounts journal = journal_counts() - j0;
  const std::map<std::string, StepCount> steps = rig.ledger.steps;
  const auto [revalidation_floor, footer_floor] = rig.step_floors();

  const double n = static_cast<double>(state.iterations());
  const double per_spin = static_cast<double>(trips) / n;
  const double floor = static_cast<double>(revalidation_floor + kBalanceFooterReads * footer_floor);
  const double bare_trip_ms = median(bare_ms) / std::max(1.0, static_cast<double>(bare_trips) / n);
  state.counters["trips_per_spin"] = per_spin;
  state.counters["trips_floor"] = floor;
  state.counters["trips_ratio"] = per_spin / floor;
  for (const auto& [step, c] : steps) {
    if (step == "table_balance") continue;  // the floor's own read, outside the spins
    state.counters["calls." + step] = static_cast<double>(c.calls) / n;
    state.counters["trips." + step] = static_cast<double>(c.trips) / n;
  }
  state.counters["balance_read"] = static_cast<double>(balances) / n;
  state.counters["spin_ms_p50"] = median(spin_ms);
  state.counters["bare_evaluate_ms_p50"] = median(bare_ms);
  state.counters["spin_over_trips_x_bare"] = median(spin_ms) / (per_spin * bare_trip_ms);
  report_journal(state, "spin", journal, n);
}
BENCHMARK(BM_AttemptBalance)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvaro::bench
