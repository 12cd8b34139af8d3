// Lock files, the ledger's bounded lock wait, and the cap across threads and
// processes (real flock, real helper processes started with fork/exec).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ledger/daily_risk_ledger.hpp"
#include "core/ledger/instance_lock.hpp"
#include "ledger_test_support.hpp"

namespace kvaro {
namespace {

using test::error_text;
using test::read_file;
using test::TempDir;
using Seconds = std::chrono::duration<double>;

const Date kLockDay = Date::of(2025, 3, 10);

DailyRiskLedger::Options options(double lock_timeout = LOCK_TIMEOUT) {
  return {.today = [] { return kLockDay; }, .lock_timeout = lock_timeout};
}

// One run of tests/core/ledger/ledger_test_helper.cpp, its output on a pipe.
class Helper {
 public:
  explicit Helper(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    args.insert(args.begin(), LEDGER_TEST_HELPER);
    // Built before the fork: a child that allocates could wait for ever on an
    // allocator lock another thread held at the fork.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Helper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(out_);
  }

  // The next line, or empty at the end of the output.
  std::string line() {
    std::string text;
    char c;
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return text;
      text += c;
    }
    return text;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> all;
    for (std::string l = line(); !l.empty(); l = line()) all.push_back(l);
    return all;
  }
  void kill() { ::kill(pid_, SIGKILL); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(InstanceLock, ExcludesOtherDescriptorsAndReleasesOnce) {
  TempDir dir;
  const auto path = dir / "a" / "b" / "ana.instance.lock";
  InstanceLock first(path);
  InstanceLock second(path);
  first.release();  // never acquired: nothing
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(first.acquire());  // creates the missing folders
  EXPECT_TRUE(first.acquire());  // held already: not counted
  EXPECT_FALSE(second.acquire());
  EXPECT_FALSE(second.held());
  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_TRUE(second.acquire());
  second.release();
  second.release();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  {
    InstanceLock scoped(path);
    ASSERT_TRUE(scoped.acquire());
  }  // destruction releases
  EXPECT_TRUE(first.acquire());
}

TEST(InstanceLock, UnopenableFileRaisesTheSystemError) {
  TempDir dir;
  test::write_file(dir / "plain", "x");
  InstanceLock lock(dir / "plain" / "ana.instance.lock");
  EXPECT_THROW(lock.acquire(), std::system_error);
  EXPECT_FALSE(lock.held());
}

TEST(InstanceLock, HolderKilledFreesTheLockAtOnce) {
  TempDir dir;
  const auto path = dir / "ana.instance.lock";
  Helper holder({"hold", path.string(), "30"});
  ASSERT_EQ(holder.line(), "held");
  InstanceLock lock(path);
  EXPECT_FALSE(lock.acquire());
  holder.kill();
  holder.wait();
  EXPECT_TRUE(lock.acquire());
}

TEST(LedgerLock, HeldLockTimesOutAfterTheLimitThenRecovers) {
  TempDir dir;
  const auto path = dir / "daily_risk_u.json";
  DailyRiskLedger ledger(path, options());
  Helper holder({"hold", path.string() + ".lock", "30"});
  ASSERT_EQ(holder.line(), "held");
  const auto start = std::chrono::steady_clock::now();
  const std::string text = error_text<DailyRiskLedgerError>([&] { ledger.add_pending("k", kLockDay, 1.0); });
  const double waited = Seconds(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(text, "registro diário em uso por outra instância (" + path.string() + ".lock)");
  EXPECT_GE(waited, 2.0);
  EXPECT_LT(waited, 2.3);
  EXPECT_FALSE(std::filesystem::exists(path));
  holder.kill();
  holder.wait();
  ledger.add_pending("k", kLockDay, 1.0);
  EXPECT_EQ(ledger.day_net(kLockDay), -1.0);
}

TEST(LedgerLock, ZeroTimeoutTriesOnceAndWaitEndsWhenTheHolderLetsGo) {
  TempDir dir;
  const auto path = dir / "daily_risk_u.json";
  InstanceLock other(path.string() + ".lock");  // another descriptor, same process
  ASSERT_TRUE(other.acquire());

  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(DailyRiskLedger(path, options(0.0)), DailyRiskLedgerError);
  EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start).count(), 0.05);

  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.release();
  });
  const auto begin = std::chrono::steady_clock::now();
  DailyRiskLedger ledger(path, options());
  const double waited = Seconds(std::chrono::steady_clock::now() - begin).count();
  release.join();
  EXPECT_GE(waited, 0.29);
  EXPECT_LT(waited, 1.0);
}

