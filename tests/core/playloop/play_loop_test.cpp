// The play loop end to end with a scripted engine: numbers from a live source (a fake
// feed, or the real collector on loopback), the settlement and recommendation through
// the bet's road, the wait before betting, screen placement on a recording desktop, the
// outcome notices, stops, errors and the fail-closed handling of a bet interrupted in
// the middle of its clicks; and the order in which the loop takes a bet down its road.
#include <gtest/gtest.h>

#include <httplib.h>

#include <unistd.h>

#include <thread>

#include "../live_source/collector_test_support.hpp"
#include "../screen/screen_fakes.hpp"
#include "core/live_source/collector_http.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/playloop/screen_bet_road.hpp"
#include "playloop_support.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
using namespace playtest;
using Clock = std::chrono::steady_clock;

struct LoopHarness;

// The harness's road: the screen's clicks over a scripted engine and a recording book;
// it stops when the harness's flag is set.
struct HarnessRoad : ScreenBetRoad {
  explicit HarnessRoad(LoopHarness& harness, bool observation = false);
  bool should_stop() override;
  void settle(int n) override;
  Recommendation recommend() override;
  void release(const Recommendation& r) override;
  void book_clicked(StrategyKey strategy, double amount) override;
  LoopHarness& h;
};

struct LoopHarness {
  RecordingPlatform platform;
  ScreenRig screen{platform};
  AutoPlayer player{*screen.capture, player_options(platform, screen.dir)};
  std::shared_ptr<FakeFeed> feed = std::make_shared<FakeFeed>();

  std::mutex m;
  std::vector<std::string> statuses, errors;
  std::vector<int> numbers, settled;
  std::vector<Recommendation> released;
  std::vector<std::pair<std::string, double>> confirmed, placed;
  std::vector<PartialPlacement> partials;
  std::deque<Recommendation> script;  // answered in turn, then SKIPs
  std::atomic<int> rec_calls{0};
  std::atomic<bool> stop_requested{false};
  std::optional<double> received_at_during_settlement;
  std::unique_ptr<BetRoad> road;  // outlives the loop's thread
  std::thread thread;
  std::atomic<bool> done{false};
  Clock::time_point ended_at;

  LoopHarness() {
    player.on_status_change = [this](const std::string& s) { locked([&] { statuses.push_back(s); }); };
    player.on_error = [this](const std::string& s) { locked([&] { errors.push_back(s); }); };
    player.on_new_number = [this](int n) { locked([&] { numbers.push_back(n); }); };
    player.on_bet_placed = [this](StrategyKey k, double a) {
      locked([&] { placed.emplace_back(std::string(to_text(k)), a); });
    };
    player.on_partial_placement = [this](const PartialPlacement& p) { locked([&] { partials.push_back(p); }); };
    feed->start();
    player.set_live_source(feed);
  }
  ~LoopHarness() { finish(); }

  template <class F>
  void locked(F f) {
    std::lock_guard l(m);
    f();
  }

