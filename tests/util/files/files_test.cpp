// Atomic replacement, appended lines and lock files on real files, with real
// processes killed mid-write.
#include "util/files.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvaro_files_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // Runs `body` in a child process; returns its exit status (or -signal).
  template <typename Fn>
  static int in_child(Fn body) {
    pid_t pid = fork();
    if (pid == 0) {
      int rc = 1;
      try {
        rc = body();
      } catch (...) {
      }
      _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  fs::path dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesTheWholeFileAndLeavesNoTemporary) {
  fs::path p = dir_ / "ledger.json";
  atomic_write_file(p, "first");
  atomic_write_file(p, "second, longer");
  EXPECT_EQ(read_file(p), "second, longer");
  atomic_write_file_nosync(p, "");
  EXPECT_EQ(read_file(p), "");
  EXPECT_EQ(entries(), std::vector<std::string>{"ledger.json"});
}

TEST_F(FilesTest, SecretsAreOwnerOnlyAndReplacementKeepsTheMode) {
  mode_t old_umask = umask(0);
  fs::path secret = dir_ / "storage_state.json";
  atomic_write_file(secret, "{\"token\":1}", SECRET_FILE_MODE);
  EXPECT_EQ(mode_of(secret), 0600u);
  atomic_write_file(secret, "{\"token\":2}");  // no mode given: stays private
  EXPECT_EQ(mode_of(secret), 0600u);
  atomic_write_file_nosync(dir_ / "plain", "x");
  EXPECT_EQ(mode_of(dir_ / "plain"), 0666u);
  ASSERT_TRUE(create_new_file(dir_ / "token", "t", SECRET_FILE_MODE));
  EXPECT_EQ(mode_of(dir_ / "token"), 0600u);
  umask(old_umask);
}

TEST_F(FilesTest, FailedReplacementLeavesTheOldFileAndNoTemporary) {
  fs::path p = dir_ / "settings.json";
  atomic_write_file(p, "old");
  // The rename fails: the target became a folder.
  fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  fs::create_directory(folder / "inside");
  EXPECT_THROW(atomic_write_file(folder, "new"), FileError);
  // The write fails part-way: the file size limit stops it.
  int rc = in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      atomic_write_file(p, std::string(100000, 'n'));
      return 2;
    } catch (const FileError& e) {
      return e.error_number() == EFBIG ? 0 : 3;
    }
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file(p), "old");
  EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "settings.json"}));
  // A missing folder is reported with the path and the system's text.
  try {
    atomic_write_file(dir_ / "missing" / "x.json", "x");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos);
  }
}

// The test-only fault seam: every write, fsync and rename of a replacement
// fails in turn; each failure is reported and leaves the old file alone, or
// the new one once the rename is done (only the folder's sync failed).
TEST_F(FilesTest, ReplacementFailingAtEachOperationKeepsTheOldFile) {
  fs::path p = dir_ / "users.json";
  atomic_write_file(p, "old content");
  int failures = 0;
  for (int n = 1;; ++n) {
    testonly::FileFaultInjector faults(n);
    try {
      atomic_write_file(p, "new content, longer than the old");
      EXPECT_FALSE(faults.fired());
      break;
    } catch (const FileError& e) {
      ASSERT_TRUE(faults.fired()) << e.what();
      EXPECT_EQ(e.error_number(), EIO);
      ++failures;
    }
    EXPECT_EQ(read_file(p), n <= 3 ? "old content" : "new content, longer than the old") << "operation " << n;
    EXPECT_EQ(entries(), std::vector<std::string>{"users.json"}) << "operation " << n;
  }
  EXPECT_EQ(failures, 4);  // write, fsync, rename, folder fsync
  EXPECT_EQ(read_file(p), "new content, longer than the old");
  // Without an injector nothing is counted or failed.
  atomic_write_file(p, "again");
  EXPECT_EQ(read_file(p), "again");
}