TEST(LedgerLock, FolderBlockedByAPlainFile) {
  TempDir dir;
  test::write_file(dir / "data", "x");
  const auto path = dir / "data" / "daily_risk_u.json";
  const std::string text = error_text<DailyRiskLedgerError>([&] { DailyRiskLedger ledger(path, options()); });
  EXPECT_TRUE(text.starts_with("registro diário sem lock (" + path.string() + ".lock): ")) << text;
}

TEST(LedgerLock, PlantedLinkAtTheLockIsRefusedNeverFollowed) {
  TempDir dir;
  const auto path = dir / "daily_risk_u.json";
  std::filesystem::create_symlink(dir / "outside.txt", dir / "daily_risk_u.json.lock");
  const std::string text = error_text<DailyRiskLedgerError>([&] { DailyRiskLedger ledger(path, options()); });
  EXPECT_TRUE(text.starts_with("registro diário sem lock (" + path.string() + ".lock): ")) << text;
  EXPECT_FALSE(std::filesystem::exists(dir / "outside.txt"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LedgerLock, ThreadsAndObjectsSharingAFileLoseNoUpdate) {
  // Threads on one object queue on its mutex; a second object on the same file
  // queues on the file lock. Every reservation must survive.
  TempDir dir;
  const auto path = dir / "daily_risk_u.json";
  DailyRiskLedger shared(path, options(30.0));
  DailyRiskLedger second(path, options(30.0));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      DailyRiskLedger& ledger = t % 3 == 0 ? second : shared;
      for (int i = 0; i < 10; ++i)
        ledger.add_pending("t" + std::to_string(t) + ":" + std::to_string(i), kLockDay, 0.5, 100.0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.day_net(kLockDay), -30.0);
}

TEST(LedgerProcesses, ConcurrentReservationsNeverPassTheCap) {
  TempDir dir;
  const auto path = dir / "daily_risk_u.json";
  constexpr int kProcesses = 6;
  constexpr int kAttempts = 12;
  std::vector<std::unique_ptr<Helper>> helpers;
  for (int p = 0; p < kProcesses; ++p)
    helpers.push_back(std::make_unique<Helper>(std::vector<std::string>{
        "reserve", path.string(), std::to_string(kAttempts), "2.5", "50", "proc" + std::to_string(p)}));
  int accepted = 0;
  int refused = 0;
  for (auto& h : helpers) {
    for (const auto& l : h->lines()) {
      if (l == "ok") {
        ++accepted;
      } else {
        EXPECT_EQ(l, "cap");
        ++refused;
      }
    }
    EXPECT_EQ(h->wait(), 0);
  }
  EXPECT_EQ(accepted, 20);  // 20 x 2.5 = 50, the cap exactly
  EXPECT_EQ(refused, kProcesses * kAttempts - 20);
  DailyRiskLedger ledger(path, options());
  EXPECT_EQ(ledger.day_loss(kLockDay), 50.0);
}

TEST(LedgerProcesses, KilledWriterLeavesTheOldOrTheNewLedger) {
  TempDir dir;
  const auto path = dir / "daily_risk_u.json";
  std::mt19937 rng(7);
  int reported = 0;
  for (int round = 0; round < 6; ++round) {
    Helper churn({"churn", path.string()});
    ASSERT_EQ(churn.line(), "ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
    churn.kill();
    int last = 0;
    for (const auto& l : churn.lines()) last = std::stoi(l.substr(std::string("settled ").size()));
    churn.wait();
    // The file is whole: it reads, and it holds every settlement the writer
    // reported, plus at most the one it was writing when it died.
    const LedgerMaps maps = read_ledger(path);
    const auto settled = static_cast<int>(maps.settled.size());
    EXPECT_GE(settled, last) << round;
    EXPECT_LE(settled, last + 1) << round;
    EXPECT_GE(maps.sessions.size(), 500u);  // the saved sessions, then the mission's mark
    EXPECT_LE(maps.sessions.size(), 501u);
    EXPECT_LE(maps.pending.size(), 1u);
    reported += last;
    std::printf("round %d: %d settlements reported\n", round, last);
    std::filesystem::remove(path);
  }
  EXPECT_GT(reported, 0);  // the kills did land between writes
}

}  // namespace
}  // namespace kvaro
