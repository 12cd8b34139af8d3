// Screen mission latency: from the fixture table showing a new number to the first chip
// click of the bet that number brings, over 20 bets.
//
// The real play path runs in this process on a private Xvfb with openbox: the screen
// reader grabs the fixture table's result region and reads it with templates made from
// the table itself, the play loop settles the number in the strategy engine and the
// daily risk ledger (a temporary file), asks the engine for the recommendation (with
// admission) and reserves its stake in the ledger, then clicks the table through XTest.
// Divu runs alone on a run of one and the numbers alternate red and black, so every
// number settles the last bet as won and brings a new R$ 5 bet.
//
// Each bet gets a fresh screen reader and play loop: the post-bet cooldown (20 s) belongs
// to the reader that made the bet, so a new reader starts without it; the engine and the
// ledger carry on from bet to bet as in a mission. No wait of the program is changed.
//
// Every stage is stamped with the play loop's monotonic clock; the reader's clock is
// wrapped to see how much of the read was its own pauses (polling, the settle and the
// confirm reads). Reported (ms, median and 99th percentile; over 20 bets the 99th
// percentile is the slowest bet):
//   total            show -> first chip click
//   own              Kvaro's work: read + settle + recommend + click
//   read             show -> number read, without the reader's pauses (grab, change test, match)
//   settle           the number settled in the engine and the ledger
//   recommend        the engine's recommendation with admission, and the ledger reservation
//   click            from the end of the settle pause to the chip click, without the clear pause
//   pause_read       the reader's pauses during the read (poll interval, settle 0.2 s, confirm 0.1 s)
//   pause_settle     the rest of the settle pause after the result: the calibration's
//                    delay_after_result counts from the read, so the settle and recommend
//                    work above is inside it and adds nothing to the total
//   pause_clear      the pause after the clear click (0.12 s)
//   between          what is left: status and log lines between the stages
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../tests/support/fixture_screen_setup.hpp"
#include "../support/bench_stats.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/platform/platform.hpp"
#include "core/playloop/auto_player.hpp"
#include "core/playloop/screen_bet_road.hpp"
#include "core/screen/screen_clock.hpp"
#include "util/random_hex.hpp"
#include "util/timefmt.hpp"

#include "../../tests/support/private_display.hpp"  // X11's macros last

namespace kvaro {
namespace {

namespace fs = std::filesystem;

constexpr int kBets = 20;
// Red and black in turn; two numbers in a row never differ in one glyph only.
constexpr int kNumbers[kBets] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 11, 14, 13, 16, 15, 18, 17, 19, 20};

// The real desktop, noting when each click is sent (play-loop clock).
class ClickStampingDesk : public Platform {
 public:
  std::optional<ScreenSize> screen_size() override { return platform().screen_size(); }
  std::string foreground_window_title() override { return platform().foreground_window_title(); }
  ForegroundWindow foreground_window() override { return platform().foreground_window(); }
  void open_path(const fs::path&) override {}
  std::optional<PointerPoint> pointer_position() override { return platform().pointer_position(); }
  void click_at(int x, int y) override {
    {
      std::lock_guard lock(mutex);
      sent.push_back(loop_seconds());
    }
    platform().click_at(x, y);
    clicked.notify_all();
  }
  std::vector<double> clicks() {
    std::lock_guard lock(mutex);
    return sent;
  }

  std::mutex mutex;
  std::condition_variable clicked;
  std::vector<double> sent;
};

// The system clocks of the screen reader, with every pause it takes noted as an interval.
class PauseNotingClock : public ScreenClock {
 public:
  double wall() override { return real_->wall(); }
  double monotonic() override { return real_->monotonic(); }
  bool sleep(double seconds, std::stop_token stop) override {
    const double from = loop_seconds();
    const bool whole = real_->sleep(seconds, std::move(stop));
    std::lock_guard lock(mutex_);
    pauses_.emplace_back(from, loop_seconds());
    return whole;
  }
  // How long the reader paused between `from` and `to`.
  double paused_between(double from, double to) {
    std::lock_guard lock(mutex_);
    double sum = 0.0;
    for (const auto& [a, b] : pauses_) sum += std::max(0.0, std::min(b, to) - std::max(a, from));
    return sum;
  }

