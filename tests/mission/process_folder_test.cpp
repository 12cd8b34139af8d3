// The test processes' own folders: what an earlier process of the same pid left is
// not handed to the next one, and the folders go when their process ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace kvaro::testing
