// The play loop object's control, safety check and waits: the precise and the
// interruptible waits, the wait for bets to open (modes, clamps, the callback's bound),
// and the live-source wait and revival against a fake feed and a real collector.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/live_source/live_number_source.hpp"
#include "playloop_support.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
using namespace playtest;
using Clock = std::chrono::steady_clock;

struct Rig {
  RecordingPlatform platform;
  ScreenRig screen{platform};
  AutoPlayer player{*screen.capture, player_options(platform, screen.dir)};
};

// The flag the loop sets while it runs, for the waits tested alone.
class RunningLoop {
 public:
  explicit RunningLoop(AutoPlayer& p) : player_(p) { player_.TEST_set_running(true); }
  ~RunningLoop() { player_.TEST_set_running(false); }

 private:
  AutoPlayer& player_;
};

TEST(AutoPlayerWaits, PreciseWaitEndsOnTimeAndOnStop) {
  Rig r;
  const auto never = [] { return false; };
  // Zero and negative times answer true at once, even when not running.
  EXPECT_TRUE(r.player.precise_wait(0, never));
  EXPECT_TRUE(r.player.precise_wait(-1, [] { return true; }));
  // Not running: false at once.
  auto t0 = Clock::now();
  EXPECT_FALSE(r.player.precise_wait(5, never));
  EXPECT_LT(seconds_since(t0), 0.05);

  RunningLoop loop(r.player);
  t0 = Clock::now();
  EXPECT_TRUE(r.player.precise_wait(0.15, never));
  const double took = seconds_since(t0);
  EXPECT_GE(took, 0.15);
  EXPECT_LT(took, 0.15 + 0.05);

  std::atomic<bool> stop{false};
  std::thread asker([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  t0 = Clock::now();
  EXPECT_FALSE(r.player.precise_wait(10, [&] { return stop.load(); }));
  EXPECT_LT(seconds_since(t0), 0.1 + 0.06);
  asker.join();

  // The interruptible sleep counts slices and tests the flags before each.
  int asked = 0;
  t0 = Clock::now();
  r.player.sleep_interruptible(
      0.33,
      [&] {
        ++asked;
        return false;
      },
      0.1);
  EXPECT_EQ(asked, 4);  // 0.1, 0.1, 0.1, 0.03
  EXPECT_GE(seconds_since(t0), 0.33);
  asked = 0;
  r.player.sleep_interruptible(-1, [&] {
    ++asked;
    return false;
  });
  EXPECT_EQ(asked, 0);
  r.player.set_live_source(nullptr);
}

TEST(AutoPlayerControl, StopPauseAndSafety) {
  Rig r;
  auto feed = std::make_shared<FakeFeed>();
  ASSERT_TRUE(feed->start());
  r.player.set_live_source(feed);
  r.player.stop(true);
  EXPECT_TRUE(feed->is_running());
  r.player.stop();
  EXPECT_FALSE(feed->is_running());
  EXPECT_EQ(r.player.live_source(), feed);  // kept

  std::vector<std::string> statuses, safety;
  r.player.on_status_change = [&](const std::string& s) { statuses.push_back(s); };
  r.player.on_safety_pause = [&](const std::string& s) { safety.push_back(s); };

  r.player.pause();
  EXPECT_TRUE(r.player.is_paused());
  EXPECT_EQ(r.player.pause_reason(), "Pausa manual");
  // The casino window in front lifts any pause, a manual one included.
  EXPECT_TRUE(r.player.check_safety());
  EXPECT_FALSE(r.player.is_paused());
  EXPECT_EQ(statuses, std::vector<std::string>{"Retomando operação..."});

  // Away: every check pauses and notifies again.
  r.platform.title = "Editor";
  ScopedLogCapture log;
  EXPECT_FALSE(r.player.check_safety());
  EXPECT_FALSE(r.player.check_safety());
  EXPECT_EQ(safety, (std::vector<std::string>(2, "Janela do cassino não está em foco")));
  EXPECT_EQ(log.cap->count("Pausa de segurança: Janela do cassino não está em foco"), 2);
  EXPECT_EQ(r.player.pause_reason(), "Janela do cassino não está em foco");

  // With the window rule off it never pauses, but a pause stays while the reader is
  // still in its safety mode.
  r.screen.capture->update_config([](CalibrationConfig& c) { c.require_active_window = false; });
  EXPECT_FALSE(r.player.check_safety());
  EXPECT_EQ(safety.size(), 2u);
  Rig fresh;
  fresh.screen.capture->update_config([](CalibrationConfig& c) { c.require_active_window = false; });
  fresh.platform.title = "Editor";
  fresh.player.pause();
  EXPECT_TRUE(fresh.player.check_safety());
}

TEST(AutoPlayerRetry, AttemptsWaitsAndLogLines) {
  Rig r;
  using O = PlacementOutcome;
  struct Case {
    const char* what;
    std::vector<std::optional<O>> answers;  // in turn; none: throws "mouse falhou"
    int max_retries;
    O result;
    int calls;
    int waits;  // of 0.2 s
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"refused twice",
       {O::refused, O::refused},
       1,
       O::refused,
       2,
       1,
       {"WARNING|Tentativa 1 falhou, retry em 200ms..."},
       {"Tentativa 2", "Falha definitiva"}},
      {"throws twice",
       {std::nullopt, std::nullopt},
       1,
       O::refused,
       2,
       1,
       {"WARNING|Erro tentativa 1: mouse falhou, retry em 200ms...",
        "ERROR|Falha definitiva após 2 tentativas: mouse falhou"},
       {}},
      {"throws once, no retries",
       {std::nullopt},
       0,
       O::refused,
       1,
       0,
       {"ERROR|Falha definitiva após 1 tentativas: mouse falhou"},
       {"retry em 200ms"}},
      {"refused then placed", {O::refused, O::placed}, 1, O::placed, 2, 1, {}, {}},
      {"placed at once", {O::placed}, 1, O::placed, 1, 0, {}, {"retry em 200ms"}},
      {"negative retries", {O::placed}, -1, O::refused, 0, 0, {}, {}},
      {"partial is never retried",
       {O::partial, O::placed},
       3,
       O::partial,
       1,
       0,
       {"ERROR|Tentativa 1 interrompida"},
       {"retry em 200ms"}},
  };
  for (const auto& c : cases) {
    ScopedLogCapture log;
    int calls = 0;
    const auto start = Clock::now();
    const O got = r.player.safe_bet_execute(
        [&]() -> O {
          const auto& a = c.answers.at(static_cast<std::size_t>(calls++));
          if (!a) throw std::runtime_error("mouse falhou");
          return *a;
        },
        c.max_retries);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(got, c.result) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
    EXPECT_GE(took, 0.2 * c.waits) << c.what;
    if (c.waits == 0) {
      EXPECT_LT(took, 0.2) << c.what;
    }
    const auto lines = log.cap->lines();
    for (const auto& l : c.lines)
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& x) { return x.starts_with(l); }))
          << c.what << ": " << l;
    for (const auto& l : c.absent) EXPECT_EQ(log.cap->count(l), 0) << c.what << ": " << l;
  }

  // An error after a target click of a real placement: chips may be on the table, so
  // the wrapper answers partial without a second attempt.
  r.platform.fail_on_click = 4;  // clear, chip, first street, then the mouse fails
  int calls = 0;
  EXPECT_EQ(r.player.safe_bet_execute([&] {
    ++calls;
    return r.player.place_original_bet(0, 25);
  }),
            PlacementOutcome::partial);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.platform.taken().size(), 3u);
  // And a thrown error after a target click counts the same.
  calls = 0;
  r.platform.fail_on_click = 0;
  EXPECT_EQ(r.player.safe_bet_execute([&]() -> PlacementOutcome {
    ++calls;
    r.player.mouse_click(300, 400, true);
    throw MouseFailSafeError("Fail-safe acionado");
  }),
            PlacementOutcome::partial);
  EXPECT_EQ(calls, 1);
}