  // Runs the loop on its own thread down `r` (the harness's road when none is given).
  void start(std::unique_ptr<BetRoad> r, LoopOptions options = {}) {
    road = std::move(r);
    thread = std::thread([this, options] {
      player.run_auto_loop(*road, options);
      ended_at = Clock::now();
      done = true;
    });
    // Numbers pushed before the loop drained its source would be discarded.
    wait_for([&] { return has_status("Aguardando resultado...") || done.load(); });
  }
  void start(LoopOptions options = {}) { start(std::make_unique<HarnessRoad>(*this), options); }
  template <class Road>
  void start_with(LoopOptions options = {}) {
    start(std::make_unique<Road>(*this), options);
  }
  bool wait_for(const std::function<bool()>& pred, double seconds = 5.0) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  void finish() {
    player.stop(true);
    if (thread.joinable()) thread.join();
  }
  bool has_status(const std::string& text) {
    std::lock_guard l(m);
    for (const auto& s : statuses)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  int count_status(const std::string& text) {
    std::lock_guard l(m);
    int n = 0;
    for (const auto& s : statuses) n += s.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::pair<int, int>> click_points() {
    std::vector<std::pair<int, int>> out;
    for (const auto& c : platform.taken()) out.emplace_back(c.x, c.y);
    return out;
  }
};

HarnessRoad::HarnessRoad(LoopHarness& harness, bool observation)
    : ScreenBetRoad(harness.player, observation), h(harness) {}

bool HarnessRoad::should_stop() { return h.stop_requested.load(); }

void HarnessRoad::settle(int n) {
  std::lock_guard l(h.m);
  h.settled.push_back(n);
  h.received_at_during_settlement = h.player.last_result_received_at;
}

Recommendation HarnessRoad::recommend() {
  ++h.rec_calls;
  std::lock_guard l(h.m);
  if (h.script.empty()) return skip();
  Recommendation r = h.script.front();
  h.script.pop_front();
  return r;
}

void HarnessRoad::release(const Recommendation& r) {
  h.locked([&] { h.released.push_back(r); });
}

void HarnessRoad::book_clicked(StrategyKey strategy, double amount) {
  h.locked([&] { h.confirmed.emplace_back(std::string(to_text(strategy)), amount); });
}

// A harness road that reads a round state (`Answer` gives it) and, when `Submits`,
// places by submission in place of clicks, as the browser's road does.
template <bool Submits>
struct RoundRoad : HarnessRoad {
  using HarnessRoad::HarnessRoad;
  std::function<std::optional<std::string>()> answer = [] { return std::optional<std::string>("open"); };
  bool reads_round_state() const override { return true; }
  std::optional<RoundState> bets_open(LoopClock::time_point) override { return named(answer()); }
  BetPlacement place(const Recommendation& rec, double bet_size) override {
    if (Submits) return {.outcome = PlacementOutcome::placed};
    return HarnessRoad::place(rec, bet_size);
  }
};

// Posts the Playtech round-over frame of 26 to the collector as the extension does.
void post_round_26(const LiveNumberSource& source) {
  httplib::Client client("127.0.0.1", source.port());
  const nlohmann::json body = {
      {"kind", "msg"}, {"url", "wss://mesa.exemplo/socket"}, {"data", test::kPlaytechCapture26}};
  auto res = client.Post(
      "/frame",
      {{std::string(kCollectorSecretHeader), source.secret()}, {"Origin", std::string(kKvaroExtensionOrigin)}},
      body.dump(), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 204);
}

TEST(PlayLoopLive, CollectorNumberIsSettledAndTheBetClicked) {
  LoopHarness h;
  LiveNumberSourceOptions o;
  o.port = 0;
  auto source = std::make_shared<LiveNumberSource>(o);
  ASSERT_TRUE(source->start());
  h.player.set_live_source(source);
  h.script.push_back(divu_bet(10, "black"));
  h.start();
  ASSERT_TRUE(h.has_status("Modo AO VIVO (Playtech)"));
  post_round_26(*source);
  ASSERT_TRUE(h.wait_for([&] { return h.has_status("✅ APOSTA DIVU R$10.00 executada!"); }));

  EXPECT_EQ(h.numbers, std::vector<int>{26});
  EXPECT_EQ(h.settled, std::vector<int>{26});
  ASSERT_TRUE(h.received_at_during_settlement.has_value());
  EXPECT_LE(*h.received_at_during_settlement, loop_seconds());
  EXPECT_FALSE(h.player.last_result_received_at.has_value());
  EXPECT_TRUE(h.has_status("Resultado: 26 (conf: 100%)"));
  // Clear, the chip 5 once, the black spot twice.
  const CalibrationConfig c = full_calibration();
  EXPECT_EQ(h.click_points(), (std::vector<std::pair<int, int>>{{c.clear_bet.x, c.clear_bet.y},
                                                                {c.chips.find("5")->x, c.chips.find("5")->y},
                                                                {c.black_position.x, c.black_position.y},
                                                                {c.black_position.x, c.black_position.y}}));
  EXPECT_EQ(h.confirmed, (std::vector<std::pair<std::string, double>>{{"divu", 10.0}}));
  EXPECT_EQ(h.placed, (std::vector<std::pair<std::string, double>>{{"divu", 10.0}}));
  EXPECT_TRUE(h.released.empty());
  EXPECT_GT(h.screen.capture->post_bet_cooldown_until, 0.0);

  // A stop ends the wait for the next number within half a second; the collector the
  // window started is kept.
  const auto t0 = Clock::now();
  h.player.stop(true);
  h.thread.join();
  EXPECT_LT(std::chrono::duration<double>(h.ended_at - t0).count(), 0.5);
  EXPECT_TRUE(source->is_running());
  EXPECT_TRUE(h.has_status("Loop automático encerrado"));
  // The performance file holds the header and the bet's row.
  const std::string csv = test::read_file(h.player.perf_logger().csv_path());
  EXPECT_NE(csv.find(",divu,26,"), std::string::npos) << csv;
  source->stop();
}

TEST(PlayLoopLive, StartFailureNamesThePortInUse) {
  LiveNumberSourceOptions o;
  o.port = 0;
  LiveNumberSource holder(o);
  ASSERT_TRUE(holder.start());
  LoopHarness h;
  h.player.set_live_source(std::make_shared<LiveNumberSource>("127.0.0.1", holder.port()));
  HarnessRoad road(h);
  h.player.run_auto_loop(road);
  EXPECT_EQ(h.errors, std::vector<std::string>{"Falha ao iniciar a fonte ao vivo (porta " +
                                               std::to_string(holder.port()) + " ocupada? Feche outros coletores)."});
  EXPECT_FALSE(h.player.is_running());
  EXPECT_FALSE(h.has_status("Loop automático encerrado"));
  holder.stop();
}

TEST(PlayLoopLive, EveryWaitEndsWithinHalfASecondOfAStop) {
  // (live source?, stop through stop() or through should_stop)
  for (const bool live : {true, false}) {
    for (const bool by_flag : {true, false}) {
      LoopHarness h;
      if (!live) h.player.set_live_source(nullptr);
      h.start({.continuous = true});
      std::this_thread::sleep_for(300ms);
      const auto t0 = Clock::now();
      if (by_flag)
        h.player.stop(true);
      else
        h.stop_requested = true;
      ASSERT_TRUE(h.wait_for([&] { return h.done.load(); }, 3.0));
      EXPECT_LT(std::chrono::duration<double>(h.ended_at - t0).count(), 0.5) << live << by_flag;
      EXPECT_TRUE(h.has_status("Loop automático encerrado"));
    }
  }
}

TEST(PlayLoopLive, DeadSourceIsRevivedSparinglyWithoutABusyLoop) {
  LoopHarness h;
  ScopedLogCapture log;
  h.start({.continuous = true});
  ASSERT_TRUE(h.wait_for([&] { return h.feed->waits.load() > 0; }));
  // The source dies and refuses to start again.
  h.feed->start_ok = false;
  h.feed->running = false;
  std::this_thread::sleep_for(1200ms);
  const int waits = h.feed->waits;
  EXPECT_LE(waits, 10);          // about one empty wait per 0.2 s
  EXPECT_EQ(h.feed->starts, 2);  // the start and one revival attempt
  EXPECT_EQ(log.cap->count("Fonte ao vivo parada; nova tentativa de religar em ~10 s"), 1);
  EXPECT_TRUE(h.has_status("Aguardando a mesa: nenhum giro recebido ("));
  EXPECT_EQ(log.cap->count("Status: Aguardando a mesa: nenhum giro recebido ("), 1);  // once a minute
  EXPECT_FALSE(h.done);  // a continuous loop never gives up by itself
  h.finish();

  // Outside a continuous session the tenth empty wait ends the loop.
  LoopHarness legacy;
  legacy.start();
  legacy.feed->running = false;
  legacy.feed->start_ok = false;
  ASSERT_TRUE(legacy.wait_for([&] { return legacy.done.load(); }, 10.0));
  EXPECT_EQ(legacy.errors,
            std::vector<std::string>{"Fluxo de giros parado: nenhum giro chegou da mesa ao vivo. A mesa pode ter "
                                     "desconectado por inatividade; confira a página."});
  EXPECT_TRUE(legacy.has_status("Loop automático encerrado"));
}

TEST(PlayLoopBet, StopDuringTheDelayReleasesTheReservationOnce) {
  LoopHarness h;
  h.screen.capture->update_config([](CalibrationConfig& c) { c.delay_after_result = 2.5; });
  h.script.push_back(divu_bet(5));
  h.start();
  h.feed->push(8);
  ASSERT_TRUE(h.wait_for([&] { return h.has_status("⏱️ Sinal DIVU em 2."); }));
  h.stop_requested = true;
  ASSERT_TRUE(h.wait_for([&] { return h.done.load(); }, 1.0));
  ASSERT_EQ(h.released.size(), 1u);
  EXPECT_EQ(h.released[0], divu_bet(5));
  EXPECT_TRUE(h.platform.taken().empty());
  EXPECT_TRUE(h.confirmed.empty());
  EXPECT_TRUE(h.partials.empty());  // nothing was clicked
}

TEST(PlayLoopBet, InterruptedPlacementStopsTheMissionWithoutReleaseOrConfirmation) {
  struct Case {
    const char* what;
    int fail_on_click;     // the mouse refuses this click
    int focus_lost_after;  // the casino window goes away after this many clicks
    int clicks_after;      // clicks recorded at the end (the clear click after the failure included)
  };
  // Original at level 0: clear, chip 5, then one click on each of the five streets.
  const std::vector<Case> cases = {
      {"mouse error on the fourth click", 4, -1, 4},
      {"focus lost after the third click", 0, 3, 3},
  };
  for (const auto& c : cases) {
    LoopHarness h;
    h.platform.fail_on_click = c.fail_on_click;
    h.platform.focus_lost_after = c.focus_lost_after;
    h.script.push_back(original_bet(0, 25));
    h.start();
    h.feed->push(11);
    ASSERT_TRUE(h.wait_for([&] { return h.done.load(); })) << c.what;
    EXPECT_EQ(static_cast<int>(h.platform.taken().size()), c.clicks_after) << c.what;
    EXPECT_TRUE(h.released.empty()) << c.what;   // the reservation stays pending
    EXPECT_TRUE(h.confirmed.empty()) << c.what;  // the engine opens no bet
    // The caller learns it as a typed outcome, whatever the user's text says.
    EXPECT_EQ(h.partials, (std::vector<PartialPlacement>{PartialPlacement{StrategyKey::original, 25.0}})) << c.what;
    ASSERT_EQ(h.errors.size(), 1u) << c.what;
    EXPECT_NE(h.errors[0].find("fichas podem ter ficado na mesa"), std::string::npos) << c.what;
    EXPECT_FALSE(h.has_status("FALHA na aposta")) << c.what;
    EXPECT_TRUE(h.has_status("Loop automático encerrado")) << c.what;
  }
  // The clear click after a mouse error is the last click, on the clear point.
  LoopHarness h;
  h.platform.fail_on_click = 4;
  h.script.push_back(original_bet(0, 25));
  h.start();
  h.feed->push(11);
  ASSERT_TRUE(h.wait_for([&] { return h.done.load(); }));
  EXPECT_EQ(h.click_points().back(), (std::pair<int, int>{700, 100}));
}

TEST(PlayLoopBet, RefusedAndBrowserOutcomes) {
  {
    // A screen road in an observation: discarded without a click, reported as blocked.
    LoopHarness h;
    ScopedLogCapture log;
    h.script.push_back(divu_bet(5));
    h.start(std::make_unique<HarnessRoad>(h, true));
    h.feed->push(3);
    ASSERT_TRUE(
        h.wait_for([&] { return h.has_status("❌ FALHA na aposta DIVU: Aposta recusada (execution_blocked)"); }));
    EXPECT_TRUE(log.cap->has("WARNING", "Observação: aposta divu descartada sem clique."));
    EXPECT_TRUE(h.platform.taken().empty());
    EXPECT_TRUE(h.released.empty());
  }
  {
    // The Original's reserved stake must be the stake clicked.
    LoopHarness h;
    ScopedLogCapture log;
    h.script.push_back(original_bet(1, 25));
    h.start();
    h.feed->push(3);
    ASSERT_TRUE(h.wait_for([&] { return h.has_status("❌ FALHA na aposta ORIGINAL"); }));
    EXPECT_TRUE(
        log.cap->has("ERROR", "Aposta Original recusada: valor reservado R$25.0 difere de 5 x R$30 do nível 1"));
    EXPECT_TRUE(h.platform.taken().empty());
  }
  {
    // Browser: submitted, a base amount in place of the recovery, but not confirmed.
    struct Unconfirmed : HarnessRoad {
      using HarnessRoad::HarnessRoad;
      BetPlacement place(const Recommendation&, double) override {
        return {.outcome = PlacementOutcome::placed, .amount_instead = 5.0};
      }
      bool confirm(const Recommendation&, double) override { return false; }
      std::string refusal(const Recommendation&) override { return "awaiting_reconciliation"; }
    };
    LoopHarness h;
    ScopedLogCapture log;
    h.script.push_back(divu_bet(10));
    h.start_with<Unconfirmed>();
    h.feed->push(3);
    ASSERT_TRUE(h.wait_for([&] { return h.has_status("⏸ Aguardando conciliação — aposta DIVU não enviada"); }));
    EXPECT_TRUE(log.cap->has("INFO", "APOSTA DIVU: aposta normal R$5.00 no lugar da repetição"));
    EXPECT_TRUE(log.cap->has("INFO", "APOSTA NÃO ENVIADA (aguardando conciliação): divu R$5.00"));
    EXPECT_TRUE(h.confirmed.empty());
  }
  {
    // Clicks done: a failing window callback does not turn the bet into a failure; an
    // uncalibrated clear point is not clicked.
    LoopHarness h;
    ScopedLogCapture log;
    h.screen.capture->update_config([](CalibrationConfig& c) { c.clear_bet = {0, 0, "limpar"}; });
    h.player.on_bet_placed = [](StrategyKey, double) { throw std::runtime_error("fila cheia"); };
    h.script.push_back(divu_bet(5, "red"));
    h.start();
    h.feed->push(3);
    ASSERT_TRUE(h.wait_for([&] { return h.has_status("✅ APOSTA DIVU R$5.00 executada!"); }));
    EXPECT_TRUE(log.cap->has("WARNING", "Botão LIMPAR não calibrado — clique de limpar ignorado"));
    EXPECT_EQ(h.click_points(), (std::vector<std::pair<int, int>>{{130, 900}, {200, 300}}));
    EXPECT_EQ(h.confirmed.size(), 1u);
  }
}

TEST(PlayLoopBrowser, RoundThatDoesNotOpen) {
  for (const bool continuous : {true, false}) {
    // "expired" drops only the signal; "last" outside a continuous session ends the loop.
    LoopHarness h;
    h.screen.capture->update_config([](CalibrationConfig& c) {
      c.bets_open_min_delay = 0.0;
      c.bets_open_fallback_delay = 0.05;
      c.bets_open_timeout = 0.15;
    });
    auto road = std::make_unique<RoundRoad<true>>(h);
    road->answer = [continuous] { return std::optional<std::string>(continuous ? "closed" : "last"); };
    h.script.push_back(divu_bet(5));
    h.script.push_back(skip());
    h.start(std::move(road), {.continuous = continuous});
    h.feed->push(3);
    if (continuous) {
      ASSERT_TRUE(h.wait_for([&] { return h.has_status("⏱️ Sinal DIVU expirou: a rodada não abriu"); }));
      h.feed->push(4);
      ASSERT_TRUE(h.wait_for([&] { return h.settled.size() == 2; }));
      EXPECT_FALSE(h.done);
    } else {
      ASSERT_TRUE(h.wait_for([&] { return h.done.load(); }));
    }
    EXPECT_EQ(h.released.size(), 1u);
  }
}

TEST(PlayLoopBrowser, BalanceIsReadAgainWhenTheTableOpens) {
  LoopHarness h;
  ScopedLogCapture log;
  Recommendation unknown = skip("saldo");
  unknown.reason_code = RefusalCode::balance_unknown;
  h.script.push_back(unknown);
  h.script.push_back(skip("Aguardando sinal (divu)"));
  h.start_with<RoundRoad<false>>();
  h.feed->push(9);
  ASSERT_TRUE(h.wait_for([&] { return h.has_status("Sem sinal de aposta (Aguardando sinal (divu))"); }));
  EXPECT_EQ(h.rec_calls, 2);
  EXPECT_TRUE(log.cap->has("INFO", "saldo relido com a mesa aberta: SKIP  (modo=dom)"));
}

TEST(PlayLoopStop, StopReasonsAndTheirMapping) {
  struct Case {
    std::string reason;
    bool with_on_stop;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"PROFIT_LOCK", true, "PROFIT_LOCK"}, {"INSUFFICIENT_BALANCE", true, "mission_stopped"},
      {"", true, "mission_stopped"},        {"INSUFFICIENT_BALANCE", false, "INSUFFICIENT_BALANCE"},
      {"", false, "desconhecido"},          {"DAILY_LOSS_CAP", true, "DAILY_LOSS_CAP"},
  };
  // A road that ends its mission on a STOP and is told the reason it passes on.
  struct Ending : HarnessRoad {
    using HarnessRoad::HarnessRoad;
    std::vector<std::string> told;
    std::string stop(const std::string& reason) override {
      told.push_back(mission_stop_reason(reason));
      return told.back();
    }
  };
  for (const auto& c : cases) {
    LoopHarness h;
    auto ending = std::make_unique<Ending>(h);
    const std::vector<std::string>& told = ending->told;
    h.script.push_back(stop_rec(c.reason));
    if (c.with_on_stop)
      h.start(std::move(ending));
    else
      h.start();
    h.feed->push(1);
    ASSERT_TRUE(h.wait_for([&] { return h.done.load(); })) << c.reason;
    EXPECT_TRUE(h.has_status("Stop: " + c.shown)) << c.reason;
    EXPECT_EQ(told, c.with_on_stop ? std::vector<std::string>{c.shown} : std::vector<std::string>{}) << c.reason;
  }
}

TEST(PlayLoopErrors, BackOffPauseAndTheSharedErrorCount) {
  {
    // Continuous: two settlement errors back off 1.5 s and 2.0 s; the second error
    // and the empty wait after it count together (a number resets the count).
    struct Unbooked : HarnessRoad {
      using HarnessRoad::HarnessRoad;
      void settle(int) override { throw std::runtime_error("livro indisponível"); }
    };
    LoopHarness h;
    h.start_with<Unbooked>({.continuous = true});
    h.feed->push(1);
    ASSERT_TRUE(h.wait_for(
        [&] { return h.has_status("Erro no laço (1 seguidos): livro indisponível. Nova tentativa em 1.5s..."); }));
    h.feed->push(2);
    ASSERT_TRUE(h.wait_for([&] { return h.has_status("Nova tentativa em 2.0s..."); }, 4.0));
    h.feed->running = false;  // empty waits from now on
    ASSERT_TRUE(h.wait_for([&] { return h.has_status("nenhum giro recebido (2 esperas seguidas)"); }, 5.0));
    EXPECT_FALSE(h.player.last_result_received_at.has_value());
    EXPECT_EQ(h.rec_calls, 0);
  }
  {
    // A window-inactive error pauses; the window in front resumes.
    struct FocusLostOnce : HarnessRoad {
      using HarnessRoad::HarnessRoad;
      std::atomic<bool> thrown{false};
      void settle(int) override {
        if (!thrown.exchange(true)) throw WindowNotActiveError("Janela perdeu foco durante operação");
      }
    };
    LoopHarness h;
    h.start_with<FocusLostOnce>();
    h.feed->push(1);
    ASSERT_TRUE(h.wait_for([&] { return h.has_status("Retomando operação..."); }));
    EXPECT_EQ(h.errors, std::vector<std::string>{"Janela não ativa: Janela perdeu foco durante operação"});
    EXPECT_TRUE(h.has_status("PAUSADO: Janela perdeu foco durante operação"));
    EXPECT_FALSE(h.player.is_paused());
  }
}

// ---- the bet's road -------------------------------------------------------------------

// A road that writes down every call the loop makes, in order, and answers from its
// fields: the round states in turn (then "open"), the placement, the confirmation.
struct RecordingRoad : BetRoad {
  explicit RecordingRoad(LoopHarness& harness) : h(harness) {}
  bool should_stop() override { return h.stop_requested.load(); }
  void settle(int n) override { note("settle " + std::to_string(n)); }
  Recommendation recommend() override {
    note("recommend");
    std::lock_guard l(h.m);
    if (h.script.empty()) return skip();
    Recommendation r = h.script.front();
    h.script.pop_front();
    return r;
  }
  bool reads_round_state() const override { return reads_round; }
  std::optional<RoundState> bets_open(LoopClock::time_point) override {
    std::optional<std::string> state = "open";
    {
      std::lock_guard l(h.m);
      if (!rounds.empty()) {
        state = rounds.front();
        rounds.pop_front();
      }
    }
    note("bets_open " + state.value_or("none"));
    return named(state);
  }
  BetPlacement place(const Recommendation& rec, double bet_size) override {
    note(fmt::format("place {} {}", to_text(rec.strategy), bet_size));
    if (stop_while_placing) h.stop_requested = true;
    return placement;
  }
  bool confirm(const Recommendation& rec, double amount) override {
    note(fmt::format("confirm {} {}", to_text(rec.strategy), amount));
    return confirms;
  }
  void release(const Recommendation& rec) override { note(fmt::format("release {}", to_text(rec.strategy))); }
  std::string refusal(const Recommendation&) override {
    note("refusal");
    return "table_not_ready";
  }
  std::string stop(const std::string& reason) override {
    note("stop " + reason);
    return reason;
  }
  void note(std::string call) {
    std::lock_guard l(h.m);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> taken() {
    std::lock_guard l(h.m);
    return calls;
  }

  LoopHarness& h;
  bool reads_round = false;
  std::deque<std::optional<std::string>> rounds;
  BetPlacement placement{.outcome = PlacementOutcome::placed};
  bool confirms = true;
  bool stop_while_placing = false;
  std::vector<std::string> calls;
};

TEST(PlayLoopRoad, ABetGoesDownItsRoadInOrder) {
  using Calls = std::vector<std::string>;
  struct Case {
    const char* what;
    Recommendation rec;
    std::function<void(RecordingRoad&)> set;
    Calls calls;        // from the number's settlement on
    const char* shown;  // the status the cycle ends on
  };
  const Case cases[] = {
      {"placed and confirmed", divu_bet(5), [](RecordingRoad&) {},
       Calls{"settle 3", "recommend", "place divu 5", "confirm divu 5"}, "✅ APOSTA DIVU R$5.00 executada!"},
      {"a base amount in place of the recovery is the amount confirmed", divu_bet(10),
       [](RecordingRoad& r) { r.placement.amount_instead = 5.0; },
       Calls{"settle 3", "recommend", "place divu 10", "confirm divu 5"}, "✅ APOSTA DIVU R$5.00 executada!"},
      {"refused: no confirmation and no release (the road keeps its reservation)", divu_bet(5),
       [](RecordingRoad& r) { r.placement.outcome = PlacementOutcome::refused; },
       Calls{"settle 3", "recommend", "place divu 5", "refusal"}, "❌ FALHA na aposta DIVU: "},
      {"not confirmed: counted as refused", divu_bet(5), [](RecordingRoad& r) { r.confirms = false; },
       Calls{"settle 3", "recommend", "place divu 5", "confirm divu 5", "refusal"}, "❌ FALHA na aposta DIVU: "},
      {"the table opens after two closed readings", divu_bet(5),
       [](RecordingRoad& r) {
         r.reads_round = true;
         r.rounds = {"closed", "closed", "open"};
       },
       Calls{"settle 3", "recommend", "bets_open closed", "bets_open closed", "bets_open open", "place divu 5",
             "confirm divu 5"},
       "✅ APOSTA DIVU R$5.00 executada!"},
      {"a round in its last seconds: released, never placed", divu_bet(5),
       [](RecordingRoad& r) {
         r.reads_round = true;
         r.rounds = {"last"};
       },
       Calls{"settle 3", "recommend", "bets_open last", "release divu"},
       "⏱️ Sinal DIVU expirou: a rodada não abriu"},
      {"a round that stays closed: released at the time-out, never placed", divu_bet(5),
       [](RecordingRoad& r) {
         r.reads_round = true;
         r.rounds = std::deque<std::optional<std::string>>(400, "closed");
       },
       Calls{}, "⏱️ Sinal DIVU expirou: a rodada não abriu"},
      {"an engine STOP goes to the road and ends the loop", stop_rec("STOP_WIN"), [](RecordingRoad&) {},
       Calls{"settle 3", "recommend", "stop STOP_WIN"}, "Stop: STOP_WIN"},
  };
  for (const Case& c : cases) {
    LoopHarness h;
    h.screen.capture->update_config([](CalibrationConfig& cfg) {
      cfg.bets_open_min_delay = 0.0;
      cfg.bets_open_fallback_delay = 0.0;
      cfg.bets_open_timeout = 0.3;
    });
    auto road = std::make_unique<RecordingRoad>(h);
    RecordingRoad& r = *road;
    c.set(r);
    h.script.push_back(c.rec);
    h.start(std::move(road), {.continuous = true});
    h.feed->push(3);
    ASSERT_TRUE(h.wait_for([&] { return h.has_status(c.shown); })) << c.what;
    const Calls calls = r.taken();
    if (c.calls.empty()) {
      // Only closed readings between the recommendation and the release.
      ASSERT_GE(calls.size(), 4u) << c.what;
      EXPECT_EQ(calls.back(), "release divu") << c.what;
      for (std::size_t i = 2; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i], "bets_open closed") << c.what;
    } else {
      EXPECT_EQ(calls, c.calls) << c.what;
    }
    EXPECT_TRUE(h.platform.taken().empty()) << c.what;  // the road places; the loop clicks nothing itself
  }
}

TEST(PlayLoopRoad, AStopBeforeThePlacementReleasesAndOneAfterItDoesNot) {
  {
    // The stop comes during the wait for the round: nothing is placed, the reservation
    // goes back once.
    LoopHarness h;
    auto road = std::make_unique<RecordingRoad>(h);
    RecordingRoad& r = *road;
    r.reads_round = true;
    r.rounds = std::deque<std::optional<std::string>>(400, "closed");
    h.script.push_back(divu_bet(5));
    h.start(std::move(road));
    h.feed->push(3);
    ASSERT_TRUE(h.wait_for([&] { return !r.taken().empty() && r.taken().back() == "bets_open closed"; }));
    h.stop_requested = true;
    ASSERT_TRUE(h.wait_for([&] { return h.done.load(); }));
    const std::vector<std::string> calls = r.taken();
    EXPECT_EQ(calls.back(), "release divu");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "release divu"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "place divu 5"), 0);
  }
  {
    // A stop that comes while the bet is placed: the bet is confirmed, never released.
    LoopHarness h;
    auto road = std::make_unique<RecordingRoad>(h);
    RecordingRoad& r = *road;
    r.stop_while_placing = true;
    h.script.push_back(divu_bet(5));
    h.start(std::move(road));
    h.feed->push(3);
    ASSERT_TRUE(h.wait_for([&] { return h.done.load(); }));
    EXPECT_EQ(r.taken(), (std::vector<std::string>{"settle 3", "recommend", "place divu 5", "confirm divu 5"}));
  }
}

