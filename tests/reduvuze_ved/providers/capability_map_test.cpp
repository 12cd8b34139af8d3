// The capability map: its canonical text and digest against Python's, both
// doors with their refusal order, and lookups that never throw.
#include "reduvuze_ved/providers/capability_map.hpp"

#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "util/pyjson.hpp"

namespace kvaro::providers {
namespace {

const std::string kFingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Decimal dec(const char* text) { return Decimal::from_text(text); }
SemanticTarget tgt(const char* locator, double x, double y, double w, double h) {
  return SemanticTarget(locator, TargetBox(x, y, w, h), true, true);
}

SemanticCapabilityMap make(const std::vector<ChipEntry>& chips, const std::vector<TargetEntry>& targets,
                           std::int64_t observed = 123456789, const std::vector<CapabilityFailure>& failures = {},
                           Viewport viewport = Viewport(1280, 720, 1)) {
  return SemanticCapabilityMap::create("playtech", "T1", "P1", "F1", kFingerprint, viewport, chips, targets, observed,
                                       failures);
}

nlohmann::json golden() {
  std::ifstream in(std::string(KVARO_SOURCE_DIR) + "/tests/fixtures/providers/capability_map_golden.json");
  return nlohmann::json::parse(in);
}

// Runs fn and returns "<kind>:<message>" of what it threw, "none" otherwise.
std::string refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const TypeError& e) {
    return std::string("type:") + e.what();
  } catch (const ValueError& e) {
    return std::string("value:") + e.what();
  }
  return "none";
}

TEST(CapabilityMapText, MatchesPythonByteForByte) {
  const nlohmann::json cases = golden();
  const std::vector<SemanticCapabilityMap> maps = {
      make({{dec("5"), tgt("chipsPanel.chip500", 10, 650, 32, 32)}},
           {{"color.red", tgt("betPlace.spots50x50-red", 100.5, 200, 40, 30.25)}}),
      make({{dec("0.5"), tgt("chip.small", 0.00001, -0.0, 0.015, 1e-2)}},
           {{"color.red", tgt("spot.red", -0.0, 0.0001, 1279.5, 719.999)}}, 0),
      make({{dec("1000000"), tgt("chip.c1m", 5, 6, 7, 8)}, {dec("0.50"), tgt("chip.c050", 1, 2, 3, 4)}},
           {{"dozen.2", tgt("spot.d2", 1e-05, 1.5e-05, 1279, 719)}, {"column.1", tgt("spot.c1", 10, 20, 30, 40)}},
           std::numeric_limits<std::int64_t>::max(),
           {CapabilityFailure("target_missing", "color.red"), CapabilityFailure("chip_missing", "chip.5.00"),
            CapabilityFailure("target_missing", "color.black")},
           Viewport(1280, 720, 1.25)),
  };
  ASSERT_EQ(cases.size(), maps.size());
  for (std::size_t i = 0; i < maps.size(); ++i) {
    SCOPED_TRACE(cases[i]["name"].get<std::string>());
    EXPECT_EQ(canonical_json(maps[i].canonical_payload()), cases[i]["text"].get<std::string>());
    EXPECT_EQ(maps[i].map_sha256(), cases[i]["sha256"].get<std::string>());
    EXPECT_EQ(maps[i].recompute_sha256(), maps[i].map_sha256());
  }
  EXPECT_EQ(cases[0]["text"].get<std::string>().size(), 608U);
  EXPECT_EQ(maps[0].map_sha256(), "869a57033ca6df8674748e1b70eea4c6f69f3776db421e5984a40e995df33097");
}

