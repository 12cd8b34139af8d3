// A browser mission's bet from the result frame to its first chip click, over the real
// session owner (Debian's chromium, headed: run under xvfb-run) on the fixture casino's
// Playtech table, with the program's extension relaying into the session's collector.
//
// The mission runs as the window's mission thread runs it: the play loop waits for the
// collector's number, settles it in the engine, the profile and the daily ledger, asks
// the runner for the recommendation with its reservation, waits until the table takes
// bets, and submits the bet through the session, which clicks. Only the mission's bet
// road is wrapped, to stamp each stage on the casino's clock (its bet book's). Divu
// runs alone on a run of one and the numbers alternate red and black, so every number
// settles the last bet as won and brings a new R$ 5 bet. The dealer opens the round
// right after the result, as the bet executor's benchmark does.
//
// Reported, median and 99th percentile (ms; over 20 bets the 99th percentile is the
// slowest bet):
//   total       result frame sent -> the casino takes the first chip
//   own         Kvaro's work: transport + settle + balance + recommend + submit
//   transport   frame -> the number in the play loop: page, extension, collector, queue
//   settle      the number settled (engine, profile, daily ledger, the session's settlement)
//   balance     the table balance read, the session's selection bound into the engine
//   recommend   the engine's recommendation and its ledger reservation
//   wait_open   fixed wait: until the round is open (the loop's minimum delay and polls)
//   submit      the session's submission up to the first click: the table check, the
//               plan, the arm, the admission and journal, the executor's gates, the click
//   between     what is left: the loop's status lines and the round-trip probes
// The balance and the recommendation are the two halves of the runner's
// recommend_with_reservation, which reads the balance first when no bet is in play (as
// here); the bench calls them one after the other to time them apart.
//
// BM_WindowMissionResultToFirstChipClick runs the same bets on the main window's runner,
// engine and profile store (the window built as the window benchmarks build it), with
// the window's event loop handling the mission's events while the bench waits; its
// window_share_* counters are its medians minus those of the run without the window.
//
// The same binary runs the bet executor's benchmark (BM_ResultToFirstChipClick: the
// same span with a stand-in for the session, over its own browser); this benchmark then
// reports the session's and the mission's share as its median minus that one's, and the
// ratio of the two medians, of the whole span and of Kvaro's own work. The executor's
// pacing (its click delay) follows a click, so none of it lies before the first click.
// Driver round trips are counted by the page's client from the result frame to the end
// of the bet's cycle (its confirmation included), and up to the submission; the probe
// at the submission runs on the page thread without a driver call (in "between").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "../support/bench_stats.hpp"
#include "../support/bet_path_count.hpp"
#include "../support/stand_in_span.hpp"
#include "../support/window_bench.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/history/history_sink.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/paths.hpp"
#include "mission/bet_roads.hpp"
#include "mission/mission_runner.hpp"
#include "mission/screen_runtime.hpp"
#include "mission/spin_flow_monitor.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/extension_runtime.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"
#include "support/browser_test_setup.hpp"
#include "support/fixture_casino.hpp"
#include "util/timefmt.hpp"

namespace {

using namespace kvaro;
using namespace std::chrono_literals;

constexpr int kWarmUp = 2;
constexpr int kBets = 20;

// The stamps of one bet's cycle, casino seconds; 0 until stamped.
struct Stamps {
  double sent = 0, number = 0, settled = 0, balance_done = 0, recommended = 0, open_asked = 0, open_seen = 0,
         submit_start = 0, submit_end = 0, cycle_end = 0, first_click = 0;
  std::uint64_t trips_before = 0, trips_at_submit = 0, trips_after = 0;
  bench::BetPathCount work;  // conversions and compilations of the bet's cycle
};

class Rig {
 public:
  // With `app`, the mission runs on the window's runner, engine and profile store, and
  // the window handles the mission's events on its thread while the bench waits.
  explicit Rig(test::FixtureCasino& casino, gui::KvaroApp* app = nullptr) : casino_(casino), app_(app) {}

