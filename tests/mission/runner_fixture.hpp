#pragma once
// A mission runner without a window or a display: the real strategy engine, the real
// profile store over a temporary data folder with an open profile and session record,
// a real daily risk ledger, and a play loop whose received time the test sets around
// each number, as the mission thread drives the bet path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "../reduvuze_ved/session/session_fixtures.hpp"
#include "../support/process_folder.hpp"
#include "core/engine/strategy_manager.hpp"
#include "core/history/history_sink.hpp"
#include "core/history/history_store.hpp"
#include "core/ledger/daily_risk_ledger.hpp"
#include "core/live_source/live_number_source.hpp"
#include "core/playloop/auto_player.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/paths.hpp"
#include "mission/mission_log.hpp"
#include "mission/mission_runner.hpp"
#include "util/random_hex.hpp"

namespace kvaro::mission {

// The test's door to the runner's private state.
struct MissionRunnerTestAccess {
  static std::map<std::string, double>& bet_clicks_done(MissionRunner& r) { return r.bet_clicks_done_; }
  static std::map<std::string, std::string>& browser_unsettled(MissionRunner& r) { return r.browser_unsettled_; }
  static std::set<std::string>& risk_unreserved(MissionRunner& r) { return r.risk_unreserved_; }
  static std::map<std::string, double>& screen_stakes(MissionRunner& r) { return r.screen_stakes_; }
  static TableRhythm& table_rhythm(MissionRunner& r) { return r.table_rhythm_; }
  // The last number and the browser bets it settled, which the next may put in doubt.
  static void last_settled(MissionRunner& r, int number, std::vector<std::pair<std::string, std::string>> bets) {
    r.last_settled_ = {.number = number, .bets = std::move(bets)};
  }
  static std::shared_ptr<DailyRiskLedger>& risk_ledger(MissionRunner& r) { return r.risk_ledger_; }
  static std::string& risk_session_uid(MissionRunner& r) { return r.risk_session_uid_; }
  static Date& risk_session_date(MissionRunner& r) { return r.risk_session_date_; }
  static std::optional<std::string> pending_key(MissionRunner& r, const std::string& strategy) {
    AnnotatedLock lock(r.risk_pending_mutex_);
    auto it = r.risk_pending_.find(strategy);
    if (it == r.risk_pending_.end()) return std::nullopt;
    return it->second;
  }
  // The round watch's next read may come at once.
  static void read_round_now(MissionRunner& r) {
    if (r.round_watch_) r.round_watch_->next_read = 0.0;
  }
  static void stop_requested_at(MissionRunner& r, double at) { r.stop_requested_at_.store(at); }
  static bool pending_empty(MissionRunner& r) {
    AnnotatedLock lock(r.risk_pending_mutex_);
    return r.risk_pending_.empty();
  }
};

}  // namespace kvaro::mission

