// Mission start's checks and publication, the profit lock, the bankroll
// across missions, the terminal limits at their boundaries, mission stop and
// table invalidation.
#include <gtest/gtest.h>

#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

using session::MissionRequest;
using session::MissionValue;

class SessionMission : public ::testing::Test {
 protected:
  TempDir tmp;
  std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
  std::shared_ptr<SingleTableSession> s = ready_session(tmp.path(), browser);

  static MissionRequest base() {
    MissionRequest r;
    r.bankroll = std::int64_t{1000};
    return r;
  }
  std::string start_reason(const MissionRequest& r) {
    return reason_of([&] {
      s->start_mission(r);
      s->stop_mission();
    });
  }
};

TEST_F(SessionMission, ChecksBeforeTheLease) {
  struct Row {
    const char* name;
    std::function<void(MissionRequest&)> change;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"continuous not a boolean", [](auto& r) { r.continuous = std::string("true"); }, "invalid_mission_limits"},
      {"continuous with a lock",
       [](auto& r) {
         r.continuous = true;
         r.profit_lock_pct = std::int64_t{50};
       },
       "invalid_mission_limits"},
      {"continuous with a budget",
       [](auto& r) {
         r.continuous = true;
         r.daily_loss_budget = std::int64_t{50};
       },
       "invalid_mission_limits"},
      {"continuous alone", [](auto& r) { r.continuous = true; }, "none"},
      {"recoveries a boolean", [](auto& r) { r.original_recoveries = true; }, "invalid_mission_limits"},
      {"recoveries 3", [](auto& r) { r.original_recoveries = std::int64_t{3}; }, "invalid_mission_limits"},
      {"opt-in without zero", [](auto& r) { r.original_zero_base_opt_in = true; }, "invalid_mission_limits"},
      {"zero without opt-in", [](auto& r) { r.original_zero = true; }, "original_zero_consent_required"},
      {"zero observation",
       [](auto& r) {
         r.original_zero = true;
         r.observation = true;
       },
       "none"},
      {"stop pct 0",
       [](auto& r) {
         r.original_zero = true;
         r.original_zero_base_opt_in = true;
         r.original_zero_stop_pct = std::int64_t{0};
       },
       "invalid_mission_limits"},
      {"stop pct 1",
       [](auto& r) {
         r.original_zero = true;
         r.original_zero_base_opt_in = true;
         r.original_zero_stop_pct = std::int64_t{1};
       },
       "none"},
      {"stop pct 1.01",
       [](auto& r) {
         r.original_zero = true;
         r.original_zero_base_opt_in = true;
         r.original_zero_stop_pct = std::string("1.01");
       },
       "invalid_mission_limits"},
      {"stop pct 0.005",
       [](auto& r) {
         r.original_zero = true;
         r.original_zero_base_opt_in = true;
         r.original_zero_stop_pct = std::string("0.005");
       },
       "invalid_mission_limits"},
      {"stop pct without zero", [](auto& r) { r.original_zero_stop_pct = std::string("0.5"); },
       "invalid_mission_limits"},
      {"lock 9.99",
       [](auto& r) {
         r.stop_win = std::int64_t{100};
         r.profit_lock_pct = std::string("9.99");
       },
       "invalid_mission_limits"},
      {"lock 100.01",
       [](auto& r) {
         r.stop_win = std::int64_t{100};
         r.profit_lock_pct = std::string("100.01");
       },
       "invalid_mission_limits"},
      {"lock 10",
       [](auto& r) {
         r.stop_win = std::int64_t{100};
         r.profit_lock_pct = std::int64_t{10};
       },
       "none"},
      {"lock without goal", [](auto& r) { r.profit_lock_pct = std::int64_t{50}; }, "invalid_mission_limits"},
      {"lock with goal 0",
       [](auto& r) {
         r.stop_win = std::int64_t{0};
         r.profit_lock_pct = std::int64_t{50};
       },
       "invalid_mission_limits"},
      {"step 0", [](auto& r) { r.profit_lock_step = std::int64_t{0}; }, "invalid_mission_limits"},
      {"amount -0.01", [](auto& r) { r.stop_loss = -0.01; }, "invalid_mission_limits"},
      {"amount 10.005", [](auto& r) { r.stop_loss = std::string("10.005"); }, "invalid_mission_limits"},
      {"amount text", [](auto& r) { r.stop_loss = std::string("12.50"); }, "none"},
      {"mission id 120", [](auto& r) { r.mission_id = std::string(120, 'm'); }, "none"},
      {"mission id 121", [](auto& r) { r.mission_id = std::string(121, 'm'); }, "invalid_mission_id"},
      {"mission id blank", [](auto& r) { r.mission_id = "a b"; }, "invalid_mission_id"},
      {"mission id empty", [](auto& r) { r.mission_id = ""; }, "invalid_mission_id"},
  };
  for (const Row& row : rows) {
    MissionRequest r = base();
    row.change(r);
    EXPECT_EQ(start_reason(r), row.reason) << row.name;
  }
}