 private:
  std::shared_ptr<ScreenClock> real_ = system_screen_clock();
  std::mutex mutex_;
  std::vector<std::pair<double, double>> pauses_;
};

// The stamps of one bet (play-loop clock, seconds).
struct BetStamps {
  double shown = 0, read = 0, settle_start = 0, settle_end = 0, recommend_start = 0, recommend_end = 0, alert = 0,
         clear_click = 0, chip_click = 0, read_pauses = 0;
  bool bet = false;
};

// The engine and the ledger of the mission, with the two play-loop callbacks that use them.
class MissionCore {
 public:
  explicit MissionCore(const fs::path& dir) : ledger_(dir / "risk_ledger.json") {
    engine.set_bankroll(100000.0);
    engine.set_active_strategies(StrategySet::of(std::vector<std::string>{"divu"}));
    engine.configure({{"divu_consecutive", 1}, {"divu_base_unit", 5.0}, {"stop_win_amount", 100000.0}});
    engine.start_session();
  }

  void settle(int number) {
    const NumberResult result = engine.process_number(number);
    for (const auto& [key, profit] : result.settled()) {
      const auto it = pending_.find(std::string(key));
      if (it == pending_.end()) continue;
      ledger_.settle_pending(it->second, day_, profit, session_);
      pending_.erase(it);
    }
  }
  Recommendation recommend() {
    Recommendation rec = engine.get_bet_recommendation();
    if (!rec.is_bet()) return rec;
    const std::string key =
        session_ + ":" + uuid4_hex().value_or("sem-uuid") + ":" + std::string(to_text(rec.strategy));
    ledger_.add_pending(key, day_, rec.bet_size, std::nullopt, session_);
    pending_[std::string(to_text(rec.strategy))] = key;
    return rec;
  }

  StrategyManager engine;

 private:
  DailyRiskLedger ledger_;
  Date day_ = Date::today_local();
  std::string session_ = uuid4_hex().value_or("sessao");
  std::map<std::string, std::string> pending_;
};

// One bet through a fresh reader and play loop; false when it did not come.
bool one_bet(testing::FixtureTable& table, const fs::path& app_dir, MissionCore& core, ClickStampingDesk& desk,
             int number, BetStamps& t) {
  auto clock = std::make_shared<PauseNotingClock>();
  ScreenCaptureSetup setup = testing::fixture_reader_setup(app_dir);
  setup.clock = clock;
  ScreenCapture reader(setup);
  reader.load_config();
  AutoPlayerOptions options;
  options.platform = &desk;
  options.perf_log_dir = app_dir / "logs";
  options.mouse_available = true;
  AutoPlayer player(reader, options);

  std::mutex m;
  std::condition_variable changed;
  bool waiting = false, placed = false;
  const std::size_t clicks_before = desk.clicks().size();
  player.on_status_change = [&](const std::string& status) {
    if (status != "Aguardando resultado...") return;
    std::lock_guard lock(m);
    waiting = true;
    changed.notify_all();
  };
  player.on_new_number = [&](int) { t.read = loop_seconds(); };
  player.on_bet_alert = [&](StrategyKey, double, const BetAlertMeta&) { t.alert = loop_seconds(); };

  // The mission's road as the bench stamps it: the core's clicks, the engine and ledger
  // of MissionCore for the rest.
  struct StampedRoad : ScreenBetRoad {
    StampedRoad(AutoPlayer& player, MissionCore& mission_core, BetStamps& stamps, std::mutex& mutex,
                std::condition_variable& cv, bool& flag)
        : ScreenBetRoad(player), core(mission_core), t(stamps), m(mutex), changed(cv), placed(flag) {}
    bool should_stop() override { return false; }
    void settle(int n) override {
      t.settle_start = loop_seconds();
      core.settle(n);
      t.settle_end = loop_seconds();
    }
    Recommendation recommend() override {
      t.recommend_start = loop_seconds();
      Recommendation rec = core.recommend();
      t.recommend_end = loop_seconds();
      t.bet = rec.is_bet();
      return rec;
    }
    void release(const Recommendation&) override {}
    void book_clicked(StrategyKey strategy, double amount) override {
      core.engine.confirm_bet(strategy, amount);
      std::lock_guard lock(m);
      placed = true;
      changed.notify_all();
    }
    MissionCore& core;
    BetStamps& t;
    std::mutex& m;
    std::condition_variable& changed;
    bool& placed;
  };
  StampedRoad road(player, core, t, m, changed, placed);

  std::thread loop([&] { player.run_auto_loop(road); });
  bool ok = false;
  {
    std::unique_lock lock(m);
    if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting; })) {
      lock.unlock();
      ok = table.command("show " + std::to_string(number)) == "ok show";
      t.shown = loop_seconds();
      lock.lock();
      ok = ok && changed.wait_for(lock, std::chrono::seconds(15), [&] { return placed; });
    }
  }
  player.stop();
  loop.join();
  const std::vector<double> clicks = desk.clicks();
  if (!ok || !t.bet || clicks.size() < clicks_before + 2) return false;
  t.clear_click = clicks[clicks_before];
  t.chip_click = clicks[clicks_before + 1];
  t.read_pauses = clock->paused_between(t.shown, t.read);
  return true;
}

