// A save cut short at each of its file operations in turn leaves the old or the
// new "users.json" and "sessions_<user>.json", never a broken one.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kvaro
