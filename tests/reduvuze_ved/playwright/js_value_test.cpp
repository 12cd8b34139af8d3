// The driver's value format, without a browser: shapes a page can send that the
// browser tests do not reach (shared references, cycles), and arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/js_value.hpp"

namespace kvaro::pw {
namespace {

using nlohmann::json;

TEST(JsValueWireTest, shared_reference_is_copied_and_cycle_refused) {
  // [o, o] where o = {k: 1}: the second is a reference to the first.
  const json shared = json::parse(R"({"a":[{"o":[{"k":"k","v":{"n":1}}],"id":2},{"ref":2}],"id":1})");
  const JsValue v = wire::parse_value(shared);
  EXPECT_EQ(v.at(0), v.at(1));
  EXPECT_EQ(v.at(1).at("k"), JsValue(1));
  // o = {self: o}
  const json cycle = json::parse(R"({"o":[{"k":"self","v":{"ref":1}}],"id":1})");
  EXPECT_THROW(wire::parse_value(cycle), ProtocolError);
  EXPECT_THROW(wire::parse_value(json::parse(R"({"zz":1})")), ProtocolError);
}

TEST(JsValueWireTest, numbers_keep_integer_and_float_apart) {
  struct Case {
    const char* wire;
    bool integer;
    double value;
  };
  const Case cases[] = {
      {R"({"n":3})", true, 3},        {R"({"n":3.5})", false, 3.5}, {R"({"n":1e21})", false, 1e21},
      {R"({"v":"-0"})", false, -0.0}, {R"({"n":-7})", true, -7},
  };
  for (const auto& c : cases) {
    const JsValue v = wire::parse_value(json::parse(c.wire));
    EXPECT_EQ(v.is<std::int64_t>(), c.integer) << c.wire;
    EXPECT_EQ(v.as_number(), c.value) << c.wire;
    EXPECT_EQ(std::signbit(v.as_number()), std::signbit(c.value)) << c.wire;
  }
  EXPECT_THROW(wire::parse_value(json::parse(R"({"n":3.5})")).as_int(), ProtocolError);
}

TEST(JsValueWireTest, argument_serialises_special_numbers_and_json_data) {
  const json arg = wire::serialize_argument(JsValue(JsArray{-0.0, NAN, -INFINITY, 0.0, JsUndefined{}}));
  EXPECT_EQ(arg.at("value"),
            json::parse(R"({"a":[{"v":"-0"},{"v":"NaN"},{"v":"-Infinity"},{"n":0.0},{"v":"undefined"}]})"));
  EXPECT_EQ(arg.at("handles"), json::array());
  const JsValue from = JsValue::from_json(json::parse(R"({"b":[true,null,2,"x"],"a":1.5})"));
  EXPECT_EQ(wire::serialize_argument(from).at("value"),
            json::parse(
                R"({"o":[{"k":"a","v":{"n":1.5}},{"k":"b","v":{"a":[{"b":true},{"v":"null"},{"n":2},{"s":"x"}]}}]})"));
}

TEST(JsValueWireTest, dates_read_as_epoch_milliseconds) {
  struct Case {
    const char* iso;
    double ms;
  };
  const Case cases[] = {{"1970-01-01T00:00:00.000Z", 0},
                        {"1969-12-31T23:59:59.999Z", -1},
                        {"2024-02-29T12:30:00.250Z", 1709209800250.0},
                        {"+275760-09-13T00:00:00.000Z", 8.64e15}};
  for (const auto& c : cases) EXPECT_EQ(wire::parse_value(json{{"d", c.iso}}).as_date().epoch_ms, c.ms) << c.iso;
  EXPECT_TRUE(std::isnan(wire::parse_value(json{{"d", "garbage"}}).as_date().epoch_ms));
}

}  // namespace
}  // namespace kvaro::pw
