// A save cut short at each of its file operations in turn leaves the old or the
// new "users.json" and "sessions_<user>.json", never a broken one.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "../../support/crash_loop.hpp"
#include "core/profiles/data_manager.hpp"
#include "test_support.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;

void empty_folder(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

// The folder with the one profile "perfil0" and nothing else.
void one_profile(const fs::path& dir) {
  empty_folder(dir);
  test::write_users(dir, {"perfil0"});
}

// "perfil0" opened in a run about to be killed.
void open_profile(DataManager& dm) {
  if (!dm.activate_profile("perfil0", false).first) throw std::runtime_error("not activated");
}

TEST(CrashLoop, UsersFileIsOldOrNewAfterEveryOperation) {
  test::TempDir dir;
  double old_bankroll = 0;
  const int points = test::crash_at_every_file_operation(
      [&] {
        empty_folder(dir.path());
        test::write_users(dir.path(), {"perfil0", "perfil1"});
        old_bankroll = DataManager(dir.path()).users()[0].second.bankroll;
      },
      [&] {
        DataManager dm(dir.path());
        if (!dm.activate_profile("perfil0", false).first) throw std::runtime_error("not activated");
        dm.update_bankroll(1234.5);
      },
      [&](int n) {
        DataManager after(dir.path());
        ASSERT_FALSE(after.users_load_error()) << "operation " << n;
        ASSERT_EQ(after.users().size(), 2u) << "operation " << n;
        const double bankroll = after.users()[0].second.bankroll;
        EXPECT_TRUE(bankroll == old_bankroll || bankroll == 1234.5) << "operation " << n << ": " << bankroll;
      });
  EXPECT_GT(points, 0);
}

TEST(CrashLoop, SessionsFileIsOldOrNewAfterEveryOperation) {
  test::TempDir dir;
  const fs::path sessions = dir / "sessions_perfil0.json";
  const int points = test::crash_at_every_file_operation(
      [&] {
        empty_folder(dir.path());
        test::write_users(dir.path(), {"perfil0"});
        DataManager dm(dir.path());
        ASSERT_TRUE(dm.activate_profile("perfil0", false).first);
        dm.start_session();
        dm.record_bet("divu", true, 1.0, 1.0);
        dm.end_session();
      },
      [&] {
        DataManager dm(dir.path());
        if (!dm.activate_profile("perfil0", false).first) throw std::runtime_error("not activated");
        dm.start_session();
        dm.record_bet("divu", false, -2.0, 2.0);
        dm.end_session();
      },
      [&](int n) {
        DataManager after(dir.path());
        ASSERT_FALSE(after.users_load_error()) << "operation " << n;
        ASSERT_TRUE(fs::exists(sessions)) << "operation " << n;
        nlohmann::ordered_json records;
        ASSERT_NO_THROW(records = py_json_loads(test::read_file(sessions))) << "operation " << n;
        ASSERT_TRUE(records.is_array());
        EXPECT_TRUE(records.size() == 1 || records.size() == 2) << "operation " << n << ": " << records.size();
      });
  EXPECT_GT(points, 0);
}

// A mission killed at any file operation while it keeps an unreserved bet's key with
// its open record: the next opening reads the record whole, and the key is either not
// there yet or there for the bet check, never half a record.
TEST(CrashLoop, AnUnreservedBetsKeyIsKeptWithTheRecordOrNotAtAll) {
  test::TempDir dir;
  const std::string key = std::string(32, 'a') + ":" + std::string(32, 'b') + ":divu";
  bool kept = false;
  const int points = test::crash_at_every_file_operation(
      [&] { one_profile(dir.path()); },
      [&] {
        DataManager dm(dir.path());
        open_profile(dm);
        dm.start_session("divu");
        dm.record_bet("divu", false, -5.0, 5.0);
        if (!dm.keep_unreserved_bet(key)) throw std::runtime_error("not kept");
        ::_exit(0);  // killed before the mission ends
      },
      [&](int n) {
        DataManager after(dir.path());
        ASSERT_TRUE(after.activate_profile("perfil0", false).first) << "operation " << n;
        std::vector<std::string> unbooked;
        for (const DataManager::UnreservedClaim& claim : after.unreserved_claims([](std::string_view) { return true; }))
          unbooked.push_back(claim.key);
        kept = unbooked == std::vector<std::string>{key};
        EXPECT_TRUE(unbooked.empty() || kept) << "operation " << n;
        if (kept) EXPECT_EQ(after.sessions_cache().at(0).bets_placed, 1) << "operation " << n;
      });
  EXPECT_GT(points, 0);
  EXPECT_TRUE(kept) << "the completed save keeps the key";
}

// A mission killed at any file operation of its bets keeps every bet whose record
// was saved: the next opening of the profile ends the record it left open, with
// its settled bets in the profile's totals once; at most the bet in flight is lost.
TEST(CrashLoop, AKilledMissionKeepsItsSettledBets) {
  test::TempDir dir;
  const fs::path sessions = dir / "sessions_perfil0.json";
  const std::vector<double> profits = {-5.0, 10.0, -25.0};
  std::vector<std::int64_t> kept_bets;
  const int points = test::crash_at_every_file_operation(
      [&] { one_profile(dir.path()); },
      [&] {
        DataManager dm(dir.path());
        open_profile(dm);
        dm.update_bankroll(1000.0);
        dm.start_session("divu");
        for (double p : profits) {
          dm.record_spin(7);
          dm.record_bet("divu", p > 0, p, p > 0 ? p : -p);
        }
        ::_exit(0);  // killed before the mission ends
      },
      [&](int n) {
        std::vector<SessionRecord> records;
        UserProfile user;
        {
          DataManager after(dir.path());
          ASSERT_TRUE(after.activate_profile("perfil0", false).first) << "operation " << n;
          records = after.sessions_cache();
          user = *after.get_current_user();
        }
        if (records.empty()) {
          EXPECT_EQ(user.total_sessions, 0) << "operation " << n;
          kept_bets.push_back(0);
          return;
        }
        ASSERT_EQ(records.size(), 1u) << "operation " << n;
        const SessionRecord& r = records[0];
        EXPECT_EQ(r.stop_reason, "process_restarted") << "operation " << n;
        EXPECT_FALSE(r.end_time.empty()) << "operation " << n;
        ASSERT_GE(r.bets_placed, 1) << "operation " << n;
        double profit = 0;
        for (std::int64_t i = 0; i < r.bets_placed; ++i) profit += profits[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.profit, profit) << "operation " << n;
        EXPECT_EQ(r.ending_bankroll, 1000.0 + profit) << "operation " << n;
        EXPECT_EQ(user.total_sessions, 1) << "operation " << n;
        EXPECT_EQ(user.total_bets, r.bets_placed) << "operation " << n;
        EXPECT_EQ(user.total_profit, profit) << "operation " << n;
        // Ended once: a second opening books nothing more.
        DataManager again(dir.path());
        ASSERT_TRUE(again.activate_profile("perfil0", false).first);
        EXPECT_EQ(again.get_current_user()->total_sessions, 1) << "operation " << n;
        EXPECT_EQ(py_json_loads(test::read_file(sessions)).size(), 1u) << "operation " << n;
        kept_bets.push_back(r.bets_placed);
      });
  EXPECT_GT(points, 0);
  // Every bet's save was a crash point: the kept bets grow one by one to all of them.
  ASSERT_FALSE(kept_bets.empty());
  EXPECT_EQ(kept_bets.back(), static_cast<std::int64_t>(profits.size()));
  for (std::size_t i = 1; i < kept_bets.size(); ++i) EXPECT_LE(kept_bets[i - 1], kept_bets[i]);
  for (std::int64_t k = 0; k <= static_cast<std::int64_t>(profits.size()); ++k)
    EXPECT_NE(std::find(kept_bets.begin(), kept_bets.end(), k), kept_bets.end()) << k;
}

// A mission's end cut at each file operation in turn, from the profile's opening to the
// end's writes through the books' door (the record, then the profile): the next opening
// ends a record the cut left open and the profile counts the record once, its bankroll the
// record's ending one; an opening after that changes nothing. A cut between the end's two
// writes leaves the record ended on disk and the profile not yet counting it.
TEST(CrashLoop, AMissionsEndIsCountedInTheProfileOnceWhateverWriteACrashCuts) {
  test::TempDir dir;
  const fs::path sessions = dir / "sessions_perfil0.json";
  const std::vector<double> profits = {-5.0, 10.0};
  std::set<std::string> stages;
  const int points = test::crash_at_every_file_operation(
      [&] { one_profile(dir.path()); },
      [&] {
        DataManager dm(dir.path());
        open_profile(dm);
        dm.update_bankroll(1000.0);
        dm.start_session("divu");
        for (double p : profits) dm.record_bet("divu", p > 0, p, p > 0 ? p : -p);
        dm.end_session("manual", 1003.0);
      },
      [&](int n) {
        // What the cut left on disk, before any opening.
        std::string stage = "no record";
        if (fs::exists(sessions)) {
          const nlohmann::ordered_json records = py_json_loads(test::read_file(sessions));
          ASSERT_EQ(records.size(), 1u) << "operation " << n;
          const nlohmann::ordered_json users = py_json_loads(test::read_file(dir / "users.json"));
          const nlohmann::ordered_json& named =
              users["perfil0"]["counted_sessions"][records[0]["risk_id"].get<std::string>()];
          stage = records[0]["stop_reason"] == "in_progress" ? "open"
                  : named.is_null()                          ? "ended, not counted"
                                                             : "counted";
        }
        stages.insert(stage);
        for (int opening = 0; opening < 2; ++opening) {
          DataManager after(dir.path());
          ASSERT_TRUE(after.activate_profile("perfil0", false).first) << "operation " << n;
          const std::vector<SessionRecord> records = after.sessions_cache();
          const UserProfile user = *after.get_current_user();
          if (records.empty()) {
            EXPECT_EQ(user.total_sessions, 0) << "operation " << n;
            continue;
          }
          ASSERT_EQ(records.size(), 1u) << "operation " << n;
          const SessionRecord& r = records[0];
          EXPECT_EQ(r.stop_reason, stage == "open" ? "process_restarted" : "manual") << "operation " << n;
          if (stage != "open") EXPECT_EQ(r.ending_bankroll, 1003.0) << "operation " << n;
          EXPECT_EQ(user.total_sessions, 1) << "operation " << n << ", opening " << opening;
          EXPECT_EQ(user.total_bets, r.bets_placed) << "operation " << n << ", opening " << opening;
          EXPECT_EQ(user.total_profit, r.profit) << "operation " << n << ", opening " << opening;
          EXPECT_EQ(user.bankroll, r.ending_bankroll) << "operation " << n << ", opening " << opening;
        }
      });
  EXPECT_GT(points, 0);
  EXPECT_TRUE(stages.contains("ended, not counted")) << "a cut between the end's record and its profile";
  EXPECT_TRUE(stages.contains("counted")) << "the end whole";
}

}  // namespace
}  // namespace kvaro