// A table on a test desktop, as the loop's grabs see it: its result pocket, its
// previous-result pocket (the strip), and one of this program's windows over the strip
// alone until the test takes it off. Counts the strip's grabs.
class StripTable : public RecordingPlatform {
 public:
  static constexpr int kNone = -1;  // the strip shows the felt: not drawn yet
  std::vector<DesktopWindow> list_windows() override {
    ++lists;
    if (!covering.load()) return {};
    return {DesktopWindow{.id = 7, .pid = 0, .mapped = true, .visible = {60, 0, 400, 300}, .wm_class = "Tk"}};
  }
  cv::Mat grab(const Region& r) {
    std::lock_guard l(table_m);
    if (r.name != "resultado") {
      ++strip_grabs;
      if (covering.load()) {
        ++strip_grabs_covered;
        return cv::Mat(r.height, r.width, CV_8UC3, cv::Scalar(220, 220, 220));
      }
      if (strip == kNone) return cv::Mat(r.height, r.width, CV_8UC3, cv::Scalar(30, 60, 30));
      return screentest::pocket_frame(strip);
    }
    return screentest::pocket_frame(result);
  }
  // The dealer's spin: the badge shows `n`, the strip the number before it.
  void spin(int n) {
    std::lock_guard l(table_m);
    strip = result;
    result = n;
  }
  void draw_strip(int n) {
    std::lock_guard l(table_m);
    strip = n;
  }
  std::atomic<bool> covering{true};
  std::atomic<int> lists{0}, strip_grabs{0}, strip_grabs_covered{0};

