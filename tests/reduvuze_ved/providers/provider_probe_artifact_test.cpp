// Provider probe artifacts: sanitising snapshots (checked against artifacts and
// hashes that tests/tools/gen_provider_probe_golden.py wrote with Python) and
// validating records.
#include "reduvuze_ved/providers/provider_probe_artifact.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/files.hpp"

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

// The reason code of a refusal, or "" when fn passes.
std::string artifact_refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const ProviderProbeValidationError& e) {
    EXPECT_STREQ(e.what(), "provider_probe_artifact_invalid");
    return e.reason_code();
  }
  return "";
}

Json golden() {
  return Json::parse(read_file(KVARO_SOURCE_DIR "/tests/fixtures/providers/provider_probe_golden.json"));
}

Json signal(std::string name, std::string value, std::int64_t index) {
  return {{"attribute_name", name}, {"attribute_value", value}, {"geometry_index", index},
          {"visible", true},        {"enabled", true},          {"hit_test", false}};
}

// A sealed artifact with one page, one frame and two signals.
Json sealed(Json artifact) {
  artifact.erase("artifact_sha256");
  artifact["artifact_sha256"] = canonical_artifact_sha256(artifact);
  return artifact;
}

Json valid_artifact() {
  Json frame = {{"frame_id", "sha256:" + std::string(24, 'a')},
                {"provider_hint", ""},
                {"signals", Json::array({signal("class", "chip", 0), signal("data-role", "chip", 1)})}};
  Json page = {{"page_id", "sha256:" + std::string(24, 'b')}, {"frames", Json::array({frame})}};
  return sealed({{"schema_version", 1},
                 {"expected_provider", "playtech"},
                 {"sample_id", "sample-1"},
                 {"observed_monotonic_ns", 5},
                 {"pages", Json::array({page})}});
}

TEST(ProviderProbeArtifact, SanitizerMatchesPythonGolden) {
  for (const Json& row : golden()) {
    const Json artifact = sanitize_provider_probe(row["snapshot"], row["expected_provider"], row["sample_id"]);
    EXPECT_EQ(artifact, row["artifact"]) << row["name"];
    EXPECT_EQ(artifact["artifact_sha256"], row["artifact"]["artifact_sha256"]) << row["name"];
    EXPECT_EQ(artifact_refusal([&] { validate_provider_probe_artifact(row["artifact"]); }), "") << row["name"];
  }
}

