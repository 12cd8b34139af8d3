// The play loop end to end with a scripted engine: numbers from a live source (a fake
// feed, or the real collector on loopback), the settlement and recommendation
// callbacks, the wait before betting, screen placement on a recording desktop, the
// outcome notices, stops, errors and the fail-closed handling of a bet interrupted in
// the middle of its clicks.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "../live_source/collector_test_support.hpp"
#include "core/live_source/collector_http.hpp"
#include "core/live_source/live_number_source.hpp"
#include "playloop_support.hpp"

namespace kvaro {
namespace {

using namespace std::chrono_literals;
using namespace playtest;
using Clock = std::chrono::steady_clock;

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
  std::deque<Recommendation> script;  // answered in turn, then SKIPs
  std::atomic<int> rec_calls{0};
  std::optional<double> received_at_during_settlement;
  std::thread thread;
  std::atomic<bool> done{false};
  Clock::time_point ended_at;

  LoopHarness() {
    player.on_status_change = [this](const std::string& s) { locked([&] { statuses.push_back(s); }); };
    player.on_error = [this](const std::string& s) { locked([&] { errors.push_back(s); }); };
    player.on_new_number = [this](int n) { locked([&] { numbers.push_back(n); }); };
    player.on_bet_placed = [this](const std::string& k, double a) { locked([&] { placed.emplace_back(k, a); }); };
    feed->start();
    player.set_live_source(feed);
  }
  ~LoopHarness() { finish(); }

  template <class F>
  void locked(F f) {
    std::lock_guard l(m);
    f();
  }

  AutoLoopParams params() {
    AutoLoopParams p;
    p.get_bet_recommendation = [this] {
      ++rec_calls;
      std::lock_guard l(m);
      if (script.empty()) return skip();
      Recommendation r = script.front();
      script.pop_front();
      return r;
    };
    p.process_result = [this](int n) {
      std::lock_guard l(m);
      settled.push_back(n);
      received_at_during_settlement = player.last_result_received_at;
    };
    p.should_stop = [] { return false; };
    p.confirm_bet = [this](std::string_view s, double a) {
      locked([&] { confirmed.emplace_back(std::string(s), a); });
    };
    p.release_bet = [this](const Recommendation& r) { locked([&] { released.push_back(r); }); };
    return p;
  }

  void start(AutoLoopParams p) {
    thread = std::thread([this, p = std::move(p)] {
      player.run_auto_loop(p);
      ended_at = Clock::now();
      done = true;
    });
    // Numbers pushed before the loop drained its source would be discarded.
    wait_for([&] { return has_status("Aguardando resultado...") || done.load(); });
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

// Posts the Playtech round-over frame of 26 to the collector as the extension does.
void post_round_26(const LiveNumberSource& source) {
  httplib::Client client("127.0.0.1", source.port());
  const nlohmann::json body = {
      {"kind", "msg"}, {"url", "wss://mesa.exemplo/socket"}, {"data", test::kPlaytechCapture26}};
  auto res =
      client.Post("/frame", {{std::string(kCollectorSecretHeader), source.secret()}}, body.dump(), "application/json");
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
  h.start(h.params());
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
  h.player.run_auto_loop(h.params());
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
      std::atomic<bool> stop{false};
      AutoLoopParams p = h.params();
      p.should_stop = [&] { return stop.load(); };
      p.continuous = true;
      h.start(p);
      std::this_thread::sleep_for(300ms);
      const auto t0 = Clock::now();
      if (by_flag)
        h.player.stop(true);
      else
        stop = true;
      ASSERT_TRUE(h.wait_for([&] { return h.done.load(); }, 3.0));
      EXPECT_LT(std::chrono::duration<double>(h.ended_at - t0).count(), 0.5) << live << by_flag;
      EXPECT_TRUE(h.has_status("Loop automático encerrado"));
    }
  }
}

TEST(PlayLoopLive, DeadSourceIsRevivedSparinglyWithoutABusyLoop) {
  LoopHarness h;
  ScopedLogCapture log;
  AutoLoopParams p = h.params();
  p.continuous = true;
  h.start(p);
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
  legacy.start(legacy.params());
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
  std::atomic<bool> stop{false};
  AutoLoopParams p = h.params();
  p.should_stop = [&] { return stop.load(); };
  h.script.push_back(divu_bet(5));
  h.start(p);
  h.feed->push(8);
  ASSERT_TRUE(h.wait_for([&] { return h.has_status("⏱️ Sinal DIVU em 2."); }));
  stop = true;
  ASSERT_TRUE(h.wait_for([&] { return h.done.load(); }, 1.0));
  ASSERT_EQ(h.released.size(), 1u);
  EXPECT_EQ(h.released[0], divu_bet(5));
  EXPECT_TRUE(h.platform.taken().empty());
  EXPECT_TRUE(h.confirmed.empty());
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
    h.start(h.params());
    h.feed->push(11);
    ASSERT_TRUE(h.wait_for([&] { return h.done.load(); })) << c.what;
    EXPECT_EQ(static_cast<int>(h.platform.taken().size()), c.clicks_after) << c.what;
    EXPECT_TRUE(h.released.empty()) << c.what;   // the reservation stays pending
    EXPECT_TRUE(h.confirmed.empty()) << c.what;  // the engine opens no bet
    ASSERT_EQ(h.errors.size(), 1u) << c.what;
    EXPECT_NE(h.errors[0].find("fichas podem ter ficado na mesa"), std::string::npos) << c.what;
    EXPECT_FALSE(h.has_status("FALHA na aposta")) << c.what;
    EXPECT_TRUE(h.has_status("Loop automático encerrado")) << c.what;
  }
  // The clear click after a mouse error is the last click, on the clear point.
  LoopHarness h;
  h.platform.fail_on_click = 4;
  h.script.push_back(original_bet(0, 25));
  h.start(h.params());
  h.feed->push(11);
  ASSERT_TRUE(h.wait_for([&] { return h.done.load(); }));
  EXPECT_EQ(h.click_points().back(), (std::pair<int, int>{700, 100}));
}