TEST_F(SessionMission, PublishesOneMission) {
  const SessionStatus st = s->start_mission(base());
  EXPECT_EQ(st.state, session::SessionState::mission_active);
  EXPECT_EQ(st.mission_id.size(), 32u);
  EXPECT_EQ(st.reason_code.text(), "ok");
  EXPECT_EQ(reason_of([&] { s->start_mission(base()); }), "mission_already_active");
  EXPECT_EQ(s->snapshot_status().mission_id, st.mission_id);
  EXPECT_EQ(reason_of([&] { s->stop_mission(RefusalCode::operator_disarmed); }), "invalid_reason_code");
  EXPECT_EQ(reason_of([&] { s->invalidate_table(RefusalCode::stop_loss); }), "invalid_reason_code");
  EXPECT_EQ(s->stop_mission(RefusalCode::stop_loss).reason_code.text(), "stop_loss");
  EXPECT_EQ(s->snapshot_status().state, session::SessionState::table_ready);
  EXPECT_EQ(s->stop_mission().reason_code.text(), "mission_stopped");  // without a mission too

  MissionRequest observe = base();
  observe.observation = true;
  s->start_mission(observe);
  const SessionStatus gone = s->invalidate_table(RefusalCode::navigation);
  EXPECT_EQ(gone.state, session::SessionState::browser_open);
  EXPECT_TRUE(gone.observation);  // the flag stays until the next start
  EXPECT_EQ(reason_of([&] { s->start_mission(base()); }), "table_not_ready");
}

TEST_F(SessionMission, BankrollNeverRisesAcrossMissions) {
  TempDir other;
  auto fresh = ready_session(other.path(), std::make_shared<ScriptedBrowser>());
  MissionRequest none;
  fresh->start_mission(none);
  EXPECT_EQ(fresh->bankroll(), std::nullopt);
  fresh->stop_mission();

  s->start_mission(base());
  s->stop_mission();
  MissionRequest more = base();
  more.bankroll = std::int64_t{1200};
  s->start_mission(more);
  EXPECT_EQ(s->bankroll(), dec("1000"));
  s->stop_mission();
  s->start_mission(none);
  EXPECT_EQ(s->bankroll(), dec("1000"));
}

TEST_F(SessionMission, ProfitLockFloorOnlyRises) {
  MissionRequest r = base();
  r.stop_win = std::int64_t{100};
  r.profit_lock_pct = std::int64_t{50};
  r.profit_lock_step = std::int64_t{5};
  s->start_mission(r);
  struct Row {
    const char* profit;
    const char* peak;
    const char* floor;
  };
  for (const Row row : {Row{"80", "0", "0"}, Row{"100", "100", "50"}, Row{"137", "137", "65"}, Row{"120", "137", "65"},
                        Row{"150.40", "150.40", "75"}}) {
    s->check_consumed_risk(dec(row.profit));
    const auto [peak, floor] = s->lock_peak_and_floor();
    EXPECT_EQ(peak, dec(row.peak)) << row.profit;
    EXPECT_EQ(floor, dec(row.floor)) << row.profit;
  }
  // A stake that would take the profit a cent below the floor is refused.
  EXPECT_NO_THROW(s->check_risk(dec("75.40")));
  EXPECT_EQ(reason_of([&] { s->check_risk(dec("75.41")); }), "profit_lock");
  EXPECT_EQ(s->snapshot_status().reason_code.text(), "profit_lock");
  s->stop_mission();

  // Percentage 100 at the goal: the floor is the profit and the check refuses.
  r.profit_lock_pct = std::int64_t{100};
  s->start_mission(r);
  EXPECT_EQ(reason_of([&] { s->check_consumed_risk(std::int64_t{100}); }), "profit_lock");
}