TEST_F(FilesTest, WriterKilledMidSaveLeavesOldOrNewNeverAMix) {
  fs::path p = dir_ / "journal_marker.json";
  const std::string a(2 << 20, 'a');
  const std::string b(2 << 20, 'b');
  atomic_write_file(p, a);
  std::mt19937 rng(7);
  for (int round = 0; round < 24; ++round) {
    bool sync = round % 2 == 0;
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0;; ++i) {
        const std::string& content = i % 2 ? a : b;
        sync ? atomic_write_file(p, content) : atomic_write_file_nosync(p, content);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string now = read_file(p);
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes, mixed content";
  }
  // A killed writer may leave its temporary file behind, never a damaged target.
  for (const std::string& name : entries())
    EXPECT_TRUE(name == "journal_marker.json" || name.rfind(".journal_marker.json.tmp.", 0) == 0) << name;
}

// Writers killed mid-save leave temporaries; the start-up sweep removes those of
// gone processes and nothing else (live writers, other programs' temporaries).
TEST_F(FilesTest, StaleTemporariesOfGoneWritersAreRemoved) {
  fs::path p = dir_ / "users.json";
  for (int round = 0; round < 12; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      for (;;) atomic_write_file(p, std::string(1 << 20, 'x'));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + round));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  const pid_t gone = [] {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
  }();
  const std::string g = std::to_string(gone);
  const std::string live = std::to_string(getpid());
  const std::vector<std::string> kept = {
      ".users.json.tmp." + live + ".3",                                 // a writer still running
      ".users.json.tmp.1.0",                                            // another user's live process
      "journal.marker." + g + ".0123456789abcdef0123456789abcdef.tmp",  // left for its own reader
      "real_bets_armed.flag." + g + ".0123456789abcdef0123456789abcdef.tmp",
      ".settings-abc.tmp",
      "users.json.tmp." + g + ".1",
      ".users.json.tmp." + g,
      ".users.json.tmp.x" + g + ".1",
  };
  for (const auto& name : kept) ASSERT_TRUE(create_new_file(dir_ / name, "k"));
  ASSERT_TRUE(create_new_file(dir_ / (".sessions_ana.json.tmp." + g + ".7"), "stale"));
  remove_stale_temporaries(dir_);
  std::vector<std::string> want = kept;
  if (fs::exists(p)) want.push_back("users.json");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entries(), want);
  EXPECT_TRUE(remove_stale_temporaries(dir_ / "missing").empty());
}

TEST_F(FilesTest, ReadFileReportsAMissingFile) {
  try {
    read_file(dir_ / "nope.json");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
}

TEST_F(FilesTest, CreateNewFileNeverOverwrites) {
  fs::path p = dir_ / "20240501_210304.jsonl";
  EXPECT_TRUE(create_new_file(p, "one\n"));
  EXPECT_FALSE(create_new_file(p, "two\n"));
  EXPECT_EQ(read_file(p), "one\n");
}

TEST_F(FilesTest, LinesAppendedByManyProcessesStayWhole) {
  fs::path p = dir_ / "spins.jsonl";
  constexpr int WRITERS = 4;
  constexpr int LINES = 200;
  std::vector<pid_t> pids;
  for (int w = 0; w < WRITERS; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < LINES; ++i)
        append_line(p,
                    "{\"writer\": " + std::to_string(w) + ", \"i\": " + std::to_string(i) + ", \"pad\": \"" +
                        std::string(300, 'x') + "\"}",
                    i % 50 == 0 ? Sync::full : Sync::none);
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream in(read_file(p));
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), line.find("\"pad\"") + 8 + 300 + 2) << line.substr(0, 60);
    seen.insert(line.substr(0, line.find(", \"pad\"")));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(WRITERS * LINES));
  append_line(p, "already ended\n");
  EXPECT_EQ(read_file(p).substr(read_file(p).size() - 14), "already ended\n");
}

TEST_F(FilesTest, TwoLockFilesInOneProcessExcludeEachOther) {
  fs::path p = dir_ / "profile.lock";
  LockFile first(p);
  LockFile second(p);
  ASSERT_TRUE(first.try_lock());
  EXPECT_FALSE(second.try_lock());
  EXPECT_FALSE(second.lock(100ms, 20ms));
  first.unlock();
  EXPECT_TRUE(second.try_lock());
  {
    LockFile moved = std::move(second);
    EXPECT_TRUE(moved.locked());
    EXPECT_FALSE(first.try_lock());
  }  // released by the destructor
  EXPECT_TRUE(first.try_lock());
  EXPECT_TRUE(fs::exists(p));
}

