#pragma once
// A browser mission on the bet path without a browser: the real single-table session
// over a real journal and arm pointer in a temporary storage folder (its page scripted,
// as in the session's own browserless tests), a started mission, the runner in browser
// mode with a live spin-flow watch over a real loopback number source.
#include <filesystem>
#include <memory>
#include <string>

#include "../reduvuze_ved/session/session_fixtures.hpp"
#include "../support/live_spins.hpp"
#include "mission/spin_flow_monitor.hpp"
#include "runner_fixture.hpp"

namespace kvaro::mission {

// The test's door to the browser bet path's private state.
struct BrowserPathAccess {
  static void keep(MissionRunner& r, session::SubmissionReceipt receipt, session::SessionStatus issued,
                   RecommendationIdentity identity) {
    AnnotatedRecursiveLock lock(r.shared()->chromium_confirmation_lock);
    std::pair<std::string, std::string> key{receipt.signal_id, receipt.attempt_id};
    r.browser_confirmations_.emplace(
        std::move(key),
        MissionRunner::KeptReceipt{receipt, issued, identity, plan::RecommendationInput(identity.recommendation)});
    r.browser_kept_.store(r.browser_confirmations_.size());
  }
  static void confirmed_attempt(MissionRunner& r, std::string session_id, std::string attempt_id) {
    AnnotatedRecursiveLock lock(r.shared()->chromium_confirmation_lock);
    r.browser_confirmed_attempt_.emplace(std::move(session_id), std::move(attempt_id));
  }
  static void substitution(MissionRunner& r, RecommendationIdentity identity, Recommendation base) {
    r.browser_substitution_.emplace(std::move(identity), std::move(base));
  }
  static const std::string& refusal(MissionRunner& r) { return r.browser_refusal_; }
  static void prune(MissionRunner& r, const session::SessionStatus& status) {
    AnnotatedRecursiveLock lock(r.shared()->chromium_confirmation_lock);
    r.prune_browser_confirmations_locked(status);
  }
};

}  // namespace kvaro::mission

namespace kvaro::testing {

using BrowserAccess = mission::BrowserPathAccess;

// The codes shown with the browser status events, in order.
inline std::vector<std::string> status_codes(const std::vector<mission::MissionEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (const auto* s = std::get_if<mission::BrowserMissionStatus>(&e)) out.push_back(s->error.value_or("<none>"));
  return out;
}

class BrowserBetTest : public BetPathTest {
 protected:
  void SetUp() override {
    BetPathTest::SetUp();
    page = std::make_shared<test::ScriptedBrowser>();
    session = test::ready_session(storage.path(), page);
    start_session_mission();
    r().set_backend(mission::MissionBackend::chromium);
    r().set_browser_session(session);
    monitor = std::make_shared<mission::SpinFlowMonitor>([this]() -> std::shared_ptr<LiveNumberFeed> { return source; },
                                                         [this] { return flow_now; });
    monitor->start();
    flow_now += 10;
    spin(*source);
    ASSERT_TRUE(monitor->is_live());
    r().set_spin_flow(monitor);
    drain();
  }
  void start_session_mission() {
    session::MissionRequest request;
    request.bankroll = std::int64_t{1000};
    request.active_strategies = {"divu"};
    mission_id = session->start_mission(request).mission_id;
  }
  // A Divu bet of the engine, reserved as the recommendation step reserves it.
  Recommendation divu_bet() {
    numbers(kFiveReds);
    const Recommendation rec = r().recommend_with_reservation(false);
    EXPECT_TRUE(rec.is_bet()) << rec;
    return rec;
  }

  test::TempDir storage;
  std::shared_ptr<test::ScriptedBrowser> page;
  std::shared_ptr<session::SingleTableSession> session;
  std::string mission_id;
  double flow_now = 1000.0;
  std::shared_ptr<LiveNumberSource> source = loopback_source();
  std::shared_ptr<mission::SpinFlowMonitor> monitor;
};

}  // namespace kvaro::testing
