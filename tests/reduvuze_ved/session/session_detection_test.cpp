// Browser open and stop, table detection with its bounded retry on a replaced
// clock, revalidation of the bound table and the table reads. The page's
// answers are scripted: these are the cases a live page cannot be made to give
// on demand.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "reduvuze_ved/pinned_browser/errors.hpp"
#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(0.0);
  std::function<double()> fn() const {
    auto p = now;
    return [p] { return p->load(); };
  }
  void advance(double s) { now->store(now->load() + s); }
};

class SessionDetection : public ::testing::Test {
 protected:
  TempDir tmp;
  FakeClock clock;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<SingleTableSession> s;
  void SetUp() override {
    session::SessionOptions options;
    options.monotonic = clock.fn();
    s = make_session(tmp.path(), browser, std::move(options));
    s->open_browser();
  }
};

TEST_F(SessionDetection, DoubledFiveChipIsBoundAfterRetries) {
  for (int i = 0; i < 3; ++i) browser->detections.push_back([] { return missing({"chip.5.00", "chip.5.00"}); });
  browser->detections.push_back([] { return detected(); });
  const SessionStatus st = s->detect_table();
  EXPECT_EQ(browser->detect_calls, 4);
  EXPECT_EQ(st.state, session::SessionState::table_ready);
  EXPECT_EQ(session::detection_code_text(st), "ok");
  EXPECT_EQ(session::provider_text(st), "playtech");
  EXPECT_FALSE(st.capability_map_sha256.empty());

  // A second table: the old binding and the mission end first.
  session::MissionRequest r;
  r.bankroll = std::int64_t{100};
  s->start_mission(r);
  s->enable_real();
  browser->detections = {[] { return detected("T2"); }};
  const SessionStatus second = s->detect_table();
  EXPECT_EQ(second.state, session::SessionState::table_ready);
  EXPECT_NE(second.capability_map_sha256, st.capability_map_sha256);
  EXPECT_FALSE(second.real_enabled);
}

TEST_F(SessionDetection, WindowEndsOnTheReplacedClock) {
  browser->detections = {[this] {
    clock.advance(10.0);
    return missing({"chip.5.00"});
  }};
  EXPECT_EQ(reason_of([&] { s->detect_table(); }), "table_detection_failed");
  EXPECT_EQ(browser->detect_calls, 5);  // at 10, 20, 30, 40 and 50 s
  const SessionStatus st = s->snapshot_status();
  EXPECT_EQ(session::detection_code_text(st), "capabilities_missing");
  EXPECT_EQ(st.missing_capabilities, std::vector<std::string>{"chip.5.00"});
  EXPECT_EQ(st.state, session::SessionState::browser_open);
  EXPECT_EQ(st.reason_code.text(), "table_detection");
}

TEST_F(SessionDetection, OneAttemptForEveryOtherFailure) {
  struct Row {
    std::function<table::TableDetectionResult()> answer;
    const char* detection_reason;
  };
  const std::vector<Row> rows = {
      {[] {
         return missing({"chip.5.00", "chip.25"});
       },
       "capabilities_missing"},
      {[] { return missing({}); }, "capabilities_missing"},
      {[] { return missing({"amount.5.00"}, "chip_composition_missing"); }, "chip_composition_missing"},
      {[]() -> table::TableDetectionResult { throw std::runtime_error("page"); }, "table_detection_failed"},
  };
  for (const Row& row : rows) {
    browser->detect_calls = 0;
    browser->detections = {row.answer};
    EXPECT_EQ(reason_of([&] { s->detect_table(); }), "table_detection_failed");
    EXPECT_EQ(browser->detect_calls, 1);
    EXPECT_EQ(session::detection_code_text(s->snapshot_status()), row.detection_reason);
  }
}

