// The test processes' own folders: what an earlier process of the same pid left is
// not handed to the next one, and the folder goes when its process ends.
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

  // A process that makes its folder and ends normally takes the folder with it, and
  // only its own: this process's folder stays.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const fs::path own = fresh_process_folder("kvaro-process-folder-child");
    std::ofstream(own / "file") << "x";
    std::exit(fs::exists(own / "file") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ("kvaro-process-folder-child-" + std::to_string(child))));
  EXPECT_TRUE(fs::is_directory(made));
}

}  // namespace
}  // namespace kvaro::testing
