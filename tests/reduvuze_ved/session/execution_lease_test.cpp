// The single-execution file lease and the storage lock between two programs
// on one storage folder: real processes, one of them killed while it holds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "reduvuze_ved/session/execution_lease.hpp"
#include "session_fixtures.hpp"

namespace kvaro::test {
namespace {

TEST(ExecutionLease, OneHolderAcrossProcesses) {
  TempDir tmp;
  const std::string dir = (tmp.path() / "not-yet").string();  // created on first use
  std::unique_ptr<session::ExecutionLease> child_lease;
  const pid_t pid = holding_child([&] { child_lease = std::make_unique<session::ExecutionLease>(dir); });
  EXPECT_EQ(reason_of([&] { session::ExecutionLease lease(dir); }), "exposure_in_progress");
  // Another session object on the same folder is refused the same way.
  auto s = make_session(dir, std::make_shared<ScriptedBrowser>());
  EXPECT_EQ(reason_of([&] { auto lease = s->exclusive_execution(); }), "exposure_in_progress");
  kill_child(pid);  // the killed holder leaves the file, not the lock
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / "single_table_execution.lock"));
  EXPECT_EQ(reason_of([&] { session::ExecutionLease lease(dir); }), "none");
  // An error inside the guarded block never leaves the lease held.
  try {
    session::ExecutionLease lease(dir);
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(reason_of([&] { session::ExecutionLease lease(dir); }), "none");
  // A path that cannot be a folder.
  const auto file = tmp.path() / "file";
  std::ofstream(file) << "x";
  EXPECT_EQ(reason_of([&] { session::ExecutionLease lease(file.string()); }), "journal_unavailable");
}

TEST(ExecutionLease, SecondProgramOnTheStorageFolder) {
  TempDir tmp;
  const pid_t pid = holding_child([&] {
    auto first = make_session(tmp.path(), std::make_shared<ScriptedBrowser>());
    if (!first->recovery_ok()) throw std::runtime_error("first");
    static std::shared_ptr<SingleTableSession> kept = first;
  });
  auto second = make_session(tmp.path(), std::make_shared<ScriptedBrowser>());
  EXPECT_FALSE(second->recovery_ok());
  EXPECT_EQ(second->snapshot_status().reason_code.text(), "storage_in_use");
  EXPECT_EQ(reason_of([&] { second->require_no_pending(); }), "journal_unavailable");
  kill_child(pid);
}

}  // namespace
}  // namespace kvaro::test
