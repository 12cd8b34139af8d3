#include "util/pyjson.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "golden.hpp"
#include "util/pynum.hpp"

namespace kvaro {
namespace {

using nlohmann::ordered_json;

JsonDumpOptions options_of(const ordered_json& o) {
  JsonDumpOptions opts;
  if (!o["indent"].is_null()) opts.indent = o["indent"].get<int>();
  if (!o["sep"].is_null())
    opts.separators = std::make_pair(o["sep"][0].get<std::string>(), o["sep"][1].get<std::string>());
  opts.ensure_ascii = o["ascii"].get<bool>();
  opts.sort_keys = o["sort"].get<bool>();
  opts.allow_nan = o["nan"].get<bool>();
  return opts;
}

TEST(JsonDumps, MatchesPythonForEveryOptionCombination) {
  for (const auto& rec : golden::records("json_dumps.jsonl")) {
    const ordered_json v = golden::untag(rec["v"]);
    const JsonDumpOptions opts = options_of(rec["o"]);
    if (rec["out"].is_null()) {
      EXPECT_THROW(json_dumps(v, opts), std::invalid_argument) << rec.dump();
      continue;
    }
    const auto expected = rec["out"].get<std::string>();
    EXPECT_EQ(json_dumps(v, opts), expected) << rec.dump();
    // A plain json object keeps its keys sorted, so it writes the sorted form.
    if (opts.sort_keys) {
      EXPECT_EQ(json_dumps(nlohmann::json(v), opts), expected) << rec.dump();
    }
  }
}

TEST(CanonicalJson, MatchesPythonTextAndDigest) {
  for (const auto& rec : golden::records("values.jsonl")) {
    const ordered_json v = golden::untag(rec["v"]);
    if (rec["canonical"].is_null()) {
      EXPECT_THROW(canonical_json(v), std::invalid_argument) << rec["v"].dump();
      EXPECT_THROW(canonical_sha256(v), std::invalid_argument) << rec["v"].dump();
      continue;
    }
    EXPECT_EQ(canonical_json(v), rec["canonical"].get<std::string>()) << rec["v"].dump();
    EXPECT_EQ(canonical_sha256(v), rec["sha256"].get<std::string>()) << rec["v"].dump();
    EXPECT_EQ(canonical_sha256(nlohmann::json(v)), rec["sha256"].get<std::string>()) << rec["v"].dump();
  }
}

TEST(CanonicalJson, CapabilityMapPayloadHasItsKnownDigest) {
  // The first golden value is a detected table's capability map payload.
  const ordered_json payload = golden::untag(golden::records("values.jsonl").front()["v"]);
  const std::string text = canonical_json(payload);
  EXPECT_EQ(text.size(), 608u);
  EXPECT_EQ(canonical_sha256(payload), "869a57033ca6df8674748e1b70eea4c6f69f3776db421e5984a40e995df33097");
}

// Members given one by one give canonical_json's text of the object that holds them.
TEST(CanonicalObject, WritesCanonicalJsonsTextWithoutAJsonValue) {
  CanonicalObject object;
  ordered_json same = ordered_json::object();
  const auto text = [&](const char* key, std::string_view value) {
    object.text(key, value);
    same[key] = std::string(value);
  };
  text("signal_id", "sinal-\xc3\xa3 \"1\"\\\n\x7f\xf0\x9f\x8e\xb2");
  text("a b", "sorted before \"ab\" by the key itself, not its quoted text");
  text("ab", "");
  object.integer("level", -3);
  same["level"] = -3;
  object.integer("big", std::numeric_limits<std::int64_t>::min());
  same["big"] = std::numeric_limits<std::int64_t>::min();
  for (const double d : {5.0, 1e-05, 1e16, 10.0 / 3.0, -0.0}) {
    const std::string key = "real " + std::to_string(same.size());
    object.real(key, d);
    same[key] = d;
  }
  object.boolean("is_recovery", false);
  same["is_recovery"] = false;
  object.integers("numbers", {1, 3, 36});
  same["numbers"] = {1, 3, 36};
  object.integers("none", {});
  same["none"] = ordered_json::array();
  EXPECT_EQ(object.take(), canonical_json(same));
  EXPECT_EQ(object.take(), "{}") << "take() leaves the object empty";

  EXPECT_THROW(object.real("x", std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  EXPECT_THROW(object.real("x", -std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_THROW(object.text("x", "bad \xff byte"), std::invalid_argument);
}

TEST(JsonDumps, KeepsIntegersAndFloatsApartAtTheirLimits) {
  const ordered_json v = {
      std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 5, 5.0, 1e15, 1e16};
  EXPECT_EQ(json_dumps(v), "[-9223372036854775808, 18446744073709551615, 5, 5.0, 1000000000000000.0, 1e+16]");
}

TEST(JsonDumps, RefusesWhatPythonCouldNotHaveWritten) {
  EXPECT_THROW(json_dumps(ordered_json("bad \xff byte")), std::invalid_argument);
  EXPECT_THROW(json_dumps(ordered_json::object({{"\xc3", 1}})), std::invalid_argument);
  EXPECT_THROW(json_dumps(ordered_json::binary({1, 2})), std::invalid_argument);
  EXPECT_THROW(canonical_json(ordered_json(std::numeric_limits<double>::infinity())), std::invalid_argument);
  EXPECT_EQ(json_dumps(ordered_json(std::numeric_limits<double>::infinity())), "Infinity");
}

ordered_json nested_lists(int depth) {
  ordered_json v = ordered_json::array();
  for (int i = 1; i < depth; ++i) {
    ordered_json outer = ordered_json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(JsonDumps, RefusesNestingThatWouldExhaustTheStack) {
  const ordered_json ok = nested_lists(kMaxJsonNesting);
  EXPECT_EQ(json_dumps(ok).size(), 2u * kMaxJsonNesting);
  EXPECT_TRUE(py_equal(ok, ok));
  const ordered_json deep = nested_lists(200000);
  EXPECT_THROW(json_dumps(deep), std::invalid_argument);
  EXPECT_THROW(json_dumps(deep, {.indent = 2}), std::invalid_argument);
  EXPECT_THROW(py_repr(deep), std::invalid_argument);
  EXPECT_THROW(py_equal(deep, deep), std::invalid_argument);
}

TEST(Sha256Hex, MatchesTheStandardVector) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace kvaro