TEST(PlayLoopBet, RefusedAndBrowserOutcomes) {
  {
    // Observation without execute_bet: discarded without a click, reported as blocked.
    LoopHarness h;
    ScopedLogCapture log;
    AutoLoopParams p = h.params();
    p.observation = true;
    h.script.push_back(divu_bet(5));
    h.start(p);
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
    h.start(h.params());
    h.feed->push(3);
    ASSERT_TRUE(h.wait_for([&] { return h.has_status("❌ FALHA na aposta ORIGINAL"); }));
    EXPECT_TRUE(
        log.cap->has("ERROR", "Aposta Original recusada: valor reservado R$25.0 difere de 5 x R$30 do nível 1"));
    EXPECT_TRUE(h.platform.taken().empty());
  }
  {
    // Browser: submitted, corrected amount, but not confirmed.
    LoopHarness h;
    ScopedLogCapture log;
    AutoLoopParams p = h.params();
    p.execute_bet = [](const Recommendation&) { return true; };
    p.confirm_recommendation = [](const Recommendation&) { return false; };
    p.placed_recommendation = [](const Recommendation&) { return divu_bet(5); };
    p.describe_refusal = [](const Recommendation&) { return "awaiting_reconciliation"; };
    h.script.push_back(divu_bet(10));
    h.start(p);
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
    h.player.on_bet_placed = [](const std::string&, double) { throw std::runtime_error("fila cheia"); };
    h.script.push_back(divu_bet(5, "red"));
    h.start(h.params());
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
    AutoLoopParams p = h.params();
    p.continuous = continuous;
    p.execute_bet = [](const Recommendation&) { return true; };
    p.bets_open = [continuous](LoopClock::time_point) -> std::optional<std::string> {
      return continuous ? "closed" : "last";
    };
    h.script.push_back(divu_bet(5));
    h.script.push_back(skip());
    h.start(p);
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
  AutoLoopParams p = h.params();
  p.bets_open = [](LoopClock::time_point) -> std::optional<std::string> { return "open"; };
  Recommendation unknown = skip("saldo");
  unknown.reason_code = "balance_unknown";
  h.script.push_back(unknown);
  h.script.push_back(skip("Aguardando sinal (divu)"));
  h.start(p);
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
  for (const auto& c : cases) {
    LoopHarness h;
    AutoLoopParams p = h.params();
    std::vector<std::string> told;
    if (c.with_on_stop) p.on_stop = [&](const std::string& r) { told.push_back(r); };
    h.script.push_back(stop_rec(c.reason));
    h.start(p);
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
    LoopHarness h;
    AutoLoopParams p = h.params();
    p.continuous = true;
    std::atomic<int> calls{0};
    p.process_result = [&](int) {
      ++calls;
      throw std::runtime_error("livro indisponível");
    };
    h.start(p);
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
    LoopHarness h;
    AutoLoopParams p = h.params();
    std::atomic<bool> thrown{false};
    p.process_result = [&](int) {
      if (!thrown.exchange(true)) throw WindowNotActiveError("Janela perdeu foco durante operação");
    };
    h.start(p);
    h.feed->push(1);
    ASSERT_TRUE(h.wait_for([&] { return h.has_status("Retomando operação..."); }));
    EXPECT_EQ(h.errors, std::vector<std::string>{"Janela não ativa: Janela perdeu foco durante operação"});
    EXPECT_TRUE(h.has_status("PAUSADO: Janela perdeu foco durante operação"));
    EXPECT_FALSE(h.player.is_paused());
  }
}

}  // namespace
}  // namespace kvaro
