// The pieces table detection is built from, without a browser: the result
// record's rules, capability names, page hints, the two adapter probes of a
// frame, the order of missing names and the table id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/providers/value_errors.hpp"
#include "reduvuze_ved/table/detection_parts.hpp"

namespace kvaro::table {
namespace {

using nlohmann::ordered_json;

ordered_json usable(const std::string& locator) {
  return {{"locator", locator},
          {"box", {{"x", 10.0}, {"y", 10.0}, {"width", 20.0}, {"height", 20.0}}},
          {"visible", true},
          {"enabled", true},
          {"hit_test", true}};
}

// A frame record with every target of `providers` and their R$ 5 chips.
ordered_json complete_frame(const std::vector<std::string>& providers) {
  ordered_json evidence = ordered_json::array();
  for (const auto& p : providers) {
    const auto& adapter = providers::adapter_for_provider(p);
    for (const auto& locator : adapter.target_locator_set()) evidence.push_back(usable(locator));
    evidence.push_back(usable(p == "playtech" || p == "pragmatic" ? "chipsPanel.chip500" : p + ".chip.5"));
  }
  return {{"frame_id", "frame:1"}, {"provider_hint", ""}, {"structural_fingerprint", ""}, {"evidence", evidence}};
}

TEST(DetectionResult, OkCarriesAMapAndFailuresNone) {
  EXPECT_THROW(TableDetectionResult(true, std::nullopt, "ok", {}), providers::ValueError);
  EXPECT_THROW(TableDetectionResult(true, std::nullopt, "table_not_found", {}), providers::ValueError);
  EXPECT_THROW(TableDetectionResult(false, std::nullopt, "ok", {}), providers::ValueError);
  EXPECT_THROW(TableDetectionResult::failure("ok"), providers::ValueError);
  EXPECT_THROW(TableDetectionResult::failure("frame_changed"), providers::ValueError)
      << "a revalidation code that is no detection code";
  try {
    TableDetectionResult::failure("elsewhere");
    ADD_FAILURE();
  } catch (const providers::ValueError& e) {
    EXPECT_STREQ(e.what(), "table_detection_result_invalid");
  }
  const auto none = TableDetectionResult::failure("table_not_found");
  EXPECT_FALSE(none.ok());
  EXPECT_FALSE(none.capability_map().has_value());
  EXPECT_TRUE(none.missing_capabilities().empty());
  const auto kept = TableDetectionResult::failure("capabilities_missing", {"dozen.2", "color.red"});
  EXPECT_EQ(kept.missing_capabilities(), (std::vector<std::string>{"dozen.2", "color.red"})) << "order kept";
}

TEST(DetectionResult, CapabilityNames) {
  EXPECT_TRUE(is_capability_name("a" + std::string(79, 'b')));
  for (const std::string bad : {"a" + std::string(80, 'b'), std::string("Color.red"), std::string("5.00"),
                                std::string("color red"), std::string(""), std::string("color.red\n")}) {
    EXPECT_FALSE(is_capability_name(bad)) << bad;
    EXPECT_THROW(TableDetectionResult::failure("capabilities_missing", {bad}), providers::ValueError) << bad;
  }
  EXPECT_TRUE(is_capability_name("street.4-9"));
  EXPECT_TRUE(is_capability_name("amount.180.00"));
}

TEST(DetectionParts, ProviderHintsOfAPage) {
  EXPECT_TRUE(detection_provider_hints(ordered_json::object()).empty());
  EXPECT_TRUE(detection_provider_hints({{"provider_hints", "playtech"}}).empty());
  EXPECT_TRUE(detection_provider_hints({{"provider_hints", {"nada", 0, nullptr}}}).empty());
  EXPECT_TRUE(detection_provider_hints(ordered_json("page")).empty());
  EXPECT_EQ(detection_provider_hints({{"provider_hints", {"playtech", "evolution", "Evolution "}}}),
            (std::vector<std::string>{"evolution", "playtech"}));
}

TEST(DetectionParts, ProbesWithAndWithoutAHint) {
  const auto both = probe_without_hint(complete_frame({"evolution", "skywind"}));
  // Every adapter is asked, in registry order; Ezugi shares Evolution's
  // locators, so it completes the frame too.
  const auto providers_of = [](const std::vector<providers::AdapterProbeResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r.provider());
    return out;
  };
  const std::vector<std::string> want = {"evolution", "skywind", "ezugi"};
  EXPECT_EQ(providers_of(both.first), want);
  EXPECT_EQ(providers_of(both.second), want);
  const auto nothing = probe_without_hint(complete_frame({}));
  EXPECT_TRUE(nothing.first.empty());
  EXPECT_TRUE(nothing.second.empty());
  EXPECT_EQ(probe_with_hint(complete_frame({"playtech"}), "playtech").reason_code(), "ok");
  EXPECT_THROW(probe_with_hint(complete_frame({}), "authentic"), providers::ValueError);
}

TEST(DetectionParts, MissingNamesAndTableIds) {
  EXPECT_EQ(ordered_missing({"chip.5.00", "dozen.2", "color.red", "dozen.2", "chip.25.00", "chip.125.00"}),
            (std::vector<std::string>{"color.red", "dozen.2", "chip.125.00", "chip.25.00", "chip.5.00"}));
  EXPECT_TRUE(ordered_missing({}).empty());
  const std::string id = detection_table_id("page:1", "frame:2");
  EXPECT_EQ(id.size(), 30u);
  EXPECT_EQ(id.rfind("table:", 0), 0u);
  // sha256("page:1|frame:2"), checked with python3's hashlib.
  EXPECT_EQ(id, "table:8c2054c2397fca722063aff0");
  EXPECT_NE(detection_table_id("frame:2", "page:1"), id);
  EXPECT_THROW(detection_table_id("p\xc3\xa1gina", "frame:1"), providers::ValueError);
}

}  // namespace
}  // namespace kvaro::table
