#pragma once
// Loads the provider frame fixtures of tests/fixtures/frames/.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kvaro::test {

inline nlohmann::json load_frame_fixture(const std::string& provider) {
  const std::string path = std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/frames/" + provider + ".json";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str());
}

}  // namespace kvaro::test