 private:
  std::mutex table_m;
  int result = 0;
  int strip = 36;
};

// The screen loop over a StripTable, reading with templates of the numbers it shows;
// the numbers it played, in order.
struct StripLoop {
  StripLoop() {
    for (int n : {0, 7, 24, 36})
      EXPECT_TRUE(screen.capture->template_matcher().save_template(n, screentest::pocket_frame(n)));
    screen.capture->update_config([](CalibrationConfig& c) { c.roi_result_previous = {70, 10, 48, 48, "anterior"}; });
    player.on_new_number = [this](int n) {
      std::lock_guard l(m);
      played.push_back(n);
    };
  }
  ~StripLoop() { finish(); }
  void start() {
    stop = false;
    thread = std::thread([this] { player.run_auto_loop(road); });
  }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  std::vector<int> numbers() {
    std::lock_guard l(m);
    return played;
  }
  // Until `pred` holds, for at most 10 s.
  static bool until(const std::function<bool()>& pred) {
    for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(5ms))
      if (pred()) return true;
    return pred();
  }
  // Until the last number played is `n`.
  bool played_last(int n) {
    return until([&] {
      const std::vector<int> p = numbers();
      return !p.empty() && p.back() == n;
    });
  }
  // Until the loop has looked at the strip `n` more times.
  bool strip_looked(int n) {
    const int from = table.strip_grabs.load();
    return until([&] { return table.strip_grabs.load() >= from + n; });
  }

  StripTable table;
  ScreenRig screen{table, [this](const Region& r) { return table.grab(r); }, true};
  AutoPlayer player{*screen.capture, player_options(table, screen.dir)};
  struct Stopping : QuietRoad {
    explicit Stopping(std::atomic<bool>& s) : stop(s) {}
    std::atomic<bool>& stop;
    bool should_stop() override { return stop.load(); }
  };
  std::atomic<bool> stop{false};
  Stopping road{stop};
  std::thread thread;
  std::mutex m;
  std::vector<int> played;
};

