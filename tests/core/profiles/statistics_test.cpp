#include <gtest/gtest.h>

#include "core/profiles/data_manager.hpp"
#include "test_support.hpp"

namespace kvaro {
namespace {

using nlohmann::ordered_json;
using test::TempDir;
using test::write_file;
using test::write_users;

class Statistics : public ::testing::Test {
 protected:
  // Sessions saved with the given start times and profits; the clock stands at
  // 2025-03-10 12:00:00 local (UTC here).
  void open(const std::vector<std::pair<std::string, double>>& sessions = {}) {
    std::vector<SessionRecord> records;
    for (const auto& [start, profit] : sessions) {
      SessionRecord r;
      r.session_id = "s";
      r.username = "ana";
      r.start_time = start;
      r.profit = profit;
      r.strategy_mode = "divu";
      r.bets_placed = static_cast<std::int64_t>(records.size());
      records.push_back(r);
    }
    write_users(dir.path(), {"ana"});
    write_file(dir / "sessions_ana.json", sessions_file_text(records));
    dm = std::make_unique<DataManager>(dir.path());
    dm->set_clock([] { return test::utc(2025, 3, 10, 12, 0, 0); });
    ASSERT_TRUE(dm->activate_profile("ana", false).first);
  }

  test::ScopedTz tz{"UTC"};
  TempDir dir;
  std::unique_ptr<DataManager> dm;
};

TEST_F(Statistics, UserFiguresDivideByAtLeastOne) {
  write_users(dir.path(), {"ana"});
  EXPECT_EQ(DataManager(dir.path()).get_user_stats(), ordered_json::object());
  open();
  ordered_json s = dm->get_user_stats();
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "username",        "member_since",      "bankroll",           "initial_deposit",
                      "total_deposited", "total_withdrawn",   "net_profit",         "total_sessions",
                      "total_spins",     "total_bets",        "total_wins",         "total_losses",
                      "win_rate",        "total_profit",      "total_wagered",      "roi",
                      "best_session",    "worst_session",     "avg_session_profit", "ardelo_sessions",
                      "ardelo_profit",   "original_sessions", "original_profit",    "original_catastrophes"}));
  EXPECT_EQ(s["member_since"], "2024-01-01");
  EXPECT_EQ(s["win_rate"], 0.0);
  EXPECT_EQ(s["roi"], 0.0);
  EXPECT_EQ(s["avg_session_profit"], 0.0);
  EXPECT_EQ(s["net_profit"], 0.0);
  EXPECT_TRUE(s["total_bets"].is_number_integer());
  dm->deposit(50.0);
  EXPECT_EQ(dm->get_user_stats()["net_profit"], 50.0);
}

TEST_F(Statistics, SessionFiguresOfTheOpenRecord) {
  open();
  EXPECT_EQ(dm->get_session_stats(), ordered_json::object());
  dm->start_session();
  for (int i = 0; i < 3; ++i) dm->record_bet("divu", true, 0.25 / 3, 0.5 / 3);
  dm->record_bet("divu", false, 0.0, 0.0);
  const ordered_json s = dm->get_session_stats();
  EXPECT_EQ(s.size(), 16u);
  EXPECT_EQ(s["win_rate"], 75.0);
  EXPECT_EQ(s["duration"], "0min");
  EXPECT_NEAR(s["roi"].get<double>(), 25.0, 1e-12);  // divided by 1, not by 0.5
}

TEST_F(Statistics, DurationInWholeMinutes) {
  open();
  const std::pair<std::string, std::string> cases[] = {{"2025-03-10T11:59:01", "0min"},
                                                       {"2025-03-10T11:58:59", "1min"},
                                                       {"2025-03-10T09:45:00", "135min"},
                                                       {"2025-03-10T12:01:30", "-1min"},
                                                       {"2025-03-10T11:00:00+00:00", "0min"},
                                                       {"", "0min"},
                                                       {"ontem", "0min"}};
  for (const auto& [start, expected] : cases) EXPECT_EQ(dm->calculate_duration(start), expected) << start;
}

TEST_F(Statistics, RecentSessionsNewestFirst) {
  std::vector<std::pair<std::string, double>> sessions;
  for (int i = 0; i < 15; ++i) sessions.emplace_back("2025-03-0" + std::to_string(1 + i % 9) + "T10:00:00", i - 7.0);
  sessions[7].second = 0.0;
  open(sessions);
  const ordered_json recent = dm->get_recent_sessions();
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent[0]["bets"], 14);
  EXPECT_EQ(recent[9]["bets"], 5);
  EXPECT_EQ(recent[7]["result"], "✓");  // profit exactly 0
  EXPECT_EQ(recent[8]["result"], "✗");
  EXPECT_EQ(recent[0].dump(), R"({"date":"2025-03-06","strategy":"divu","bets":14,"profit":7.0,"result":"✓"})");
  EXPECT_EQ(dm->get_recent_sessions(0).size(), 15u);
  EXPECT_EQ(dm->get_recent_sessions(20).size(), 15u);
}

TEST_F(Statistics, ProfitHistoryKeepsSessionsAfterTheCutoff) {
  open({{"2025-02-08T12:00:00", 1.0},
        {"2025-02-08T12:00:01", 2.0},
        {"", 3.0},
        {"2025-03-01T08:00:00Z", 4.0},
        {"2025-03-09T23:00:00", -5.0},
        {"2025-03-09T23:30:00", -6.0}});
  const ordered_json points = dm->get_profit_history();
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].dump(), R"({"date":"2025-02-08","profit":2.0})");
  EXPECT_EQ(points[2]["profit"], -6.0);
  EXPECT_EQ(dm->get_recent_sessions(1)[0]["date"], "2025-03-09");
  EXPECT_EQ(dm->get_recent_sessions(4)[3]["date"], "");
}

TEST_F(Statistics, NumberFrequencyOfTheOpenRecord) {
  open();
  auto freq = dm->get_numbers_frequency();
  EXPECT_EQ(freq.size(), 37u);
  dm->start_session();
  for (const int n : {0, 0, 36}) dm->record_spin(n);
  freq = dm->get_numbers_frequency();
  EXPECT_EQ(freq[0], 2);
  EXPECT_EQ(freq[36], 1);
  EXPECT_EQ(freq[17], 0);
  dm->record_spin(37);
  EXPECT_THROW(dm->get_numbers_frequency(), std::out_of_range);
}

}  // namespace
}  // namespace kvaro