  // Everything up to a running mission with real bets on; false with `why` set.
  bool open(std::string& why) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvaro-one-click-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return fail(why, "mkdtemp");
    dir_ = tmpl;
    LiveNumberSourceOptions o;
    o.port = 0;
    collector = std::make_shared<LiveNumberSource>(o);
    if (!collector->start()) return fail(why, "collector");
    const ReduvuzeVEDConfig config = test::browser_test_config(dir_, casino_.lobby_url(), 1280, 720);
    prepare_extension_runtime((std::filesystem::path(KVARO_SOURCE_DIR) / "extension").string(), *config.extension_dir,
                              collector->port(), collector->secret());
    session::SessionOptions options;
    options.packaged = false;
    options.live_source = collector;
    options.controller_factory = [](const ReduvuzeVEDConfig& c) {
      return session::make_controller_browser(c, test::browser_test_platform());
    };
    session = std::make_shared<session::SingleTableSession>(config, std::move(options));

    if (app_) {
      shared = app_->shared();
      runner = app_->runner().shared_from_this();
      if (!shared->data_manager->get_current_user()) return fail(why, "no profile in the window");
    } else {
      shared = std::make_shared<mission::AppShared>();
      shared->data_manager = std::make_shared<DataManager>(dir_ / "data");
      shared->data_manager->set_history_factory(spin_history_factory(dir_ / "history.db"));
      shared->data_manager->set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
      shared->strategy_manager = std::make_shared<StrategyManager>();
      shared->set_ui_call_sink([](std::function<void()>) { return true; });
      if (!shared->data_manager->activate_profile("ana", true).first) return fail(why, "profile");
      runner = std::make_shared<mission::MissionRunner>(shared);
    }
    shared->data_manager->update_bankroll(1000.0);

    try {
      session->open_browser();
      const std::string url = casino_.table_url("playtech");
      session->browser()->controller()->run_on_page<int>(
          [url](const std::shared_ptr<pw::Page>& p) {
            p->navigate(url, pw::LoadState::load, pw::Deadline::in(15s));
            return 0;
          },
          20.0);
      if (!casino_.wait_for_table("playtech", 10s)) return fail(why, "the table did not load");
      casino_.open_bets("playtech");
      session->detect_table();
      casino_.close_bets("playtech");
      session::MissionRequest request;
      request.bankroll = std::int64_t{1000};
      request.active_strategies = {"divu"};
      session->start_mission(request);
      if (session->enable_real().state != session::SessionState::real_enabled)
        return fail(why, "real bets did not switch on");
    } catch (const std::exception& e) {
      return fail(why, e.what());
    }

    StrategyManager& engine = *shared->strategy_manager;
    engine.set_bankroll(1000.0);
    engine.set_active_strategies(StrategySet::of(std::vector<std::string>{"divu"}));
    engine.configure({{"divu_consecutive", 1}, {"divu_base_unit", 5.0}, {"stop_win_amount", 100000.0}});
    engine.start_session();
    shared->data_manager->start_session();
    runner->reset_risk_state(Date::today_local());
    runner->set_risk_ledger(shared->data_manager->daily_ledger());
    runner->set_backend(mission::MissionBackend::chromium);
    runner->set_browser_session(session);
    monitor =
        std::make_shared<mission::SpinFlowMonitor>([c = collector]() -> std::shared_ptr<LiveNumberFeed> { return c; });
    monitor->start();
    runner->set_spin_flow(monitor);
    loop = std::make_shared<mission::ScreenPlayLoop>(std::make_shared<ScreenCapture>());
    loop->player().set_live_source(collector);
    loop->on_status_change = [this](const std::string& status) {
      if (status != "Aguardando resultado...") return;
      std::lock_guard lock(mutex);
      waiting = true;
      cv.notify_all();
    };
    runner->set_play_loop(loop);
    shared->is_running = true;
    return true;
  }

  void start_loop() {
    road = std::make_unique<StampedRoad>(*this);
    thread = std::thread([this] { loop->run_auto_loop(*road); });
  }

