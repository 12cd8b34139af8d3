#include <gtest/gtest.h>

#include <map>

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
  write_file(dir / "sessions_ana.json", R"([{"session_id": "a", "username": "ana", "start_time": ")" + d +
                                            R"(T10:00:00", "profit": -30.0, "risk_id": "s1"},)"
                                            R"( {"session_id": "b", "username": "ana", "start_time": ")" +
                                            d + R"(T11:00:00", "profit": 12.5, "risk_id": "s2"}])");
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

// A dead mission's reservations at the opening of the ledger: proven ones book the
// proof, open ones stay reserved, unknown ones are lost. Later day's-loss reads book
// what was proven since and leave a reservation the journal does not know alone
// (a mission of this run may still settle it).
TEST(RealLedger, TheDayLossBooksWhatTheJournalProvesOfADeadMissionsReservations) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  const Date day = Date::today_local();
  {
    DailyRiskLedger seed(DataManager(dir.path()).ledger_file("ana"));
    seed.add_pending("no_effect", day, 25.0, std::nullopt, "dead");
    seed.add_pending("open", day, 10.0, std::nullopt, "dead");
    seed.add_pending("unknown", day, 5.0, std::nullopt, "dead");
  }
  using Kind = ReservationFate::Kind;
  std::map<std::string, ReservationFate> journal = {{"no_effect", {Kind::proven, 0.0}}, {"open", {Kind::open, 0.0}}};
  DataManager dm(dir.path());
  dm.set_ledger_provider(std::make_shared<DailyRiskLedgerProvider>());
  dm.set_reservation_proof([&](const std::string& key) {
    const auto it = journal.find(key);
    return it == journal.end() ? ReservationFate{} : it->second;
  });
  ASSERT_TRUE(dm.activate_profile("ana", false).first);
  EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 15.0);  // 10 reserved, 5 lost
  // A reservation of this run's mission that ended before its bet was settled.
  auto ledger = std::dynamic_pointer_cast<DailyRiskLedger>(dm.daily_ledger());
  ASSERT_NE(ledger, nullptr);
  ledger->add_pending("ended", day, 7.0, std::nullopt, "ended");
  journal["open"] = {Kind::proven, 20.0};
  EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 0.0);  // -5 + 20 - 7 reserved
  const LedgerMaps maps = read_ledger(dm.ledger_file("ana"));
  EXPECT_EQ(maps.pending.size(), 1u);
  EXPECT_TRUE(maps.pending.contains("ended"));
  ledger->settle_pending("ended", day, -7.0, "ended");
  EXPECT_DOUBLE_EQ(ledger->day_net(day), 8.0);
}

// A saved session older than the risk mark is known to the ledger by a key
// built from its content, end time included. Saving the sessions file again
// keeps its null members, so that key does not change and the session's
// result is not imported a second time.
TEST(RealLedger, ASavedLegacySessionKeepsItsKeyWhenTheFileIsSavedAgain) {
  TempDir dir;
  write_users(dir.path(), {"ana"});
  const Date day = Date::today_local();
  write_file(dir / "sessions_ana.json",
             R"([{"session_id": "a", "username": "ana", "start_time": ")" + day.isoformat() +
                 R"(T10:00:00", "end_time": null, "profit": -30.0, "stop_reason": null, "risk_id": null}])");
  DataManager dm(dir.path());
  ASSERT_TRUE(dm.activate_profile("ana", false).first);
  EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 30.0);
  ASSERT_FALSE(dm.start_session("hybrid").empty());
  dm.end_session("manual");
  const auto saved = nlohmann::ordered_json::parse(test::read_file(dir / "sessions_ana.json"));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved[0]["end_time"].is_null());
  EXPECT_TRUE(saved[0]["stop_reason"].is_null());
  EXPECT_TRUE(saved[0]["risk_id"].is_null());
  EXPECT_DOUBLE_EQ(dm.day_loss_today(day), 30.0);
  dm.clear_active_profile();
}

}  // namespace
}  // namespace kvaro
