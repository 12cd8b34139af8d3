#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

TEST(ProgramFolder, StagedBinaryStartsAndExitsCleanly) {
  const std::string bin = std::string(KVARO_BINARY_DIR) + "/kvaro/kvaro > /dev/null";
  EXPECT_EQ(std::system(bin.c_str()), 0);
}
