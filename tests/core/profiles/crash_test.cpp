// A writer killed in the middle of a save leaves the previous or the new file.
#include <gtest/gtest.h>

#include <random>

#include "core/profiles/data_manager.hpp"
#include "test_support.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro {
namespace {

using test::TempDir;

TEST(CrashDuringSave, KilledWritersLeaveWholeFiles) {
  TempDir dir;
  // Many profiles make each save large enough to be caught in the middle.
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("perfil" + std::to_string(i));
  test::write_users(dir.path(), names);
  std::mt19937 rng(7);
  int killed_while_running = 0;
  for (int round = 0; round < 12; ++round) {
    int ready = -1;
    const pid_t pid = test::fork_child(
        [&](int fd) {
          DataManager dm(dir.path());
          if (!dm.activate_profile("perfil0", false).first) return 1;
          test::signal_ready(fd);
          for (int i = 1;; ++i) {
            dm.update_bankroll(static_cast<double>(i));
            dm.start_session();
            dm.record_bet("divu", true, 1.0, 1.0);
            dm.end_session();
          }
        },
        &ready);
    ASSERT_TRUE(test::wait_ready(ready));
    ::usleep(std::uniform_int_distribution<int>(2000, 40000)(rng));
    ::kill(pid, SIGKILL);
    const int status = test::reap(pid);
    ::close(ready);
    if (WIFSIGNALED(status)) ++killed_while_running;

    DataManager after(dir.path());
    ASSERT_FALSE(after.users_load_error()) << "round " << round;
    ASSERT_EQ(after.users().size(), names.size());
    const double bankroll = after.users()[0].second.bankroll;
    EXPECT_EQ(bankroll, std::floor(bankroll));
    if (!std::filesystem::exists(dir / "sessions_perfil0.json")) continue;
    const std::string sessions = test::read_file(dir / "sessions_perfil0.json");
    ASSERT_NO_THROW(py_json_loads(sessions)) << "round " << round;
    EXPECT_TRUE(py_json_loads(sessions).is_array());
  }
  EXPECT_GT(killed_while_running, 0);
}

}  // namespace
}  // namespace kvaro