struct BetsOpenCase {
  const char* what;
  double min_delay, fallback, timeout;
  std::vector<std::optional<std::string>> states;  // answered in turn; the last repeats
  bool proceed;
  const char* mode;
  double min_s, max_s;  // when the answer comes, after the number
};

TEST(AutoPlayerWaits, BetsOpenModesAndClamps) {
  const std::vector<BetsOpenCase> cases = {
      {"open after the minimum delay", 0.1, 0.3, 1.0, {"open"}, true, "dom", 0.1, 0.15},
      {"last at the first reading", 0.0, 0.3, 1.0, {"last"}, false, "closing", 0.0, 0.05},
      {"closed then open", 0.0, 0.3, 1.0, {"closed", "closed", "open"}, true, "dom", 0.1, 0.16},
      {"closed to the time-out", 0.0, 0.1, 0.3, {"closed"}, false, "expired", 0.3, 0.36},
      {"no signal waits to the fallback", 0.0, 0.25, 1.0, {std::nullopt}, true, "fallback", 0.25, 0.3},
      {"unknown answer is no signal", 0.0, 0.2, 1.0, {"maybe"}, true, "fallback", 0.2, 0.25},
      {"closed then no signal", 0.0, 0.2, 1.0, {"closed", std::nullopt}, true, "fallback", 0.2, 0.25},
      {"all zero, closed", 0.0, 0.0, 0.0, {"closed"}, false, "expired", 0.0, 0.03},
      {"all zero, no signal", 0.0, 0.0, 0.0, {std::nullopt}, true, "fallback", 0.0, 0.03},
      {"negative minimum, fallback below it", -1.0, -2.0, 0.0, {std::nullopt}, true, "fallback", 0.0, 0.03},
      {"time-out below the fallback is raised", 0.0, 0.2, 0.05, {"closed"}, false, "expired", 0.2, 0.26},
  };
  for (const auto& c : cases) {
    Rig r;
    r.screen.capture->update_config([&](CalibrationConfig& cfg) {
      cfg.bets_open_min_delay = c.min_delay;
      cfg.bets_open_fallback_delay = c.fallback;
      cfg.bets_open_timeout = c.timeout;
    });
    RunningLoop loop(r.player);
    std::size_t calls = 0;
    const double t_detected = loop_seconds();
    const auto [proceed, mode] = r.player.wait_for_bets_open(
        t_detected, [&](LoopClock::time_point) { return named(c.states[std::min(calls++, c.states.size() - 1)]); },
        [] { return false; });
    const double at = loop_seconds() - t_detected;
    EXPECT_EQ(proceed, c.proceed) << c.what;
    EXPECT_EQ(mode, c.mode) << c.what;
    EXPECT_GE(at, c.min_s) << c.what;
    EXPECT_LE(at, c.max_s) << c.what;
  }
}