namespace kvaro::testing {

using Access = mission::MissionRunnerTestAccess;

// The play loop as the runner sees it, with the received time of the number being
// processed set by the test.
class ReceivedTimeLoop : public mission::PlayLoop {
 public:
  std::optional<double> received;
  int stops = 0;
  void stop(bool) override { ++stops; }
  std::shared_ptr<LiveNumberSource> live_source() const override { return nullptr; }
  bool is_paused() const override { return false; }
  std::shared_ptr<PerformanceLogger> perf_logger() const override { return nullptr; }
  std::optional<double> last_result_received_at() const override { return received; }
};

// The play loop of a browser mission: its received time set by the test, its live
// source a real collector fed through its frame intake.
class LiveLoop : public ReceivedTimeLoop {
 public:
  std::shared_ptr<LiveNumberSource> source;
  std::shared_ptr<LiveNumberSource> live_source() const override { return source; }
};

// The runner with its stop calls recorded (then run as usual).
class RecordingRunner : public mission::MissionRunner {
 public:
  using mission::MissionRunner::MissionRunner;
  std::vector<std::string> stop_auto_calls, browser_stop_calls;
  bool stop_auto(const mission::MissionStop& stop, bool background = false) override {
    stop_auto_calls.emplace_back(stop.text());
    return mission::MissionRunner::stop_auto(stop, background);
  }
  using mission::MissionRunner::stop_browser_mission;
  void stop_browser_mission(const mission::MissionStop& stop) override {
    browser_stop_calls.emplace_back(stop.text());
    mission::MissionRunner::stop_browser_mission(stop);
  }
  // Runs before the session's submission (a failure the real session cannot be made
  // to raise on demand: every refusal of it is a receipt).
  std::function<void()> before_submit;
  // The session's receipt in place of its submission: an outcome of clicks the
  // scripted table cannot make (a click the page controller refused).
  std::function<session::SubmissionReceipt()> receipt_instead;
  session::SubmissionReceipt submit_to_session(const SessionPtr& session, const plan::RecommendationInput& bet,
                                               const EngineStatus& figures, const session::SessionStatus& issued,
                                               std::optional<double> result_at) override {
    if (before_submit) before_submit();
    if (receipt_instead) return receipt_instead();
    return mission::MissionRunner::submit_to_session(session, bet, figures, issued, result_at);
  }
};

struct RunnerLogLine {
  mission::LogLevel level;
  std::string logger, message;
};

// A fresh data folder with the profile "ana" open, the shared block with the real
// engine and profile store, and a recording runner over them.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      const std::filesystem::path app = kvaro::testing::fresh_process_folder("kvaro-runner");
      set_launch_facts(
          {.packaged = false, .resource_dir = std::filesystem::path(KVARO_SOURCE_DIR) / "resources", .app_dir = app});
    });
    mission::set_log_sink([this](mission::LogLevel level, const std::string& logger, const std::string& message) {
      std::lock_guard lock(logs_mutex);
      logs.push_back({level, logger, message});
    });
    data = std::filesystem::temp_directory_path() /
           ("kvaro-runner-data-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    std::filesystem::remove_all(data);
    std::filesystem::create_directories(data);
    // The spin history is the process's one file, and session ids are stamped to the
    // second: two tests in the same second would read each other's spins.
    std::filesystem::remove(default_history_path());
    shared = std::make_shared<mission::AppShared>();
    shared->data_manager = std::make_shared<DataManager>(data);
    shared->data_manager->set_history_factory(spin_history_factory());
    shared->data_manager->set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
    shared->strategy_manager = std::make_shared<StrategyManager>();
    // The window's UI-call queue: calls wait here until the test runs them.
    shared->set_ui_call_sink([calls = ui_calls](std::function<void()> fn) {
      calls->put(std::move(fn));
      return true;
    });
    ASSERT_TRUE(dm().activate_profile("ana", true).first);
    dm().update_bankroll(1000.0);
    runner = std::make_shared<RecordingRunner>(shared);
  }
  void TearDown() override {
    shared->is_running = false;
    shared->notify_stop();
    if (auto t = runner ? runner->mission_thread() : nullptr) t->join_for(std::chrono::seconds(10));
    runner.reset();
    if (shared->data_manager) shared->data_manager->clear_active_profile();
    shared.reset();
    mission::set_log_sink(nullptr);
    std::filesystem::remove_all(data);
  }

  DataManager& dm() { return *shared->data_manager; }
  StrategyManager& engine() { return *shared->strategy_manager; }
  RecordingRunner& r() { return *runner; }

  std::vector<mission::MissionEvent> drain() {
    std::vector<mission::MissionEvent> out;
    while (auto e = shared->gui_queue.take()) out.push_back(std::move(*e));
    return out;
  }
  template <class T>
  static std::vector<T> of_kind(const std::vector<mission::MissionEvent>& events) {
    std::vector<T> out;
    for (const auto& e : events)
      if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }
  int logged_count(mission::LogLevel level, const std::string& text) {
    std::lock_guard lock(logs_mutex);
    int n = 0;
    for (const auto& l : logs)
      if (l.level == level && l.message.find(text) != std::string::npos) ++n;
    return n;
  }
  bool logged(const std::string& text) {
    std::lock_guard lock(logs_mutex);
    for (const auto& l : logs)
      if (l.message.find(text) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<mission::AppShared> shared;
  std::shared_ptr<mission::SharedQueue<std::function<void()>>> ui_calls =
      std::make_shared<mission::SharedQueue<std::function<void()>>>();
  std::shared_ptr<RecordingRunner> runner;
  std::filesystem::path data;
  std::mutex logs_mutex;
  std::vector<RunnerLogLine> logs;

 private:
  static inline int counter_ = 0;
};

// A real table session over `storage`, on a bound table of a scripted browser, with a
// mission of bankroll 1000 started.
struct MissionTable {
  std::shared_ptr<session::SingleTableSession> session;
  std::string mission_id;
  std::shared_ptr<test::ScriptedBrowser> browser;
};
inline MissionTable mission_table(const std::filesystem::path& storage) {
  auto browser = std::make_shared<test::ScriptedBrowser>();
  auto session = test::ready_session(storage, browser);
  session::MissionRequest request;
  request.bankroll = std::int64_t{1000};
  std::string mission_id = session->start_mission(request).mission_id;
  return {std::move(session), std::move(mission_id), std::move(browser)};
}

// A mission under way on the bet path: a session record, an engine session with Divu
// alone and the play loop of the test.
class BetPathTest : public RunnerTest {
 protected:
  void SetUp() override {
    RunnerTest::SetUp();
    ASSERT_TRUE(dm().get_current_user());
    dm().start_session();
    engine().set_active_strategies({"divu"});
    engine().set_bankroll(1000.0);
    engine().start_session();
    loop = std::make_shared<ReceivedTimeLoop>();
    r().set_play_loop(loop);
    ledger_path = data / "risk_ledger.json";
    shared->is_running = true;  // a mission runs
    drain();
  }

  // The mission's ledger, as the daily-risk preparation sets it up.
  void open_ledger(std::optional<double> cap) {
    Access::risk_ledger(r()) = std::make_shared<DailyRiskLedger>(ledger_path);
    // The mission's ledger id is its session record's risk id, as at a mission start.
    const std::optional<SessionRecord> record = dm().current_session();
    Access::risk_session_uid(r()) = record ? record->risk_id : *uuid4_hex();
    Access::risk_session_date(r()) = Date::today_local();
    if (cap) engine().configure({{"daily_loss_cap", *cap}});
  }
  double day_loss() { return DailyRiskLedger(ledger_path).day_loss(Access::risk_session_date(r())); }
  // `bet`'s journal attempt on the table session of `mission_id`: clicked, its R$ 5
  // confirmed by the footer, its stake exposed on the table, and in play on the mission's
  // browser road. Returns the attempt's id.
  std::string confirmed_browser_bet(const std::shared_ptr<session::SingleTableSession>& session,
                                    const std::string& mission_id, const Recommendation& bet) {
    AttemptContext context = test::divu_context("5.00", 1);
    context.lineage = AttemptLineage{"local:acct", session->session_id(), mission_id, bet.signal_id.str(), 0, {}, {}};
    RealBetJournal& journal = *session->journal();
    const std::string id = test::clicked_attempt(journal, context);
    EXPECT_TRUE(journal.confirm_attempt(id, std::string("5.00"), std::string("995")).ok);
    session->reserve_attempt_exposure(id, test::dec("5.00"));
    r().set_backend(mission::MissionBackend::chromium);
    r().set_browser_session(session);
    Access::browser_unsettled(r())["divu"] = id;
    return id;
  }
  // Divu's R$ 5 on black after five reds, journaled clicked on `table` with nothing
  // proving it (as the table session takes a receipt without the footer's proof), then
  // settled +5 in the engine and every book but the journal by the black of its round.
  // Returns the attempt's id.
  // `before_number` runs with the bet's stake still reserved, before its round's number;
  // `round_number` is that number (kRed: the bet is settled -5 by it instead).
  std::string unproven_bet_won(const MissionTable& table, const std::function<void()>& before_number = {},
                               int round_number = kBlack) {
    r().set_backend(mission::MissionBackend::generic);
    numbers(kFiveReds);
    const Recommendation bet = r().recommend_with_reservation();
    EXPECT_TRUE(bet.is_bet()) << bet;
    r().confirm_legacy_bet(bet.strategy, bet.bet_size);
    AttemptContext context = test::divu_context("5.00", 1);
    context.target_contract = R"({"target":"black"})";
    context.lineage =
        AttemptLineage{"local:acct", table.session->session_id(), table.mission_id, bet.signal_id.str(), 0, {}, {}};
    const std::string id = test::clicked_attempt(*table.session->journal(), context);
    r().set_backend(mission::MissionBackend::chromium);
    r().set_browser_session(table.session);
    table.session->reserve_attempt_exposure(id, test::dec("5.00"));
    table.session->bind_strategy_settlement(engine(), id, StrategyKey::divu, false);
    if (before_number) before_number();
    number(round_number, Access::bet_clicks_done(r()).at("divu") + 1.0);
    EXPECT_EQ(of_kind<mission::Settled>(drain()).size(), 1u);
    r().set_browser_session(nullptr);
    return id;
  }
  double day_net() { return DailyRiskLedger(ledger_path).day_net(Access::risk_session_date(r())); }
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
    r().process_number_with_persistence(n);
    loop->received.reset();
  }
  void numbers(std::initializer_list<int> ns) {
    for (int n : ns) number(n);
  }
  std::optional<std::string> pending_key(const std::string& strategy) { return Access::pending_key(r(), strategy); }

  // Five reds that are also low and odd: Divu becomes due (a 5.00 bet on black).
  static constexpr std::initializer_list<int> kFiveReds{1, 3, 5, 7, 9};
  static constexpr int kBlack = 2;  // wins Divu's bet
  static constexpr int kRed = 1;    // loses it

  std::shared_ptr<ReceivedTimeLoop> loop;
  std::filesystem::path ledger_path;
};

}  // namespace kvaro::testing