  // One bet: the result frame, the open round, the first click and the cycle's end.
  bool bet(int number, Stamps& out, std::string& why) {
    if (!wait_for([this] { return waiting; })) return fail(why, "the loop did not wait for a number");
    {
      std::lock_guard lock(mutex);
      waiting = false;
      current = Stamps{};
    }
    const std::uint64_t before = trips();
    const bench::BetPathCount work = bench::bet_path_count();
    const std::size_t book = casino_.bet_book().size();
    const double sent = casino_.now_seconds();
    casino_.result("playtech", number);
    casino_.open_bets("playtech");
    if (!wait_for([&] { return casino_.bet_book().size() > book; })) return fail(why, "no chip was taken");
    if (!wait_for([this] { return current.cycle_end > 0; })) return fail(why, "no confirmation");
    {
      std::lock_guard lock(mutex);
      out = current;
    }
    out.sent = sent;
    out.trips_before = before;
    out.trips_after = trips();
    out.work = bench::bet_path_count() - work;
    out.first_click = casino_.bet_book().at(book).at;
    casino_.close_bets("playtech");
    return true;
  }

  void close() {
    if (shared) {
      shared->is_running = false;
      shared->notify_stop();
    }
    if (loop) loop->stop();
    if (thread.joinable()) thread.join();
    if (session) {
      try {
        session->close();
      } catch (const std::exception&) {
        // the browser is killed below either way
      }
    }
    if (collector) collector->stop();
    if (shared && shared->data_manager && !app_) shared->data_manager->clear_active_profile();
    if (!dir_.empty()) {
      test::kill_browsers_of(dir_);
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }

  std::shared_ptr<LiveNumberSource> collector;
  std::shared_ptr<session::SingleTableSession> session;
  std::shared_ptr<mission::AppShared> shared;
  std::shared_ptr<mission::MissionRunner> runner;
  std::shared_ptr<mission::SpinFlowMonitor> monitor;
  std::shared_ptr<mission::ScreenPlayLoop> loop;
  std::thread thread;

 private:
  // The browser mission's road with each stage stamped. The balance and the
  // recommendation are the two halves of the runner's recommend_with_reservation,
  // called one after the other to time them apart.
  class StampedRoad final : public mission::BrowserRoad {
   public:
    explicit StampedRoad(Rig& rig) : BrowserRoad(*rig.runner), rig_(rig) {}
    void settle(int number) override {
      rig_.stamp(&Stamps::number);
      BrowserRoad::settle(number);
      rig_.stamp(&Stamps::settled);
    }
    Recommendation recommend() override {
      rig_.runner->refresh_attempt_balance(rig_.session);
      rig_.stamp(&Stamps::balance_done);
      Recommendation rec = rig_.runner->recommend_with_reservation(false);
      rig_.stamp(&Stamps::recommended);
      return rec;
    }
    std::optional<RoundState> bets_open(LoopClock::time_point deadline) override {
      rig_.stamp_once(&Stamps::open_asked);
      std::optional<RoundState> state = BrowserRoad::bets_open(deadline);
      if (state == RoundState::open) rig_.stamp_once(&Stamps::open_seen);
      return state;
    }
    BetPlacement place(const Recommendation& rec, double bet_size) override {
      const std::uint64_t at_submit = rig_.trips();
      {
        std::lock_guard lock(rig_.mutex);
        rig_.current.trips_at_submit = at_submit;
      }
      rig_.stamp(&Stamps::submit_start);
      const BetPlacement placed = BrowserRoad::place(rec, bet_size);
      rig_.stamp(&Stamps::submit_end);
      return placed;
    }
    bool confirm(const Recommendation& rec, double amount) override {
      const bool confirmed = BrowserRoad::confirm(rec, amount);
      rig_.stamp(&Stamps::cycle_end);
      return confirmed;
    }

   private:
    Rig& rig_;
  };

  std::unique_ptr<StampedRoad> road;  // outlives the loop's thread
  // Waits up to 30 s for `done` (read under the stamps' lock); the window's events are
  // handled meanwhile, as its event loop would.
  bool wait_for(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::unique_lock lock(mutex);
        if (done()) return true;
        if (!app_) {
          cv.wait_for(lock, 5ms);
          continue;
        }
      }
      app_->interp().run_for(2);
    }
    std::lock_guard lock(mutex);
    return done();
  }
  static bool fail(std::string& why, const std::string& what) {
    why = what;
    return false;
  }
  void stamp(double Stamps::*field) {
    const double now = casino_.now_seconds();
    std::lock_guard lock(mutex);
    current.*field = now;
    cv.notify_all();
  }
  void stamp_once(double Stamps::*field) {
    const double now = casino_.now_seconds();
    std::lock_guard lock(mutex);
    if (current.*field == 0) current.*field = now;
  }
  // The driver calls the page's client has made (read on the page thread, no driver call).
  std::uint64_t trips() {
    return session->browser()->controller()->run_on_page<std::uint64_t>(
        [](const std::shared_ptr<pw::Page>& p) { return p->driver_round_trips(); });
  }

  test::FixtureCasino& casino_;
  gui::KvaroApp* app_;
  std::filesystem::path dir_;
  std::mutex mutex;
  std::condition_variable cv;
  bool waiting = false;
  Stamps current;
};