TEST_F(SessionDetection, StopDuringThePause) {
  browser->detections = {[] { return missing({"chip.5.00"}); }};
  auto detection = std::async(std::launch::async, [&] { return reason_of([&] { s->detect_table(); }); });
  while (browser->detect_calls < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(s->stop_browser().state, session::SessionState::stopped);  // revokes at once, then waits for the detection
  EXPECT_EQ(detection.get(), "session_changed");
  EXPECT_EQ(s->snapshot_status().capability_map_sha256, "");
}

TEST_F(SessionDetection, RevalidationFailureAdvancesByOneAndDisarms) {
  browser->detections = {[] { return detected(); }};
  s->detect_table();
  session::MissionRequest r;
  r.bankroll = std::int64_t{100};
  s->start_mission(r);
  const std::int64_t before = s->snapshot_status().generation;
  browser->revalidation = [] { return table::TableIdentityRevalidation(false, "viewport_changed", 0); };
  EXPECT_EQ(reason_of([&] { s->validate_table(); }), "viewport_changed");
  SessionStatus st = s->snapshot_status();
  EXPECT_EQ(st.generation, before + 1);
  EXPECT_EQ(st.state, session::SessionState::browser_open);
  EXPECT_EQ(st.mission_id, "");
  EXPECT_EQ(st.reason_code.text(), "viewport_changed");
  EXPECT_EQ(reason_of([&] { s->validate_table(); }), "table_not_ready");
  EXPECT_EQ(s->snapshot_status().generation, before + 1);

  s->detect_table();
  browser->revalidation = []() -> table::TableIdentityRevalidation { throw std::runtime_error("timeout"); };
  EXPECT_EQ(reason_of([&] { s->validate_table(); }), "revalidation_failed");
}

TEST_F(SessionDetection, TableReadsNeverRaise) {
  EXPECT_EQ(s->table_balance(), std::nullopt);
  EXPECT_EQ(s->table_round_state(), std::nullopt);
  browser->detections = {[] { return detected(); }};
  s->detect_table();
  EXPECT_EQ(s->table_round_state(), RoundState::open);
  for (const char* bad : {"0", "-1", "Infinity"}) {
    browser->balance = [bad] { return Decimal::from_text(bad); };
    EXPECT_EQ(s->table_balance(), std::nullopt) << bad;
  }
  browser->balance = []() -> std::optional<Decimal> { throw std::runtime_error("timeout"); };
  const SessionStatus before = s->snapshot_status();
  EXPECT_EQ(s->table_balance(), std::nullopt);
  EXPECT_EQ(s->snapshot_status(), before);
  browser->balance = [] { return Decimal::from_text("12.50"); };
  EXPECT_EQ(s->table_balance(), Decimal::from_text("12.50"));
  s->stop_browser();
  EXPECT_EQ(s->table_balance(), std::nullopt);
}

TEST(SessionBrowserOpen, StartFailuresAndStops) {
  TempDir tmp;
  auto browser = std::make_shared<ScriptedBrowser>();
  auto s = make_session(tmp.path(), browser);
  browser->on_start = [] { throw std::runtime_error("no chromium"); };
  EXPECT_EQ(reason_of([&] { s->open_browser(); }), "browser_start_failed");
  EXPECT_EQ(s->snapshot_status().state, session::SessionState::stopped);
  browser->on_start = [] { throw pinned::BrowserBootstrapError(RefusalCode::browser_integrity_failed); };
  EXPECT_EQ(reason_of([&] { s->open_browser(); }), "browser_integrity_failed");
  browser->on_stop = [] { return false; };
  EXPECT_EQ(reason_of([&] { s->open_browser(); }), "browser_integrity_failed");
  EXPECT_EQ(s->snapshot_status().state, session::SessionState::browser_open);  // recorded so a later stop can retry
  EXPECT_EQ(reason_of([&] { s->stop_browser(); }), "browser_stop_failed");
  browser->on_stop = [] { return true; };
  EXPECT_EQ(s->stop_browser().state, session::SessionState::stopped);

  browser->on_start = nullptr;
  const std::string first = s->open_browser().session_id;
  EXPECT_EQ(s->journal()->session_id(), first);
  s->stop_browser();
  const SessionStatus second = s->open_browser();
  EXPECT_NE(second.session_id, first);
  EXPECT_EQ(s->journal()->session_id(), second.session_id);
  EXPECT_EQ(s->open_browser().session_id, second.session_id);  // already open: nothing happens
}

TEST(SessionBrowserOpen, StopWhileTheBrowserStarts) {
  TempDir tmp;
  auto browser = std::make_shared<ScriptedBrowser>();
  Gate starting, go_on;
  browser->on_start = [&] {
    starting.open();
    go_on.wait();
  };
  auto s = make_session(tmp.path(), browser);
  auto open = std::async(std::launch::async, [&] { return reason_of([&] { s->open_browser(); }); });
  starting.wait();
  auto stop = std::async(std::launch::async, [&] { return s->stop_browser(); });
  while (s->snapshot_status().generation < 1) std::this_thread::sleep_for(1ms);
  go_on.open();
  EXPECT_EQ(open.get(), "session_changed");                     // the started browser is still recorded
  EXPECT_EQ(stop.get().state, session::SessionState::stopped);  // and the stop then stops it
  EXPECT_EQ(browser->stop_calls, 1);
  EXPECT_EQ(s->browser(), nullptr);
}

TEST(SessionBrowserOpen, PackagedStopDuringPreparation) {
  TempDir tmp;
  Gate preparing;
  session::SessionOptions options;
  options.packaged = true;
  options.prepare_config = [&](const ReduvuzeVEDConfig& c, const std::function<bool()>& cancel) {
    preparing.open();
    while (!cancel()) std::this_thread::sleep_for(1ms);  // the download polls between blocks
    throw pinned::BrowserBootstrapError(RefusalCode::session_changed);
    return c;
  };
  auto browser = std::make_shared<ScriptedBrowser>();
  auto s = make_session(tmp.path(), browser, std::move(options));
  auto open = std::async(std::launch::async, [&] { return reason_of([&] { s->open_browser(); }); });
  preparing.wait();
  EXPECT_EQ(s->stop_browser().state, session::SessionState::stopped);
  EXPECT_EQ(open.get(), "session_changed");
  EXPECT_EQ(s->browser(), nullptr);
  s->close();
  EXPECT_EQ(reason_of([&] { s->open_browser(); }), "session_closed");
}

}  // namespace
}  // namespace kvaro::test
