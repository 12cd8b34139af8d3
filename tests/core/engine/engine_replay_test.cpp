// The engine's records against a replay written by the engine before its
// records became typed: the same seeded play loops must give the same result,
// recommendation and status maps, key for key and byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine_replay.hpp"

namespace kvaro {
namespace {

std::map<std::string, std::vector<std::string>> committed_replays() {
  std::ifstream in(KVARO_SOURCE_DIR "/tests/fixtures/engine/replay.txt");
  std::map<std::string, std::vector<std::string>> out;
  std::vector<std::string>* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("# ", 0) == 0) {
      current = &out[line.substr(2)];
    } else if (current != nullptr) {
      current->push_back(line);
    }
  }
  return out;
}

TEST(EngineReplay, RecordsMatchTheCommittedReplays) {
  const auto committed = committed_replays();
  const auto scenarios = engine_replay::scenarios();
  ASSERT_EQ(committed.size(), scenarios.size());
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    const auto it = committed.find(s.name);
    ASSERT_NE(it, committed.end());
    const std::vector<std::string> now = engine_replay::summary(s, 60);
    ASSERT_EQ(now.size(), it->second.size());
    for (std::size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i], it->second[i]) << "line " << i;
  }
}

}  // namespace
}  // namespace kvaro