// The number on the table at the start was read by the first look: whatever the strip
// does after it (the program's window leaving it, the felt left behind, the table
// drawing its pocket again), it is never played; the dealer's numbers after it are, once.
TEST(PlayLoopScreenStart, TheNumberReadAtTheStartIsNeverPlayedWhateverItsStripDoesAfterTheLook) {
  StripLoop loop;
  loop.start();
  // The program's window over the strip: the look waits (or, looking, sees the window).
  ASSERT_TRUE(
      StripLoop::until([&] { return loop.table.lists.load() >= 5 || loop.table.strip_grabs_covered.load() > 0; }));
  loop.table.draw_strip(StripTable::kNone);  // the felt the window leaves, until the table draws
  loop.table.covering = false;
  ASSERT_TRUE(loop.strip_looked(3));
  loop.table.draw_strip(36);
  ASSERT_TRUE(loop.strip_looked(3));
  // The dealer's first spins, each read before the next.
  loop.table.spin(7);
  ASSERT_TRUE(loop.played_last(7));
  loop.table.spin(24);
  ASSERT_TRUE(loop.played_last(24));
  ASSERT_TRUE(loop.strip_looked(3));
  loop.finish();
  EXPECT_EQ(loop.numbers(), (std::vector<int>{7, 24}));
  EXPECT_EQ(loop.table.strip_grabs_covered.load(), 0);
}