void BM_NumberToFirstChipClick(benchmark::State& state) {
  test::PrivateDisplay x("1280x800x24");
  if (!x.ok() || !x.start_wm()) {
    state.SkipWithError("no private X server with a window manager");
    return;
  }
  const fs::path root = fs::temp_directory_path() / ("kvaro-bench-missao-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path app_dir = root / "programa";
  testing::FixtureTable table({"-geometry", "+640+360", "-clicks", (root / "cliques.txt").string()});
  if (!table.ready()) {
    state.SkipWithError("fixture table did not start");
    return;
  }
  testing::FixtureScreenOptions screen_options;
  screen_options.profile.clear();
  try {
    const testing::FixtureScreen screen = testing::prepare_fixture_screen(table, app_dir, screen_options);
    (void)screen;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  MissionCore core(root);
  ClickStampingDesk desk;

  std::vector<BetStamps> bets;
  for (auto _ : state) {
    for (int i = 0; i < kBets; ++i) {
      BetStamps t;
      if (!one_bet(table, app_dir, core, desk, kNumbers[i], t)) {
        state.SkipWithError(("no bet after number " + std::to_string(kNumbers[i])).c_str());
        return;
      }
      bets.push_back(t);
    }
  }

  const double clear_pause = AutoPlayer::kClearPauseS;
  std::vector<double> total, own, read, settle, recommend, click, pause_read, pause_settle, pause_clear, between;
  for (const BetStamps& t : bets) {
    const double read_work = (t.read - t.shown) - t.read_pauses;
    const double click_work = (t.chip_click - t.alert) - clear_pause;
    total.push_back((t.chip_click - t.shown) * 1000.0);
    read.push_back(read_work * 1000.0);
    settle.push_back((t.settle_end - t.settle_start) * 1000.0);
    recommend.push_back((t.recommend_end - t.recommend_start) * 1000.0);
    click.push_back(click_work * 1000.0);
    own.push_back((read_work + (t.settle_end - t.settle_start) + (t.recommend_end - t.recommend_start) + click_work) *
                  1000.0);
    pause_read.push_back(t.read_pauses * 1000.0);
    pause_settle.push_back((t.alert - t.recommend_end) * 1000.0);
    pause_clear.push_back(clear_pause * 1000.0);
    between.push_back(total.back() - own.back() - pause_read.back() - pause_settle.back() - pause_clear.back());
  }
  const std::vector<std::pair<const char*, const std::vector<double>*>> rows{{"total", &total},
                                                                             {"own", &own},
                                                                             {"read", &read},
                                                                             {"settle", &settle},
                                                                             {"recommend", &recommend},
                                                                             {"click", &click},
                                                                             {"pause_read", &pause_read},
                                                                             {"pause_settle", &pause_settle},
                                                                             {"pause_clear", &pause_clear},
                                                                             {"between", &between}};
  std::printf("\n%-14s %10s %10s   (ms, %d bets)\n", "stage", "median", "p99", kBets);
  for (const auto& [name, values] : rows) {
    const double p50 = bench::percentile(*values, 0.5);
    const double p99 = bench::percentile(*values, 0.99);
    std::printf("%-14s %10.1f %10.1f\n", name, p50, p99);
    state.counters[std::string(name) + "_p50_ms"] = p50;
    state.counters[std::string(name) + "_p99_ms"] = p99;
  }
  std::fflush(stdout);
  fs::remove_all(root);
}
BENCHMARK(BM_NumberToFirstChipClick)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kvaro
