#include <gtest/gtest.h>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/profiles/data_manager.hpp"
#include "test_support.hpp"

namespace kvaro {
namespace {

using test::TempDir;
using test::write_file;
using test::write_users;

// The store's day's loss goes through the real ledger file by default: saved
// sessions are imported once, and a second program sees the same figure.
TEST(RealLedger, DayLossImportsSavedSessionsOnceIntoTheLedgerFile) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  // The ledger keeps the last 31 days only, so the sessions are today's.
  const Date day = Date::today_local();
  const std::string d = day.isoformat();
  write_file(dir / "sessions_ana.json",
             R"([{"session_id": "a", "username": "ana", "start_time": ")" + d + R"(T10:00:00", "profit": -30.0, "risk_id": "s1"},)"
             R"( {"session_id": "b", "username": "ana", "start_time": ")" + d + R"(T11:00:00", "profit": 12.5, "risk_id": "s2"}])");
  {
    DataManager dm(dir.path());
    ASSERT_TRUE(dm.activate_profile("ana", false).first);
    EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 17.5);
    EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 17.5);  // imported once, not twice
    ASSERT_TRUE(std::filesystem::exists(dm.ledger_file("ana")));
    auto ledger = std::dynamic_pointer_cast<DailyRiskLedger>(dm.daily_ledger());
    ASSERT_NE(ledger, nullptr);
    EXPECT_DOUBLE_EQ(ledger->day_loss(day), 17.5);
    dm.clear_active_profile();
  }
  DataManager again(dir.path());
  ASSERT_TRUE(again.activate_profile("ana", false).first);
  EXPECT_DOUBLE_EQ(again.peek_day_loss_today(day), 17.5);
}

}  // namespace
}  // namespace kvaro
