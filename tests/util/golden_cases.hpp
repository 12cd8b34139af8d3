#pragma once
// Reading the golden files of tests/fixtures/util (one JSON array per line: the
// operation's name, its arguments, the expected result last) and checking an
// operation against every case of it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kvaro::golden {

using Cases = std::map<std::string, std::vector<nlohmann::json>>;

// The cases of a file under tests/fixtures/util, grouped by operation name;
// each file is read once.
inline const Cases& load(const std::string& file_name) {
  static std::map<std::string, Cases> files;
  auto [slot, fresh] = files.try_emplace(file_name);
  if (!fresh) return slot->second;
  Cases& out = slot->second;
  std::ifstream in(std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/util/" + file_name);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json j = nlohmann::json::parse(line);
    out[j[0].get<std::string>()].push_back(std::move(j));
  }
  return out;
}

// Compares compute(case) with the last element of every case of `op`; reports
// the first differences and how many cases differ.
template <typename Fn>
void check(const std::string& file_name, const std::string& op, Fn compute) {
  const Cases& cases = load(file_name);
  auto it = cases.find(op);
  ASSERT_TRUE(it != cases.end() && it->second.size() > 10) << "too few golden cases for " << op;
  int failures = 0;
  for (const nlohmann::json& c : it->second) {
    nlohmann::json got = compute(c);
    if (got != c.back() && ++failures <= 20) ADD_FAILURE() << c.dump() << " gave " << got.dump();
  }
  EXPECT_EQ(failures, 0) << op << ": " << failures << " of " << it->second.size() << " cases differ";
}

}  // namespace kvaro::golden
