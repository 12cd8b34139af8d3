#include "core/ledger/instance_lock.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "test_support.hpp"

namespace kvaro {
namespace {

using test::TempDir;

TEST(InstanceLock, TwoObjectsInOneProcessExcludeEachOther) {
  TempDir dir;
  InstanceLock a(dir / "ana.instance.lock");
  InstanceLock b(dir / "ana.instance.lock");
  EXPECT_TRUE(a.acquire());
  EXPECT_FALSE(b.acquire());
  EXPECT_FALSE(b.held());
  EXPECT_TRUE(a.acquire());  // held already: not counted
  a.release();
  EXPECT_FALSE(a.held());
  EXPECT_TRUE(b.acquire());
  b.release();
  b.release();  // a second release does nothing
  InstanceLock never(dir / "other.lock");
  never.release();
}

TEST(InstanceLock, CreatesFoldersAndLeavesAnEmptyFile) {
  TempDir dir;
  const auto path = dir / "a/b/c.lock";
  {
    InstanceLock lock(path);
    EXPECT_TRUE(lock.acquire());
  }  // destruction releases
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  InstanceLock again(path);
  EXPECT_TRUE(again.acquire());
}

// A link planted at the lock's path is refused; its target is neither created
// nor locked.
TEST(InstanceLock, PlantedLinkIsRefusedNeverFollowed) {
  TempDir dir;
  std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "ana.instance.lock");
  InstanceLock dangling(dir / "ana.instance.lock");
  EXPECT_THROW(dangling.acquire(), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.txt"));
  test::write_file(dir / "victim", "keep");
  std::filesystem::create_symlink(dir / "victim", dir / "bob.instance.lock");
  InstanceLock linked(dir / "bob.instance.lock");
  EXPECT_THROW(linked.acquire(), std::system_error);
  InstanceLock victim(dir / "victim");
  EXPECT_TRUE(victim.acquire());
}

TEST(InstanceLock, OperatingSystemErrorPropagates) {
  TempDir dir;
  test::write_file(dir / "plain", "x");
  InstanceLock lock(dir / "plain/x.lock");
  EXPECT_THROW(lock.acquire(), std::system_error);
  EXPECT_FALSE(lock.held());
}

TEST(InstanceLock, ADeadHolderFreesTheLockAtOnce) {
  TempDir dir;
  const auto path = dir / "p.lock";
  int ready = -1;
  const pid_t pid = test::fork_child(
      [&](int fd) {
        InstanceLock lock(path);
        if (!lock.acquire()) return 1;
        test::signal_ready(fd);
        ::pause();
        return 0;
      },
      &ready);
  ASSERT_TRUE(test::wait_ready(ready));
  InstanceLock mine(path);
  EXPECT_FALSE(mine.acquire());
  ::kill(pid, SIGKILL);
  test::reap(pid);
  EXPECT_TRUE(mine.acquire());
  ::close(ready);
}

}  // namespace
}  // namespace kvaro
