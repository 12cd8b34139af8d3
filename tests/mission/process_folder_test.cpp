// The test processes' own folders: what an earlier process of the same pid left is
// not handed to the next one, and the folders go when their process ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../support/browser_test_setup.hpp"
#include "../support/process_folder.hpp"

namespace kvaro::testing {
namespace {

namespace fs = std::filesystem;

TEST(ProcessFolder, WhatAnEarlierProcessOfThePidLeftIsGoneAndTheFolderEndsWithItsProcess) {
  const fs::path stale = fs::temp_directory_path() / ("kvaro-process-folder-" + std::to_string(::getpid()));
  fs::create_directories(stale / "data" / "reduvuze_ved");
  std::ofstream(stale / "data" / "reduvuze_ved" / "real_bet_journal.sqlite3") << "an earlier test's journal";
  const fs::path made = fresh_process_folder("kvaro-process-folder");
  EXPECT_EQ(made, stale);
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_TRUE(fs::is_empty(made));

  // A process that makes its folders and ends normally takes them with it (the one
  // named after its pid, and a log folder as the screen tests make it), and only its
  // own: this process's folder stays.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const fs::path own = fresh_process_folder("kvaro-process-folder-child");
    const fs::path log = test::temp_folder_of_process("kvaro-process-folder-log_");
    std::ofstream(own / "file") << "x";
    std::ofstream(log / "capture.log") << "x";
    std::ofstream(made / "child-log") << log.string();
    // And the temporary folder its browsers would use, moved into one of its own (where
    // that folder leaves a chromium socket path short enough).
    const fs::path before = fs::temp_directory_path();
    test::keep_temp_in_process_folder();
    const fs::path after = fs::temp_directory_path();
    if (after != before) std::ofstream(after / "org.chromium.Chromium.left") << "x";
    std::ofstream(made / "child-temp") << (after != before ? after.string() : std::string());
    const bool ok = fs::exists(own / "file") && fs::exists(log / "capture.log") &&
                    (after == before || after.parent_path() == before);
    std::exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ("kvaro-process-folder-child-" + std::to_string(child))));
  std::string log;
  std::getline(std::ifstream(made / "child-log"), log);
  ASSERT_EQ(fs::path(log).parent_path(), fs::temp_directory_path());
  EXPECT_FALSE(fs::exists(log)) << log;
  std::string temp;
  std::getline(std::ifstream(made / "child-temp"), temp);
  if (!temp.empty()) EXPECT_FALSE(fs::exists(temp)) << temp;
  EXPECT_TRUE(fs::is_directory(made));
}

// A process standing for a browser on `profile`: the profile is its first argument, as
// chromium's children carry it among theirs.
pid_t fake_browser_on(const fs::path& profile) {
  const std::string arg = "--user-data-dir=" + profile.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>(arg.c_str()), const_cast<char*>("600"), nullptr};
    ::execv("/bin/sleep", argv);
    ::_exit(127);
  }
  // Its command line is the browser's once the exec has happened.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       std::chrono::steady_clock::now() < end &&
       test::process_command_line("/proc/" + std::to_string(pid)).rfind(arg, 0) != 0;)
    std::this_thread::yield();
  return pid;
}

// A test ends the browsers on the profiles below its own folder and no other test's,
// also where one test's folder name starts another's.
TEST(ProcessFolder, ATestEndsOnlyTheBrowsersOnProfilesBelowItsOwnFolder) {
  const fs::path root = fresh_process_folder("kvaro-browser-kill");
  const fs::path own = root / "kvaro-mission-1655";
  const fs::path other = root / "kvaro-mission-16557";
  const fs::path beside = root / "kvaro-mission-1655-b";
  for (const fs::path& dir : {own / "browser" / "profile", other / "browser" / "profile", beside})
    fs::create_directories(dir);
  const pid_t below = fake_browser_on(own / "browser" / "profile");
  const pid_t itself = fake_browser_on(own);
  const pid_t others = fake_browser_on(other / "browser" / "profile");
  const pid_t besides = fake_browser_on(beside);
  test::kill_browsers_of(own);
  // Each process reaped: the killed ones as soon as they end (a kill that did not land
  // fails after a while instead of hanging), the others once found still running.
  const auto reap = [](pid_t pid, bool wait) {
    int status = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);; std::this_thread::yield()) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      if (!wait || std::chrono::steady_clock::now() > end) break;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
  };
  EXPECT_TRUE(reap(below, true)) << "a browser on a profile below the test's folder was left running";
  EXPECT_TRUE(reap(itself, true)) << "a browser on the test's folder itself was left running";
  EXPECT_FALSE(reap(others, false)) << "another test's browser was ended";
  EXPECT_FALSE(reap(besides, false)) << "another test's browser was ended";
  // The folder written with its last "/" is the same folder; a profile named inside
  // another argument's text is no browser's.
  EXPECT_TRUE(
      test::runs_on_profile_below("--user-data-dir=" + own.string() + std::string(1, '\0'), own.string() + "/"));
  EXPECT_FALSE(test::runs_on_profile_below("--app=--user-data-dir=" + own.string() + std::string(1, '\0'), own));
}

}  // namespace
}  // namespace kvaro::testing
