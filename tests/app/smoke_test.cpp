#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

TEST(ProgramFolder, StagedBinaryLogsItsStartAndExitsCleanly) {
  const fs::path logs = fs::temp_directory_path() / ("kvaro-smoke-" + std::to_string(::getpid()));
  const std::string cmd = "KVARO_LOG_DIR='" + logs.string() + "' " + KVARO_BINARY_DIR + "/kvaro/kvaro > /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(logs / "kvaro.log");
  std::string first;
  std::getline(in, first);
  EXPECT_TRUE(std::regex_match(
      first, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[INFO    \] Kvaro: Logging inicializado: console=INFO, arquivo=DEBUG)")))
      << first;
  fs::remove_all(logs);
}