TEST(AutoPlayerWaits, BetsOpenCallbackIsBoundedAndStopsAreSeen) {
  Rig r;
  r.screen.capture->update_config([](CalibrationConfig& c) {
    c.bets_open_min_delay = 0.0;
    c.bets_open_fallback_delay = 0.1;
    c.bets_open_timeout = 0.3;
  });
  auto loop = std::make_unique<RunningLoop>(r.player);

  // Each call gets a deadline no later than the time-out; an "open" that comes after
  // it is stale and the signal expires instead of betting late.
  std::vector<double> bounds;
  double t0 = loop_seconds();
  auto res = r.player.wait_for_bets_open(
      t0,
      [&](LoopClock::time_point deadline) -> std::optional<RoundState> {
        bounds.push_back(std::chrono::duration<double>(deadline.time_since_epoch()).count() - t0);
        std::this_thread::sleep_until(deadline + 20ms);
        return RoundState::open;
      },
      [] { return false; });
  EXPECT_EQ(res, (std::pair<bool, std::string>{false, "expired"}));
  ASSERT_FALSE(bounds.empty());
  EXPECT_LE(bounds.front(), 0.3 + 0.01);

  // A callback that throws on every call leads to the fallback.
  t0 = loop_seconds();
  res = r.player.wait_for_bets_open(
      t0, [](LoopClock::time_point) -> std::optional<RoundState> { throw std::runtime_error("página"); },
      [] { return false; });
  EXPECT_EQ(res, (std::pair<bool, std::string>{true, "fallback"}));

  // A stop during the fallback wait answers "fallback" not proceeding; a stop seen
  // right after a call answers "stopped".
  std::atomic<bool> stop{false};
  std::thread asker([&] {
    std::this_thread::sleep_for(30ms);
    stop = true;
  });
  res = r.player.wait_for_bets_open(
      loop_seconds(), [](LoopClock::time_point) -> std::optional<RoundState> { return std::nullopt; },
      [&] { return stop.load(); });
  asker.join();
  EXPECT_EQ(res, (std::pair<bool, std::string>{false, "fallback"}));
  res = r.player.wait_for_bets_open(
      loop_seconds(),
      [&](LoopClock::time_point) -> std::optional<RoundState> {
        stop = true;
        return RoundState::open;
      },
      [&] { return stop.load(); });
  EXPECT_EQ(res, (std::pair<bool, std::string>{false, "stopped"}));
  r.player.set_live_source(nullptr);

  // Not running: stopped from the initial wait.
  loop.reset();
  res = r.player.wait_for_bets_open(
      loop_seconds() + 1.0, [](LoopClock::time_point) { return std::optional(RoundState::open); },
      [] { return false; });
  EXPECT_EQ(res, (std::pair<bool, std::string>{false, "stopped"}));
}

