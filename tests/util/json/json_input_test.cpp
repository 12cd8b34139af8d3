// The depth-bounded parse of outside input: documents at the bound load as
// nlohmann would load them, one level more is refused as too deep (never as
// a crash, however deep), and a syntax error stays a syntax error.
#include <gtest/gtest.h>

#include "util/json_input.hpp"

namespace kvaro {
namespace {

using Json = nlohmann::ordered_json;

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonInput, DepthBeyondTheBoundIsRefusedAtAnyDepthAndSyntaxStaysSyntax) {
  std::string objects;
  for (std::size_t i = 0; i < kMaxInputJsonDepth + 1; ++i) objects += "{\"a\": ";
  objects += "1" + std::string(kMaxInputJsonDepth + 1, '}');
  struct Case {
    const char* name;
    std::string text;
    JsonInput expected;
  };
  const std::vector<Case> cases = {
      {"flat object", R"({"a": [1, {"b": null}], "c": "x"})", JsonInput::ok},
      {"arrays at the bound", nested(kMaxInputJsonDepth), JsonInput::ok},
      {"arrays one past", nested(kMaxInputJsonDepth + 1), JsonInput::too_deep},
      {"objects one past", objects, JsonInput::too_deep},
      {"a million arrays", nested(1000000), JsonInput::too_deep},
      {"unclosed deep text", std::string(1000000, '['), JsonInput::too_deep},
      {"not JSON", "<html>", JsonInput::invalid},
      {"trailing data", "{} {}", JsonInput::invalid},
      {"empty", "", JsonInput::invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json out = Json::object();
    EXPECT_EQ(parse_json_input(c.text, out), c.expected);
    if (c.expected == JsonInput::ok) {
      EXPECT_EQ(out, Json::parse(c.text));
      EXPECT_EQ(parse_json_input_or_throw<Json>(c.text), out);
    } else {
      EXPECT_TRUE(out.is_discarded());
    }
    if (c.expected == JsonInput::too_deep) {
      EXPECT_THROW(parse_json_input_or_throw<Json>(c.text), JsonTooDeep);
    }
    if (c.expected == JsonInput::invalid) {
      EXPECT_THROW(parse_json_input_or_throw<Json>(c.text), nlohmann::json::parse_error);
    }
  }
}

}  // namespace
}  // namespace kvaro