TEST(ProviderProbeArtifact, ValidatorTable) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool reseal;
    bool valid;
  };
  auto frame = [](Json& a) -> Json& { return a["pages"][0]["frames"][0]; };
  auto signals = [&](Json& a) -> Json& { return frame(a)["signals"]; };
  const std::vector<Case> cases = {
      {"as built", [](Json&) {}, true, true},
      {"seventh key", [](Json& a) { a["extra"] = 1; }, true, false},
      {"key missing", [](Json& a) { a.erase("sample_id"); }, true, false},
      {"schema true", [](Json& a) { a["schema_version"] = true; }, true, false},
      {"schema 1.0", [](Json& a) { a["schema_version"] = 1.0; }, true, false},
      {"schema 2", [](Json& a) { a["schema_version"] = 2; }, true, false},
      {"provider empty", [](Json& a) { a["expected_provider"] = ""; }, true, false},
      {"provider Playtech", [](Json& a) { a["expected_provider"] = "Playtech"; }, true, false},
      {"hint evolution", [&](Json& a) { frame(a)["provider_hint"] = "evolution"; }, true, true},
      {"hint Evolution", [&](Json& a) { frame(a)["provider_hint"] = "Evolution"; }, true, false},
      {"sample 80", [](Json& a) { a["sample_id"] = std::string(80, 'a'); }, true, true},
      {"sample 81", [](Json& a) { a["sample_id"] = std::string(81, 'a'); }, true, false},
      {"sample -x", [](Json& a) { a["sample_id"] = "-x"; }, true, false},
      {"sample .x", [](Json& a) { a["sample_id"] = ".x"; }, true, false},
      {"sample Upper", [](Json& a) { a["sample_id"] = "Sample"; }, true, false},
      {"sample marker", [](Json& a) { a["sample_id"] = "user-7"; }, true, false},
      {"time max", [](Json& a) { a["observed_monotonic_ns"] = INT64_MAX; }, true, true},
      {"time 0", [](Json& a) { a["observed_monotonic_ns"] = 0; }, true, true},
      {"time -1", [](Json& a) { a["observed_monotonic_ns"] = -1; }, true, false},
      {"time 2^63", [](Json& a) { a["observed_monotonic_ns"] = std::uint64_t{1} << 63; }, true, false},
      {"time false", [](Json& a) { a["observed_monotonic_ns"] = false; }, true, false},
      {"time 5.0", [](Json& a) { a["observed_monotonic_ns"] = 5.0; }, true, false},
      {"no pages", [](Json& a) { a["pages"] = Json::array(); }, true, true},
      {"8 pages", [](Json& a) { a["pages"] = Json(std::vector<Json>(8, a["pages"][0])); }, true, true},
      {"9 pages", [](Json& a) { a["pages"] = Json(std::vector<Json>(9, a["pages"][0])); }, true, false},
      {"32 frames", [](Json& a) { a["pages"][0]["frames"] = Json(std::vector<Json>(32, a["pages"][0]["frames"][0])); },
       true, true},
      {"33 frames", [](Json& a) { a["pages"][0]["frames"] = Json(std::vector<Json>(33, a["pages"][0]["frames"][0])); },
       true, false},
      {"2000 signals", [&](Json& a) { signals(a) = Json(std::vector<Json>(2000, signal("class", "x", 0))); }, true,
       true},
      {"2001 signals", [&](Json& a) { signals(a) = Json(std::vector<Json>(2001, signal("class", "x", 0))); }, true,
       false},
      {"pages not a list", [](Json& a) { a["pages"] = Json::object(); }, true, false},
      {"upper-case page id", [](Json& a) { a["pages"][0]["page_id"] = "sha256:" + std::string(24, 'A'); }, true, false},
      {"23 digits", [](Json& a) { a["pages"][0]["page_id"] = "sha256:" + std::string(23, 'a'); }, true, false},
      {"25 digits", [&](Json& a) { frame(a)["frame_id"] = "sha256:" + std::string(25, 'a'); }, true, false},
      {"no prefix", [&](Json& a) { frame(a)["frame_id"] = std::string(24, 'a'); }, true, false},
      {"twin ids", [](Json& a) { a["pages"].push_back(a["pages"][0]); }, true, true},
      {"empty frames", [](Json& a) { a["pages"][0]["frames"] = Json::array(); }, true, true},
      {"empty signals", [&](Json& a) { signals(a) = Json::array(); }, true, true},
      {"identical signals", [&](Json& a) { signals(a).push_back(signals(a)[1]); }, true, true},
      {"descending", [&](Json& a) { std::swap(signals(a)[0], signals(a)[1]); }, true, false},
      {"signal seventh key", [&](Json& a) { signals(a)[0]["x"] = 1; }, true, false},
      {"name not admitted", [&](Json& a) { signals(a)[0]["attribute_name"] = "Class"; }, true, false},
      {"value not admitted", [&](Json& a) { signals(a)[0]["attribute_value"] = "a b"; }, true, false},
      {"visible 1", [&](Json& a) { signals(a)[0]["visible"] = 1; }, true, false},
      {"indices 0 0 1",
       [&](Json& a) {
         signals(a) = Json::array({signal("class", "a", 0), signal("class", "b", 0), signal("class", "c", 1)});
       },
       true, true},
      {"indices 1", [&](Json& a) { signals(a) = Json::array({signal("class", "a", 1)}); }, true, false},
      {"indices 0 2",
       [&](Json& a) {
         signals(a) = Json::array({signal("class", "a", 0), signal("class", "b", 2)});
       },
       true, false},
      {"index 2000", [&](Json& a) { signals(a) = Json::array({signal("class", "a", 2000)}); }, true, false},
      {"hash prefixed", [](Json& a) { a["artifact_sha256"] = "sha256:" + a["artifact_sha256"].get<std::string>(); },
       false, false},
      {"hash upper",
       [](Json& a) {
         std::string h = a["artifact_sha256"];
         for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         a["artifact_sha256"] = h;
       },
       false, false},
      {"signal added after sealing", [&](Json& a) { signals(a).push_back(signals(a)[1]); }, false, false},
      {"one digit changed",
       [](Json& a) {
         std::string h = a["artifact_sha256"];
         h[0] = h[0] == '0' ? '1' : '0';
         a["artifact_sha256"] = h;
       },
       false, false},
  };
  for (const Case& c : cases) {
    Json artifact = valid_artifact();
    c.change(artifact);
    if (c.reseal) artifact = sealed(artifact);
    const Json before = artifact;
    EXPECT_EQ(artifact_refusal([&] { validate_provider_probe_artifact(artifact); }),
              c.valid ? "" : "artifact_schema_invalid")
        << c.name;
    EXPECT_EQ(artifact, before) << c.name;
  }
  for (const Json& not_a_record : {Json::array(), Json("text"), Json()}) {
    EXPECT_EQ(artifact_refusal([&] { validate_provider_probe_artifact(not_a_record); }), "artifact_schema_invalid");
  }
}