// The totals and own work of the run without the window, for the window's run after it.
std::optional<std::pair<std::vector<double>, std::vector<double>>>& runner_only_span() {
  static std::optional<std::pair<std::vector<double>, std::vector<double>>> span;
  return span;
}

void run_mission_bets(benchmark::State& state, gui::KvaroApp* app) {
  test::FixtureCasino casino;
  Rig rig(casino, app);
  std::string why;
  if (!rig.open(why)) {
    rig.close();
    state.SkipWithError(why.c_str());
    return;
  }
  rig.start_loop();
  std::vector<Stamps> bets;
  for (auto _ : state) {
    // Red then black in turn: each number wins the last bet and brings the next one.
    for (int i = 0; i < kWarmUp + kBets; ++i) {
      Stamps s;
      if (!rig.bet(i % 2 == 0 ? 1 : 2, s, why)) {
        rig.close();
        state.SkipWithError(why.c_str());
        return;
      }
      if (i >= kWarmUp) bets.push_back(s);
    }
  }
  rig.close();
  std::vector<double> total, own, transport, settle, balance, recommend, wait_open, submit, between, trips,
      trips_to_submit, to_json, from_json, compilations, status_maps, settlement_maps, identity_maps, identity_texts,
      stake_conversions;
  for (const Stamps& s : bets) {
    const double ms = 1000.0;
    total.push_back((s.first_click - s.sent) * ms);
    transport.push_back((s.number - s.sent) * ms);
    settle.push_back((s.settled - s.number) * ms);
    balance.push_back((s.balance_done - s.settled) * ms);
    recommend.push_back((s.recommended - s.balance_done) * ms);
    wait_open.push_back((s.open_seen - s.recommended) * ms);
    submit.push_back((s.first_click - s.submit_start) * ms);
    own.push_back(transport.back() + settle.back() + balance.back() + recommend.back() + submit.back());
    between.push_back(total.back() - own.back() - wait_open.back());
    trips.push_back(static_cast<double>(s.trips_after - s.trips_before));
    trips_to_submit.push_back(static_cast<double>(s.trips_at_submit - s.trips_before));
    to_json.push_back(static_cast<double>(s.work.to_json));
    from_json.push_back(static_cast<double>(s.work.from_json));
    compilations.push_back(static_cast<double>(s.work.compilations));
    status_maps.push_back(static_cast<double>(s.work.status_maps));
    settlement_maps.push_back(static_cast<double>(s.work.settlement_maps));
    identity_maps.push_back(static_cast<double>(s.work.identity_maps));
    identity_texts.push_back(static_cast<double>(s.work.identity_texts));
    stake_conversions.push_back(static_cast<double>(s.work.stake_conversions));
  }
  using kvaro::bench::percentile;
  auto report = [&](const char* name, const std::vector<double>& v) {
    state.counters[std::string(name) + "_median_ms"] = percentile(v, 0.5);
    state.counters[std::string(name) + "_p99_ms"] = percentile(v, 0.99);
  };
  report("total", total);
  report("own", own);
  report("transport", transport);
  report("settle", settle);
  report("balance", balance);
  report("recommend", recommend);
  report("wait_open", wait_open);
  report("submit", submit);
  report("between", between);
  if (!app) {
    runner_only_span() = std::make_pair(total, own);
  } else if (const auto& without = runner_only_span()) {
    // The window's share: the same bets against the run without the window.
    state.counters["window_share_total_median_ms"] = percentile(total, 0.5) - percentile(without->first, 0.5);
    state.counters["window_share_own_median_ms"] = percentile(own, 0.5) - percentile(without->second, 0.5);
  }
  state.counters["trips_per_bet"] = percentile(trips, 0.5);
  state.counters["trips_before_submit"] = percentile(trips_to_submit, 0.5);
  // The recommendation's map conversions and the plan compilations of a whole
  // bet cycle, the mission's own included (from the result to the confirmation).
  state.counters["to_json_per_bet"] = percentile(to_json, 0.5);
  state.counters["from_json_per_bet"] = percentile(from_json, 0.5);
  state.counters["plan_compilations_per_bet"] = percentile(compilations, 0.5);
  // The maps and texts built or read on the mission's side of the cycle: the engine's
  // status, the number's result, the receipt key's recommendation map and canonical
  // text; and the mission's conversions of the stake between double and Decimal.
  state.counters["status_maps_per_bet"] = percentile(status_maps, 0.5);
  state.counters["settlement_maps_per_bet"] = percentile(settlement_maps, 0.5);
  state.counters["identity_maps_per_bet"] = percentile(identity_maps, 0.5);
  state.counters["identity_texts_per_bet"] = percentile(identity_texts, 0.5);
  state.counters["stake_conversions_per_bet"] = percentile(stake_conversions, 0.5);
  if (const std::optional<kvaro::bench::StandInSpan>& stand_in = kvaro::bench::stand_in_span();
      stand_in && !stand_in->bets_ms.empty()) {
    const double median = percentile(stand_in->bets_ms, 0.5);
    state.counters["stand_in_median_ms"] = median;
    state.counters["stand_in_p99_ms"] = percentile(stand_in->bets_ms, 0.99);
    // The session's and the mission's share: of the whole span, and of Kvaro's own work
    // (the stand-in's span holds no fixed wait).
    state.counters["share_total_median_ms"] = percentile(total, 0.5) - median;
    state.counters["share_own_median_ms"] = percentile(own, 0.5) - median;
    state.counters["ratio_own_to_stand_in"] = percentile(own, 0.5) / median;
    state.counters["stand_in_trips_per_bet"] = stand_in->trips_per_bet;
  }
}
void BM_MissionResultToFirstChipClick(benchmark::State& state) { run_mission_bets(state, nullptr); }
BENCHMARK(BM_MissionResultToFirstChipClick)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bets with the mission on the main window's runner, its events handled by the
// window; the difference to the run above is the window's share.
void BM_WindowMissionResultToFirstChipClick(benchmark::State& state) {
  std::unique_ptr<gui::KvaroApp> app =
      kvaro::bench::start_window_app<gui::KvaroApp>(kvaro::bench::bench_dir("kvaro-bench-one-click-window"));
  if (!app) {
    state.SkipWithError("the main window was not built");
    return;
  }
  run_mission_bets(state, app.get());
  app->shared()->is_running = false;
  app->interp().run_for(200);
}
BENCHMARK(BM_WindowMissionResultToFirstChipClick)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program's paths, fixed by whichever benchmark asks first: the staged program's
// assets for the window, a fresh program folder.
const bool kLaunchFacts = [] {
  const std::filesystem::path app_dir = kvaro::bench::bench_dir("kvaro-bench-one-click");
  std::filesystem::create_directories(app_dir);
  set_launch_facts(
      {.packaged = false, .resource_dir = std::filesystem::path(KVARO_BINARY_DIR) / "kvaro", .app_dir = app_dir});
  return true;
}();

}  // namespace
