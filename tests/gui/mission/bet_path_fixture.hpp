#pragma once
// A real main window over a temporary data folder with an open profile, a session
// record, an engine session and a real daily risk ledger, driven the way the mission
// thread drives the bet path: the play loop's received time is set around each number.
#include <any>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../app/app_fixture.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/playloop/auto_player.hpp"
#include "core/profiles/data_manager.hpp"
#include "util/random_hex.hpp"

namespace kvaro::testing {

// The play loop as the window sees it, with the received time of the number being
// processed set by the test.
class ReceivedTimeLoop : public gui::PlayLoop {
 public:
  std::optional<double> received;
  int stops = 0;
  void stop(bool) override { ++stops; }
  std::shared_ptr<LiveNumberSource> live_source() const override { return nullptr; }
  bool is_paused() const override { return false; }
  std::shared_ptr<PerformanceLogger> perf_logger() const override { return nullptr; }
  std::optional<double> last_result_received_at() const override { return received; }
};

// The window with the mission lifecycle's stop calls recorded (then run as usual).
class BetPathApp : public ProbeApp {
 public:
  using ProbeApp::ProbeApp;
  std::vector<std::string> stop_auto_calls, browser_stop_calls;
  void _stop_auto(const std::string& reason, bool background) override {
    stop_auto_calls.push_back(reason);
    gui::KvaroApp::_stop_auto(reason, background);
  }
  void _stop_chromium_mission(const std::string& reason) override {
    browser_stop_calls.push_back(reason);
    gui::KvaroApp::_stop_chromium_mission(reason);
  }
};

class BetPathTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    make_profile("ana", 1000.0);
    gui::KvaroAppOptions options;
    options.data_dir = data;
    app = std::make_unique<BetPathApp>(std::move(options));
    ASSERT_TRUE(run_until([this] { return app->main_built(); }));
    ASSERT_TRUE(dm().get_current_user());
    dm().start_session();
    engine().set_active_strategies({"divu"});
    engine().set_bankroll(1000.0);
    engine().start_session();
    loop = std::make_shared<ReceivedTimeLoop>();
    app->auto_player = loop;
    ledger_path = data / "risk_ledger.json";
    w().is_running = true;  // a mission runs
    drain();
  }
  void TearDown() override {
    if (app) app->shared()->is_running = false;
    AppTest::TearDown();
  }

  BetPathApp& a() { return static_cast<BetPathApp&>(*app); }
  gui::AppShared& w() { return *app->shared(); }
  DataManager& dm() { return *w().data_manager; }
  StrategyManager& engine() { return *w().strategy_manager; }

  // The mission's ledger, as the daily-risk preparation sets it up.
  void open_ledger(std::optional<double> cap) {
    a()._risk_ledger = std::make_shared<DailyRiskLedger>(ledger_path);
    a()._risk_session_uid = *uuid4_hex();
    a()._risk_session_date = Date::today_local();
    if (cap) engine().configure({{"daily_loss_cap", *cap}});
  }
  double day_loss() { return DailyRiskLedger(ledger_path).day_loss(a()._risk_session_date); }
  double day_net() { return DailyRiskLedger(ledger_path).day_net(a()._risk_session_date); }
  // Makes every later ledger operation fail (the file cannot be read); returns the
  // contents to put back.
  std::string break_ledger() {
    std::string saved;
    if (std::filesystem::exists(ledger_path)) {
      std::ifstream in(ledger_path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      saved = ss.str();
    }
    std::ofstream(ledger_path, std::ios::binary | std::ios::trunc) << "{não é json";
    return saved;
  }
  void restore_ledger(const std::string& saved) {
    if (saved.empty()) {
      std::filesystem::remove(ledger_path);
    } else {
      std::ofstream(ledger_path, std::ios::binary | std::ios::trunc) << saved;
    }
  }

  // One number as the play loop hands it: received at `at` (now when not given).
  void number(int n, std::optional<double> at = std::nullopt) {
    loop->received = at ? *at : loop_seconds();
    app->_process_number_with_persistence(n);
    loop->received.reset();
  }
  void numbers(std::initializer_list<int> ns) {
    for (int n : ns) number(n);
  }

  std::vector<gui::GuiEvent> drain() {
    std::vector<gui::GuiEvent> out;
    while (auto e = w().gui_queue.take()) out.push_back(std::move(*e));
    return out;
  }
  static std::vector<gui::GuiEvent> of_kind(const std::vector<gui::GuiEvent>& events, const std::string& kind) {
    std::vector<gui::GuiEvent> out;
    for (const auto& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  static std::string text_at(const gui::GuiEvent& e, std::size_t i) {
    return std::any_cast<std::string>(e.fields.at(i));
  }
  static double number_at(const gui::GuiEvent& e, std::size_t i) { return std::any_cast<double>(e.fields.at(i)); }
  int logged_count(gui::LogLevel level, const std::string& text) {
    std::lock_guard lock(logs_mutex);
    int n = 0;
    for (const auto& l : logs)
      if (l.level == level && l.message.find(text) != std::string::npos) ++n;
    return n;
  }
  std::optional<std::string> pending_key(const std::string& strategy) {
    std::lock_guard lock(a()._risk_pending_mutex);
    auto it = a()._risk_pending.find(strategy);
    if (it == a()._risk_pending.end()) return std::nullopt;
    return it->second;
  }

  // Five reds that are also low and odd: Divu becomes due (a 5.00 bet on black).
  static constexpr std::initializer_list<int> kFiveReds{1, 3, 5, 7, 9};
  static constexpr int kBlack = 2;  // wins Divu's bet
  static constexpr int kRed = 1;    // loses it

  std::shared_ptr<ReceivedTimeLoop> loop;
  std::filesystem::path ledger_path;
};

}  // namespace kvaro::testing