TEST(ProviderProbeArtifact, SharedChecksAndErrorCodes) {
  EXPECT_EQ(artifact_refusal([] { validated_monotonic(-1); }), "timestamp_invalid");
  EXPECT_EQ(artifact_refusal([] { validated_monotonic(true); }), "timestamp_invalid");
  EXPECT_EQ(artifact_refusal([] { validated_monotonic(1.5); }), "timestamp_invalid");
  EXPECT_EQ(validated_monotonic(INT64_MAX), INT64_MAX);
  EXPECT_EQ(artifact_refusal([] { validated_bounded_list("x", 3); }), "artifact_schema_invalid");
  EXPECT_EQ(artifact_refusal([] { validated_bounded_list("x", 3, "pages"); }), "pages_type_invalid");
  EXPECT_EQ(artifact_refusal([] {
              validated_bounded_list(Json::array({1, 2}), 1, "frames");
            }),
            "frames_limit_exceeded");
  const Json list = Json::array({1});
  EXPECT_EQ(&validated_bounded_list(list, 1, "signals"), &list);
  EXPECT_EQ(ProviderProbeValidationError("pages_limit_exceeded").reason_code(), "pages_limit_exceeded");
  EXPECT_EQ(ProviderProbeValidationError("no_such_code").reason_code(), "artifact_schema_invalid");
  EXPECT_EQ(ProviderProbeValidationError().reason_code(), "artifact_schema_invalid");
}

TEST(ProviderProbeSanitizer, Refusals) {
  const Json page = {{"frames", Json::array()}};
  struct Case {
    const char* name;
    Json snapshot, provider, sample;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"snapshot a list", Json::array(), "playtech", "s", "arguments_invalid"},
      {"provider Evolution", Json::object(), "Evolution", "s", "arguments_invalid"},
      {"provider blank", Json::object(), " playtech", "s", "arguments_invalid"},
      {"sample number", Json::object(), "playtech", 5, "arguments_invalid"},
      {"sample empty", Json::object(), "playtech", "", "arguments_invalid"},
      {"sample _x", Json::object(), "playtech", "_x", "arguments_invalid"},
      {"sample 81", Json::object(), "playtech", std::string(81, 'a'), "arguments_invalid"},
      {"sample session1", Json::object(), "playtech", "session1", "arguments_invalid"},
      {"sample pt-brl", Json::object(), "playtech", "pt-brl", "arguments_invalid"},
      {"sample europe-01", Json::object(), "playtech", "europe-01", "arguments_invalid"},
      {"pages object", {{"pages", Json::object()}}, "playtech", "s", "pages_type_invalid"},
      {"pages text", {{"pages", "x"}}, "playtech", "s", "pages_type_invalid"},
      {"9 pages", {{"pages", Json(std::vector<Json>(9, page))}}, "playtech", "s", "pages_limit_exceeded"},
      {"null page", {{"pages", Json::array({nullptr})}}, "playtech", "s", "page_schema_invalid"},
      {"frames text", {{"pages", Json::array({{{"frames", "x"}}})}}, "playtech", "s", "frames_type_invalid"},
      {"33 frames",
       {{"pages", Json::array({{{"frames", Json(std::vector<Json>(33, Json::object()))}}})}},
       "playtech",
       "s",
       "frames_limit_exceeded"},
      {"frame a number",
       {{"pages", Json::array({{{"frames", Json::array({1})}}})}},
       "playtech",
       "s",
       "frame_schema_invalid"},
      {"signals object",
       {{"pages", Json::array({{{"frames", Json::array({{{"signals", Json::object()}}})}}})}},
       "playtech",
       "s",
       "signals_type_invalid"},
      // Counted before any entry is read: 2001 entries that would all be dropped.
      {"2001 signals",
       {{"pages", Json::array({{{"frames", Json::array({{{"signals", Json(std::vector<Json>(2001, nullptr))}}})}}})}},
       "playtech",
       "s",
       "signals_limit_exceeded"},
      {"time 2^63", {{"observed_monotonic_ns", std::uint64_t{1} << 63}}, "playtech", "s", "timestamp_invalid"},
      {"time -1", {{"observed_monotonic_ns", -1}}, "playtech", "s", "timestamp_invalid"},
      {"time true", {{"observed_monotonic_ns", true}}, "playtech", "s", "timestamp_invalid"},
      {"time 1.5", {{"observed_monotonic_ns", 1.5}}, "playtech", "s", "timestamp_invalid"},
      {"page before time",
       {{"pages", Json::array({5})}, {"observed_monotonic_ns", -1}},
       "playtech",
       "s",
       "page_schema_invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(artifact_refusal([&] { sanitize_provider_probe(c.snapshot, c.provider, c.sample); }), c.reason) << c.name;
  }
  const Json ok = sanitize_provider_probe({{"pages", nullptr}, {"observed_monotonic_ns", INT64_MAX}}, "evolution",
                                          std::string(80, 'a'));
  EXPECT_EQ(ok["pages"], Json::array());
  EXPECT_EQ(ok["observed_monotonic_ns"], INT64_MAX);
}