TEST_F(SessionMission, TerminalLimitsAtTheirBoundaries) {
  MissionRequest r = base();
  r.daily_loss_budget = std::int64_t{50};
  r.stop_loss = std::int64_t{80};
  s->start_mission(r);
  s->check_consumed_risk(std::int64_t{-30});
  EXPECT_NO_THROW(s->check_risk(dec("20")));  // exactly at the remaining budget
  EXPECT_EQ(reason_of([&] { s->check_risk(dec("20.01")); }), "daily_loss_cap");
  EXPECT_EQ(reason_of([&] { s->check_consumed_risk(std::int64_t{-50}); }), "daily_loss_cap");
  EXPECT_EQ(reason_of([&] { s->check_consumed_risk(std::string("x")); }), "invalid_mission_limits");
  s->stop_mission();

  MissionRequest continuous = base();
  continuous.continuous = true;
  continuous.stop_loss = std::int64_t{80};
  continuous.stop_win = std::int64_t{40};
  s->start_mission(continuous);
  EXPECT_NO_THROW(s->check_consumed_risk(dec("-79.99")));
  EXPECT_EQ(reason_of([&] { s->check_consumed_risk(std::int64_t{-80}); }), "stop_loss");
  EXPECT_EQ(reason_of([&] { s->check_consumed_risk(std::int64_t{40}); }), "stop_win");
}

TEST_F(SessionMission, BalanceRefreshBeforeSelection) {
  EXPECT_EQ(s->refresh_attempt_balance(std::string("0.5")), std::nullopt);  // no mission: nothing is read
  browser->zero_balance = [] { return dec("80.00"); };
  MissionRequest r = base();
  s->start_mission(r);
  EXPECT_EQ(reason_of([&] { s->refresh_attempt_balance(1.01); }), "invalid_mission_limits");
  EXPECT_EQ(reason_of([&] { s->refresh_attempt_balance(std::int64_t{0}); }), "invalid_mission_limits");
  EXPECT_EQ(s->refresh_attempt_balance(std::int64_t{1}), dec("80.00"));
  EXPECT_EQ(s->refresh_attempt_balance(0.2), dec("80.00"));
  EXPECT_EQ(reason_of([&] { s->refresh_attempt_balance(std::string("0.2")); }), "invalid_mission_limits");
  EXPECT_EQ(s->admission_settings()->stop_loss_pct, dec("1"));  // the first percentage stays
  s->reserve_attempt_exposure("open", dec("5"));
  EXPECT_EQ(s->refresh_attempt_balance(), std::nullopt);  // an exposure in progress reads nothing
}

TEST_F(SessionMission, CapsAndSettings) {
  EXPECT_EQ(s->real_bet_caps(), (std::pair{dec("5.0"), dec("5.0")}));
  const AttemptPlan within{StrategyKey::divu, 0, dec("5"), dec("5"), 1};
  const AttemptPlan over{StrategyKey::divu, 0, dec("500"), dec("500"), 1};
  EXPECT_NO_THROW(s->check_per_bet_cap(within));
  EXPECT_EQ(reason_of([&] { s->check_per_bet_cap(over); }), "strategy_level_cap_exceeded");
  EXPECT_TRUE(s->original_zero_bet_caps());

  MissionRequest r = base();
  r.stop_win = std::int64_t{100};
  r.profit_lock_pct = std::int64_t{50};
  r.stop_loss = std::int64_t{30};
  s->start_mission(r);
  EXPECT_EQ(s->admission_settings()->profit_lock_floor, std::nullopt);
  s->check_consumed_risk(std::int64_t{100});
  EXPECT_EQ(s->admission_settings()->profit_lock_floor, dec("50"));
  EXPECT_EQ(s->admission_settings()->stop_loss, dec("30"));
  // A preview reads the configuration alone, not the running mission.
  const AdmissionSettings preview = s->preview_mission_settings(std::nullopt, 2, std::string("0.1"), true);
  EXPECT_TRUE(preview->continuous);
  EXPECT_EQ(preview->original_recoveries, 2);
  EXPECT_EQ(preview->stop_loss_pct, dec("0.1"));
  EXPECT_EQ(preview->stop_loss, std::nullopt);
  EXPECT_THROW(s->preview_mission_settings(std::nullopt, 0, MissionValue(), false), DecimalError);
  EXPECT_TRUE(s->account_scope().starts_with("local:"));
  EXPECT_EQ(s->account_scope().size(), 6u + 64u);
}

}  // namespace
}  // namespace kvaro::test
