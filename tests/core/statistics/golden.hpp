#pragma once
// Reading the committed golden files and comparing JSON results with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace kvaro::test {

inline nlohmann::ordered_json load_golden(const std::string& name) {
  const std::string path = std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/statistics/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing golden file " + path);
  return nlohmann::ordered_json::parse(in);
}

// Runs fn and expects exception type E with exactly this message.
template <typename E, typename Fn>
void expect_error(Fn&& fn, const std::string& message) {
  try {
    fn();
    ADD_FAILURE() << "no error; expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

inline bool near_rel(double actual, double expected, double rel, double abs_tol = 0.0) {
  if (std::isnan(expected)) return std::isnan(actual);
  if (actual == expected) return true;
  return std::fabs(actual - expected) <= rel * std::max(std::fabs(actual), std::fabs(expected)) + abs_tol;
}

// Same shape, same key order, same kinds (integer stays integer, float stays
// float); floats within a relative tolerance.
inline void expect_json_near(const nlohmann::ordered_json& actual, const nlohmann::ordered_json& expected, double rel,
                             const std::string& path = "$") {
  if (expected.is_number_float()) {
    ASSERT_TRUE(actual.is_number_float()) << path << ": " << actual.dump();
    EXPECT_TRUE(near_rel(actual.get<double>(), expected.get<double>(), rel))
        << path << ": " << actual.get<double>() << " vs " << expected.get<double>();
  } else if (expected.is_number_integer()) {
    ASSERT_TRUE(actual.is_number_integer()) << path << ": " << actual.dump();
    EXPECT_EQ(actual.get<std::int64_t>(), expected.get<std::int64_t>()) << path;
  } else if (expected.is_object()) {
    ASSERT_TRUE(actual.is_object()) << path;
    std::string actual_keys, expected_keys;
    for (const auto& [k, v] : actual.items()) actual_keys += k + ",";
    for (const auto& [k, v] : expected.items()) expected_keys += k + ",";
    ASSERT_EQ(actual_keys, expected_keys) << path;
    for (const auto& [k, v] : expected.items()) expect_json_near(actual[k], v, rel, path + "." + k);
  } else if (expected.is_array()) {
    ASSERT_TRUE(actual.is_array()) << path;
    ASSERT_EQ(actual.size(), expected.size()) << path;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      expect_json_near(actual[i], expected[i], rel, path + "[" + std::to_string(i) + "]");
    }
  } else {
    EXPECT_EQ(actual, expected) << path;
  }
}

}  // namespace kvaro::test