TEST(AutoPlayerLive, ResultWaitSlicesAndNeverSpins) {
  Rig r;
  auto feed = std::make_shared<FakeFeed>();
  feed->start();
  r.player.set_live_source(feed);
  RunningLoop loop(r.player);

  // A number pushed in the third slice comes back with the feed's figure.
  std::thread pusher([&] {
    std::this_thread::sleep_for(250ms);
    feed->push(17);
  });
  auto t0 = Clock::now();
  auto got = r.player.wait_result_interruptible([] { return false; }, 5.0, 0.1);
  pusher.join();
  EXPECT_EQ(got, (LiveNumberFeed::Result{17, 7.0}));
  EXPECT_GE(seconds_since(t0), 0.2);

  // Time-out 0: nothing asked.
  const int waits = feed->waits;
  EXPECT_EQ(r.player.wait_result_interruptible([] { return false; }, 0.0).first, std::nullopt);
  EXPECT_EQ(feed->waits, waits);

  // A stop request ends the wait within a slice.
  std::atomic<bool> stop{false};
  std::thread asker([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  t0 = Clock::now();
  EXPECT_EQ(r.player.wait_result_interruptible([&] { return stop.load(); }).first, std::nullopt);
  EXPECT_LT(seconds_since(t0), 0.1 + 0.5 + 0.05);
  asker.join();

  // A stopped feed answers empty at once: the wait ends after one call, without spinning.
  feed->running = false;
  const int before = feed->waits;
  t0 = Clock::now();
  EXPECT_EQ(r.player.wait_result_interruptible([] { return false; }, 120.0).first, std::nullopt);
  EXPECT_EQ(feed->waits, before + 1);
  EXPECT_LT(seconds_since(t0), 0.1);
  // With a time-out shorter than a slice it is asked again until the deadline.
  t0 = Clock::now();
  r.player.wait_result_interruptible([] { return false; }, 0.05, 0.5);
  EXPECT_GT(feed->waits, before + 2);
  EXPECT_GE(seconds_since(t0), 0.05);
}

TEST(AutoPlayerLive, RevivalAtMostEveryTenSeconds) {
  Rig r;
  auto feed = std::make_shared<FakeFeed>();
  r.player.set_live_source(feed);
  std::vector<std::string> statuses;
  r.player.on_status_change = [&](const std::string& s) { statuses.push_back(s); };
  ScopedLogCapture log;

  // A running source is never restarted.
  feed->running = true;
  EXPECT_EQ(r.player.revive_live_source(0.0, std::nullopt), std::nullopt);
  EXPECT_EQ(feed->starts, 0);

  // Stopped and refusing: an attempt at 0 s, none at 5 s, another at 10 s.
  feed->running = false;
  feed->start_ok = false;
  EXPECT_EQ(r.player.revive_live_source(0.0, std::nullopt), 0.0);
  EXPECT_EQ(r.player.revive_live_source(5.0, 0.0), 0.0);
  EXPECT_EQ(feed->starts, 1);
  EXPECT_EQ(log.cap->count("Fonte ao vivo parada; nova tentativa de religar em ~10 s"), 1);
  EXPECT_EQ(feed->drains, 0);
  EXPECT_TRUE(statuses.empty());
  EXPECT_EQ(r.player.revive_live_source(10.0, 0.0), 10.0);
  EXPECT_EQ(feed->starts, 2);

  // Starting again drains the queue and tells the window.
  feed->start_ok = true;
  feed->push(5);
  EXPECT_EQ(r.player.revive_live_source(20.0, 10.0), 20.0);
  EXPECT_EQ(feed->drains, 1);
  EXPECT_TRUE(feed->queue.empty());
  EXPECT_EQ(statuses, std::vector<std::string>{"Fonte ao vivo religada; aguardando giros da mesa..."});

  // The real collector, stopped from outside, comes back on its port.
  LiveNumberSourceOptions o;
  o.port = 0;
  auto source = std::make_shared<LiveNumberSource>(o);
  ASSERT_TRUE(source->start());
  r.player.set_live_source(source);
  source->stop();
  EXPECT_TRUE(r.player.live_source_stopped());
  EXPECT_EQ(r.player.revive_live_source(100.0, std::nullopt), 100.0);
  EXPECT_TRUE(source->is_running());
  source->stop();
}

}  // namespace
}  // namespace kvaro
