#include "util/py_json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kvaro {
namespace {

using nlohmann::ordered_json;

TEST(PyJsonLoads, ReadsPythonOnlyLiteralsAndKeepsNumberKinds) {
  const ordered_json v = py_json_loads(R"( {"n": NaN, "p": Infinity, "m": -Infinity, "i": 5, "f": 5.0, "e": 1e2,
      "big": 18446744073709551615, "huge": 1e400, "tiny": 5e-324, "s": "a\u00e9\ud83d\ude00\n"} )");
  EXPECT_TRUE(std::isnan(v["n"].get<double>()));
  EXPECT_EQ(v["p"].get<double>(), INFINITY);
  EXPECT_EQ(v["m"].get<double>(), -INFINITY);
  EXPECT_TRUE(v["i"].is_number_integer());
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_TRUE(v["e"].is_number_float());
  EXPECT_EQ(v["big"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(v["huge"].get<double>(), INFINITY);
  EXPECT_EQ(v["tiny"].get<double>(), 5e-324);
  EXPECT_EQ(v["s"].get<std::string>(), "a\xC3\xA9\xF0\x9F\x98\x80\n");
}

TEST(PyJsonLoads, RepeatedNameKeepsFirstPlaceAndLastValue) {
  const ordered_json v = py_json_loads(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(v.dump(), R"({"a":3,"b":2})");
}

// Past the members found by a scan, through the index: a large object keeps the same
// rule, and a caller that asks learns each repetition and where it stood.
TEST(PyJsonLoads, RepeatedNamesOfALargeObjectAreKeptAsPythonAndReported) {
  std::string text = R"([{"x": 0}, {"outer": {)";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  text += R"("k3": "again", "k39": null, "k3": "last"}, "x": 1}])";
  std::vector<RepeatedMember> repeated;
  const ordered_json v = py_json_loads(text, &repeated);
  const ordered_json& outer = v[1]["outer"];
  ASSERT_EQ(outer.size(), 40u);
  EXPECT_EQ(outer.begin().key(), "k0");
  EXPECT_EQ(std::next(outer.begin(), 3).key(), "k3");
  EXPECT_EQ(outer["k3"], "last");
  EXPECT_TRUE(outer["k39"].is_null());
  const std::vector<std::string> where{"1", "outer"};
  EXPECT_EQ(repeated, (std::vector<RepeatedMember>{{where, "k3"}, {where, "k39"}, {where, "k3"}}));
  EXPECT_EQ(py_json_loads(text).dump(), v.dump());
}

TEST(PyJsonLoads, RefusesWhatPythonRefuses) {
  const std::string cases[] = {
      "\xEF\xBB\xBF{}",             // byte-order mark
      "",                           // empty
      "{\"a\": 1",                  // cut off
      "{\"a\": 1} x",               // extra data
      "\"tab\there\"",              // raw control character in a string
      "[01]",                       // leading zero
      "[1.]",                       // fraction without digits
      "{'a': 1}",                   // single quotes
      "[\"\\x41\"]",                // unknown escape
      "[\"\\ud800\"]",              // unpaired surrogate
      "[+1]",                       // plus sign
      "[99999999999999999999999]",  // beyond 64 bits
      "\f{}",                       // form feed is no JSON white space
  };
  for (const auto& text : cases) EXPECT_THROW(py_json_loads(text), JsonSyntaxError) << text;
  EXPECT_THROW(py_json_loads("{\"a\": \"\xC3\x28\"}"), TextDecodeError);
  EXPECT_THROW(py_json_loads(std::string(600, '[') + std::string(600, ']')), JsonSyntaxError);
}

}  // namespace
}  // namespace kvaro