TEST_F(FilesTest, LockFilesExcludeOtherProcessesUntilTheHolderDies) {
  fs::path p = dir_ / "profile.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    LockFile held(p);
    char ok = held.try_lock() ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  LockFile mine(p);
  EXPECT_FALSE(mine.try_lock());
  // In the other direction: a child cannot take a lock this process holds.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(mine.lock(2000ms, 10ms));
  EXPECT_EQ(in_child([&] { return LockFile(p).try_lock() ? 1 : 0; }), 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(FilesTest, LockWaitEndsOnStopRequest) {
  fs::path p = dir_ / "session.lock";
  LockFile holder(p);
  ASSERT_TRUE(holder.try_lock());
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(LockFile(p).lock(10000ms, 5000ms, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
  stopper.join();
}

// The waiting mode blocks while another descriptor holds the file and returns
// once it is freed; the append mode writes through the locked descriptor; the
// options create folders and set the mode, and a planted link is refused.
TEST_F(FilesTest, LockFileWaitsAppendsAndRefusesLinks) {
  const fs::path p = dir_ / "deep" / "er" / "spins.jsonl";
  LockFile holder(p, {.mode = 0640, .create_folders = true, .append = true});
  ASSERT_TRUE(holder.try_lock());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
  ASSERT_EQ(::write(holder.fd(), "a\n", 2), 2);

  std::atomic<bool> waited_out{false};
  std::thread waiter([&] {
    LockFile second(p, {.append = true});
    second.lock_wait();
    waited_out = true;
    EXPECT_EQ(::write(second.fd(), "b\n", 2), 2);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(waited_out.load());
  holder.unlock();
  EXPECT_EQ(holder.fd(), -1);
  waiter.join();
  EXPECT_TRUE(waited_out.load());
  EXPECT_EQ(read_file(p), "a\nb\n");

  fs::create_symlink(dir_ / "target", dir_ / "planted.lock");
  for (const bool wait : {false, true}) {
    LockFile planted(dir_ / "planted.lock");
    try {
      if (wait) {
        planted.lock_wait();
      } else {
        planted.try_lock();
      }
      ADD_FAILURE() << "a link was followed";
    } catch (const FileError& e) {
      EXPECT_EQ(e.error_number(), ELOOP);
    }
    EXPECT_FALSE(planted.locked());
  }
  EXPECT_FALSE(fs::exists(dir_ / "target"));
  // Without create_folders a missing folder is an error, not a busy lock.
  EXPECT_THROW(LockFile(dir_ / "missing" / "x.lock").try_lock(), FileError);
}

// A folder lock excludes like a file lock, survives the folder's files being
// deleted, and is never taken through a link, on a plain file or on a missing folder.
TEST_F(FilesTest, AFolderLockHoldsTheFolderItself) {
  const fs::path folder = dir_ / "store";
  fs::create_directories(folder);
  atomic_write_file(folder / "x.lock", "");
  LockFile held(folder, {.folder = true});
  ASSERT_TRUE(held.try_lock());
  fs::remove(folder / "x.lock");
  EXPECT_EQ(in_child([&] { return LockFile(folder, {.folder = true}).try_lock() ? 1 : 0; }), 0);
  EXPECT_TRUE(fs::is_empty(folder));  // nothing created inside
  held.unlock();
  EXPECT_EQ(in_child([&] { return LockFile(folder, {.folder = true}).try_lock() ? 1 : 0; }), 1);

  fs::create_directory_symlink(folder, dir_ / "alias");
  atomic_write_file(dir_ / "plain", "");
  for (const fs::path& bad : {dir_ / "alias", dir_ / "plain", dir_ / "missing"}) {
    LockFile lock(bad, {.folder = true});
    EXPECT_THROW(lock.try_lock(), FileError) << bad;
    EXPECT_FALSE(lock.locked());
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace kvaro