TEST(CapabilityMapCreate, OrderAndAmountFormDoNotChangeTheMap) {
  const auto a = make({{dec("5"), tgt("c5", 1, 1, 2, 2)}, {dec("2.5"), tgt("c25", 3, 3, 2, 2)}},
                      {{"color.red", tgt("r", 1, 1, 2, 2)}, {"color.black", tgt("b", 4, 4, 2, 2)}});
  const auto b = make({{dec("2.50"), tgt("c25", 3, 3, 2, 2)}, {dec("5.000"), tgt("c5", 1, 1, 2, 2)}},
                      {{"color.black", tgt("b", 4, 4, 2, 2)}, {"color.red", tgt("r", 1, 1, 2, 2)}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.chips()[0].first.to_string(), "2.50");
  EXPECT_EQ(a.targets()[0].first, "color.black");
  // Every field enters the digest.
  EXPECT_NE(make({}, {}, 1).map_sha256(), make({}, {}, 2).map_sha256());
  EXPECT_NE(make({}, {{"color.red", tgt("r", 0.0, 1, 2, 2)}}).map_sha256(),
            make({}, {{"color.red", tgt("r", -0.0, 1, 2, 2)}}).map_sha256());
  EXPECT_NE(make({}, {}, 1, {}, Viewport(1280, 720, 1)).map_sha256(),
            make({}, {}, 1, {}, Viewport(1280, 721, 1)).map_sha256());
  // An empty map is valid and hashed.
  EXPECT_TRUE(is_sha256_hex(make({}, {}).map_sha256()));
}

TEST(CapabilityMapCreate, RefusesInOrder) {
  const Viewport vp(100, 50, 1);
  const auto inside = tgt("ok", 0, 0, 10, 10);
  const auto outside = tgt("far", 95, 0, 5.5, 10);
  struct Case {
    const char* name;
    std::function<void()> fn;
    const char* expected;
  };
  const auto create = [&](std::string provider, std::vector<ChipEntry> chips, std::vector<TargetEntry> targets,
                          std::int64_t observed, std::vector<CapabilityFailure> failures = {}) {
    return [=] {
      SemanticCapabilityMap::create(provider, "T1", "P1", "F1", kFingerprint, vp, chips, targets, observed, failures);
    };
  };
  const std::vector<Case> cases = {
      {"identity before time", create("Bad", {}, {}, -1), "value:invalid_provider"},
      {"time before chips", create("playtech", {{dec("0"), inside}}, {}, -1), "value:invalid_observed_time"},
      {"chip before target", create("playtech", {{dec("1.005"), inside}}, {{"BAD", inside}}, 0),
       "value:invalid_chip_value"},
      {"integer-valued chips are equal", create("playtech", {{dec("2.5"), inside}, {dec("2.50"), inside}}, {}, 0),
       "value:duplicate_chip"},
      {"zero chip", create("playtech", {{dec("0"), inside}}, {}, 0), "value:invalid_chip_value"},
      {"negative chip", create("playtech", {{dec("-5"), inside}}, {}, 0), "value:invalid_chip_value"},
      {"chip outside", create("playtech", {{dec("5"), outside}}, {}, 0), "value:target_outside_viewport"},
      {"bad key", create("playtech", {}, {{"Color.red", inside}}, 0), "value:invalid_target_key"},
      {"credential in key", create("playtech", {}, {{"token.red", inside}}, 0), "value:invalid_target_key"},
      {"repeat before outside", create("playtech", {}, {{"color.red", inside}, {"color.red", outside}}, 0),
       "value:duplicate_target"},
      {"target outside", create("playtech", {}, {{"color.red", outside}}, 0), "value:target_outside_viewport"},
      {"target before failures",
       create("playtech", {}, {{"color.red", outside}}, 0, {CapabilityFailure("a", "b"), CapabilityFailure("a", "b")}),
       "value:target_outside_viewport"},
      {"duplicate failure",
       create("playtech", {}, {}, 0,
              {CapabilityFailure("a", "b"), CapabilityFailure("c", "d"), CapabilityFailure("a", "b")}),
       "value:duplicate_failure"},
      {"edge exactly on viewport", create("playtech", {}, {{"color.red", tgt("e", 90, 40, 10, 10)}}, 0), "none"},
      {"largest time", create("playtech", {}, {}, std::numeric_limits<std::int64_t>::max()), "none"},
      {"same code, other capability",
       create("playtech", {}, {}, 0, {CapabilityFailure("a", "b"), CapabilityFailure("a", "c")}), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.fn), c.expected) << c.name;
}

TEST(CapabilityMapConstructor, AcceptsOnlyCanonicalHashedFields) {
  const auto map = make({{dec("1"), tgt("c1", 1, 1, 2, 2)}, {dec("5"), tgt("c5", 3, 3, 2, 2)}},
                        {{"color.black", tgt("b", 4, 4, 2, 2)}, {"color.red", tgt("r", 1, 1, 2, 2)}}, 7,
                        {CapabilityFailure("a", "x"), CapabilityFailure("b", "x")});
  const auto build = [&](std::vector<ChipEntry> chips, std::vector<TargetEntry> targets,
                         std::vector<CapabilityFailure> failures, std::int64_t observed, std::string hash) {
    return refusal(
        [=, &map] { SemanticCapabilityMap(map.identity(), map.viewport(), chips, targets, failures, observed, hash); });
  };
  auto chips = map.chips();
  auto targets = map.targets();
  auto failures = map.failures();
  EXPECT_EQ(build(chips, targets, failures, 7, map.map_sha256()), "none");
  EXPECT_EQ(build({chips[1], chips[0]}, targets, failures, 7, map.map_sha256()), "value:invalid_chips");
  EXPECT_EQ(build(chips, {targets[1], targets[0]}, failures, 7, map.map_sha256()), "value:invalid_targets");
  EXPECT_EQ(build(chips, targets, {failures[1], failures[0]}, 7, map.map_sha256()), "value:invalid_failures");
  // The canonicaliser's own code wins over the order code.
  EXPECT_EQ(build({chips[1], chips[1]}, targets, failures, 7, map.map_sha256()), "value:duplicate_chip");
  EXPECT_EQ(build(chips, targets, failures, -1, map.map_sha256()), "value:invalid_observed_time");
  EXPECT_EQ(build(chips, targets, failures, 8, map.map_sha256()), "value:invalid_map_hash");
  std::string upper = map.map_sha256();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(build(chips, targets, failures, 7, upper), "value:invalid_map_hash");
  EXPECT_EQ(build(chips, targets, failures, 7, ""), "value:invalid_map_hash");
}

TEST(CapabilityMapLookups, NeverThrow) {
  const auto map = make({{dec("5"), tgt("c5", 1, 1, 2, 2)}, {dec("0.5"), tgt("c05", 3, 3, 2, 2)}},
                        {{"color.red", tgt("r", 1, 1, 2, 2)}, {"dozen.1", tgt("d1", 5, 5, 2, 2)}});
  ASSERT_NE(map.target("color.red"), nullptr);
  EXPECT_EQ(map.target("color.red")->locator(), "r");
  for (const char* key : {"COLOR.RED", "", "color.black", "color.red ", "token.x"}) {
    EXPECT_EQ(map.target(key), nullptr) << key;
  }
  ASSERT_NE(map.chip(dec("5")), nullptr);
  EXPECT_EQ(map.chip(dec("5.000"))->locator(), "c5");
  EXPECT_EQ(map.chip(dec("0.50"))->locator(), "c05");
  for (const char* amount : {"0", "-5", "1.005", "NaN", "sNaN", "Infinity", "1E+30", "2.5"}) {
    EXPECT_EQ(map.chip(dec(amount)), nullptr) << amount;
  }
  EXPECT_FALSE(map.supports({}));
  EXPECT_FALSE(map.supports({"color.red", "color.black"}));
  EXPECT_TRUE(map.supports({"color.red", "dozen.1", "color.red"}));
}

TEST(CapabilityMapSummary, HoldsSevenKeysAndNothingOfThePage) {
  const auto map = make({{dec("100"), tgt("c100", 1, 1, 2, 2)}, {dec("0.5"), tgt("c05", 3, 3, 2, 2)}},
                        {{"color.red", tgt("r", 1, 1, 2, 2)}}, 1,
                        {CapabilityFailure("target_missing", "dozen.1"), CapabilityFailure("chip_missing", "chip.5")});
  const nlohmann::ordered_json expected = {
      {"provider", "playtech"},
      {"table_id", "T1"},
      {"map_sha256", map.map_sha256()},
      {"target_count", 1},
      {"chip_values", {"0.50", "100.00"}},
      {"failure_codes", {"chip_missing", "target_missing"}},
      {"failure_capabilities", {"chip.5", "dozen.1"}},
  };
  EXPECT_EQ(map.sanitized_summary().dump(), expected.dump());
}

}  // namespace
}  // namespace kvaro::providers