TEST(ProviderProbeSanitizer, TextRules) {
  for (const char* value : {"betSpotPlayer", "classname", "a b", "a/b", "a@b", "", "x\n"}) {
    EXPECT_EQ(safe_attribute_value(value), std::nullopt) << value;
  }
  EXPECT_EQ(safe_attribute_value(std::string(160, '1')), std::string(160, '1'));
  EXPECT_EQ(safe_attribute_value(std::string(161, '1')), std::nullopt);
  EXPECT_EQ(safe_attribute_value("STRAIGHT_UP:17"), "STRAIGHT_UP:17");
  EXPECT_EQ(safe_attribute_name("data-automationLocator"), "data-automationLocator");
  for (const Json& name : {Json("ID"), Json("Class"), Json("data-AutomationLocator"), Json("href"), Json(1)}) {
    EXPECT_EQ(safe_attribute_name(name), std::nullopt) << name;
  }
  for (const char* text : {"me@mail.example.com", "R$ 5", "r$5", "5$",
                           "\xE2\x82\xAC"
                           "5",
                           "x\xC2\xA3", "\xC2\xA5", "author", "gmail", "europe", "Token", "saldo", "cpf-1"}) {
    EXPECT_TRUE(contains_sensitive_provider_text(text)) << text;
  }
  for (const char* text : {"chip-5", "betPlace.spots50x50-red", "a@b", "a@b.c", "evolution.chip.2.5"}) {
    EXPECT_FALSE(contains_sensitive_provider_text(text)) << text;
  }
  EXPECT_TRUE(contains_sensitive_provider_text(Json(5)));
}

TEST(ProviderProbeSanitizer, IdentifiersAndGeometry) {
  EXPECT_EQ(opaque_id(7, "x"), opaque_id("7", "y"));
  EXPECT_EQ(opaque_id(nullptr, "page-0"), opaque_id("page-0", "other"));
  EXPECT_NE(opaque_id("", "page-0"), opaque_id(nullptr, "page-0"));
  EXPECT_EQ(opaque_id("", "x").size(), 31u);
  auto raw = [](const char* value, Json index) {
    Json s = {{"name", "class"}, {"value", value}, {"visible", true}, {"enabled", 1}, {"hit_test", "true"}};
    if (!index.is_null()) s["geometry_index"] = index;
    return s;
  };
  const Json snapshot = {
      {"pages",
       Json::array({{{"frames", Json::array({{{"signals", Json::array({raw("d", 41), nullptr, raw("c", 41),
                                                                       raw("b", 41), raw("a", nullptr), raw("e", true),
                                                                       raw("f", 3.0), raw("g", 99)})}}})}}})}};
  const Json artifact = sanitize_provider_probe(snapshot, "skywind", "geo");
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const Json& s : artifact["pages"][0]["frames"][0]["signals"]) {
    got.emplace_back(s["attribute_value"], s["geometry_index"]);
    EXPECT_EQ(s["enabled"], false);
    EXPECT_EQ(s["hit_test"], false);
    EXPECT_EQ(s["visible"], true);
  }
  const std::vector<std::pair<std::string, std::int64_t>> want = {{"a", 1}, {"b", 0}, {"c", 0}, {"d", 0},
                                                                  {"e", 2}, {"f", 3}, {"g", 4}};
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace kvaro::providers
