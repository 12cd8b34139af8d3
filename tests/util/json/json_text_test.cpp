#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kvaro {
namespace {

// One record, read through each accessor, for json and ordered_json alike.
template <class J>
void check_accessors() {
  const J record = J::parse(R"({"name": "mesa_1", "count": 12, "ratio": 0.5, "on": true, "none": null,
                                "list": [1, "a"], "empty": ""})");
  // key, json_string_at, json_text_at (fallback "-")
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"name", "mesa_1", "mesa_1"}, {"count", "", "12"}, {"ratio", "", "0.5"}, {"on", "", "true"}, {"none", "", "-"},
      {"list", "", "[1,\"a\"]"},    {"empty", "", ""},   {"absent", "", "-"},
  };
  for (const auto& [key, string_at, text_at] : cases) {
    EXPECT_EQ(json_string_at(record, key), string_at) << key;
    EXPECT_EQ(json_text_at(record, key, "-"), text_at) << key;
  }
  EXPECT_EQ(json_text_at(record, "none"), "");
  // Not an object: nothing to read, never a throw.
  for (const J& other : {J(), J(3), J("text"), J::array({1, 2})}) {
    EXPECT_EQ(json_string_at(other, "name"), "") << other.dump();
    EXPECT_EQ(json_text_at(other, "name", "-"), "-") << other.dump();
  }
  EXPECT_EQ(json_text(J("a\u00e7")), "a\u00e7");
  EXPECT_EQ(json_text(J(nullptr)), "null");
  EXPECT_EQ(json_text(J::parse(R"({"b": 1, "a": [true]})")), J::parse(R"({"b": 1, "a": [true]})").dump());
}

TEST(JsonText, AccessorsOfPlainJson) { check_accessors<nlohmann::json>(); }
TEST(JsonText, AccessorsOfOrderedJson) { check_accessors<nlohmann::ordered_json>(); }

// One value read through each value accessor, for json and ordered_json alike.
template <class J>
void check_value_texts() {
  const std::optional<std::string> none;
  // value, json_string_or_integer, py_str_unless_null, py_str_if_truthy
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string, std::string>> cases = {
      {"null", none, "", ""},
      {"false", none, "False", ""},
      {"true", none, "True", "True"},
      {"0", "0", "0", ""},
      {"-3", "-3", "-3", "-3"},
      {"18446744073709551615", "18446744073709551615", "18446744073709551615", "18446744073709551615"},
      {"0.0", none, "0.0", ""},
      {"7.0", none, "7.0", "7.0"},
      {R"("")", "", "", ""},
      {R"(" a\u00e7 ")", " a\u00e7 ", " a\u00e7 ", " a\u00e7 "},
      {"[]", none, "[]", ""},
      {R"([1, "a"])", none, "[1, 'a']", "[1, 'a']"},
      {"{}", none, "{}", ""},
  };
  for (const auto& [text, string_or_integer, unless_null, if_truthy] : cases) {
    const J value = J::parse(text);
    EXPECT_EQ(json_string_or_integer(value), string_or_integer) << text;
    EXPECT_EQ(py_str_unless_null(value), unless_null) << text;
    EXPECT_EQ(py_str_if_truthy(value), if_truthy) << text;
    const std::string* in_place = json_string_ptr(value);
    EXPECT_EQ(in_place != nullptr, value.is_string()) << text;
    if (in_place) EXPECT_EQ(in_place, &value.template get_ref<const std::string&>()) << text;
  }
}

TEST(JsonText, ValueTextsOfPlainJson) { check_value_texts<nlohmann::json>(); }
TEST(JsonText, ValueTextsOfOrderedJson) { check_value_texts<nlohmann::ordered_json>(); }

// The build's copy of the JSON header defines its two string literals in util: they
// still link and read as the library's own.
TEST(JsonText, TheLibrarysStringLiteralsStillWork) {
  using namespace nlohmann::literals;
  const nlohmann::json record = R"({"a": [1, {"b": "x"}]})"_json;
  EXPECT_EQ(record, nlohmann::json::parse(R"({"a": [1, {"b": "x"}]})"));
  EXPECT_EQ(record.at("/a/1/b"_json_pointer), "x");
  EXPECT_THROW(std::ignore = "{"_json, nlohmann::json::parse_error);
}

}  // namespace
}  // namespace kvaro