// A mission started right after a bet of the one before reads the table at once: the
// earlier bet's post-bet cooldown is not the new mission's.
TEST(PlayLoopScreenStart, ANewMissionReadsAtOnceAfterTheLastOnesBet) {
  StripLoop loop;
  loop.table.covering = false;
  loop.start();
  ASSERT_TRUE(loop.strip_looked(1));  // the first look
  loop.table.spin(24);
  ASSERT_TRUE(loop.played_last(24));
  loop.screen.capture->activate_post_bet_cooldown();  // the mission's bet, as its loop makes it
  loop.finish();
  // The next mission: the table shows 24, then the dealer's next spin.
  loop.start();
  ASSERT_TRUE(loop.strip_looked(1));
  loop.table.spin(7);
  EXPECT_TRUE(loop.played_last(7));
  loop.finish();
  EXPECT_EQ(loop.numbers(), (std::vector<int>{24, 7}));
}

}  // namespace
}  // namespace kvaro

namespace kvaro {
namespace {

// A desktop whose window list shows one of this program's windows over the result
// region until the test takes it off, as the window manager minimises the window when
// a screen mission starts.
class CoveringPlatform : public RecordingPlatform {
 public:
  std::vector<DesktopWindow> list_windows() override {
    ++lists;
    if (!covering.load()) return {};
    // The program's embedded Tk names no process id, only its class.
    DesktopWindow own{.id = 7, .pid = 0, .mapped = true, .visible = {0, 0, 800, 600}, .wm_class = "Tk"};
    DesktopWindow table{.id = 8, .pid = 1, .mapped = true, .visible = {0, 0, 1920, 1080}, .wm_class = "Chromium"};
    return {table, own};
  }
  std::atomic<bool> covering{true};
  std::atomic<int> lists{0};
};

TEST(PlayLoopScreenStart, TheFirstLookWaitsUntilTheProgramsWindowLeavesTheResultRegion) {
  ScopedLogCapture log;
  CoveringPlatform platform;
  std::atomic<int> grabs{0}, grabs_covered{0};
  ScreenRig screen(platform, [&](const Region& r) {
    ++grabs;
    if (platform.covering.load()) ++grabs_covered;
    return cv::Mat(r.height, r.width, CV_8UC3, cv::Scalar(30, 60, 30));
  });
  AutoPlayer player(*screen.capture, player_options(platform, screen.dir));
  struct Stopping : QuietRoad {
    std::atomic<bool> stop{false};
    bool should_stop() override { return stop.load(); }
  } road;
  std::thread loop([&] { player.run_auto_loop(road); });
  const auto until = [](const std::function<bool()>& pred) {
    for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(5ms))
      if (pred()) return true;
    return pred();
  };
  // Covered: the loop asks the window list again and again and captures nothing.
  EXPECT_TRUE(until([&] { return platform.lists.load() >= 5; }));
  EXPECT_EQ(grabs.load(), 0);
  platform.covering = false;
  EXPECT_TRUE(until([&] { return grabs.load() > 0; }));
  road.stop = true;
  loop.join();
  EXPECT_EQ(grabs_covered.load(), 0);
  EXPECT_TRUE(log.cap->has("INFO", "Startup: janela do programa fora da região do resultado"));
  EXPECT_TRUE(log.cap->has("INFO", "Startup: nenhum número visível"));
}

}  // namespace
}  // namespace kvaro
