// The adapter registry, chip values, recognition and the evidence probe.
#include "reduvuze_ved/providers/provider_adapters.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

Json record(std::string_view locator, double x = 10, bool visible = true) {
  return {{"locator", locator},
          {"visible", visible},
          {"enabled", true},
          {"hit_test", true},
          {"box", {{"x", x}, {"y", 20}, {"width", 30}, {"height", 15}}}};
}

// One usable record per target of the adapter, spread over x.
Json full_evidence(const ProviderExecutionAdapter& adapter) {
  Json evidence = Json::array();
  double x = 0;
  for (const auto& [key, locator] : adapter.target_locators()) evidence.push_back(record(locator, x += 40));
  return evidence;
}

Json snapshot(Json evidence) { return {{"frame_id", "frame:1"}, {"evidence", std::move(evidence)}}; }

TEST(AdapterRegistry, LooksUpSharedInstances) {
  const auto& playtech = adapter_for_provider("  PLAYTECH ");
  EXPECT_NE(dynamic_cast<const PlaytechAdapter*>(&playtech), nullptr);
  EXPECT_EQ(&playtech, &adapter_for_provider("playtech"));
  EXPECT_NE(dynamic_cast<const GenericSemanticAdapter*>(&adapter_for_provider("Generic")), nullptr);
  EXPECT_EQ(adapter_for_provider("https://live.evo-games.example/frame").provider(), "evolution");
  for (const auto& bad : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                          std::optional<std::string_view>("authentic"), std::optional<std::string_view>("nothing")}) {
    try {
      adapter_for_provider(bad);
      ADD_FAILURE() << "no refusal";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "provider_adapter_unavailable");
    }
  }
  const auto first = adapters_for_detection();
  ASSERT_EQ(first.size(), 5u);
  const char* order[] = {"playtech", "evolution", "pragmatic", "skywind", "ezugi"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(first[i]->provider(), order[i]);
  EXPECT_EQ(adapters_for_detection(), first);
}

TEST(AdapterRegistry, CapabilityFlags) {
  EXPECT_TRUE(repeat_target_click_supported("playtech"));
  for (const char* p : {"evolution", "pragmatic", "skywind", "ezugi", "generic", "nothing", ""}) {
    EXPECT_FALSE(repeat_target_click_supported(p)) << p;
  }
  for (const char* p : {"playtech", "evolution", "generic", "nothing"}) EXPECT_FALSE(covered_target_click_supported(p));
  EXPECT_FALSE(repeat_target_click_supported(std::nullopt));
}

TEST(AdapterRegistry, ConstructionRefusesBrokenMaps) {
  auto refused = [](std::string_view provider, std::span<const TextRow> map) {
    try {
      ProviderExecutionAdapter adapter(provider, map);
      return false;
    } catch (const ValueError& e) {
      return std::string(e.what()) == "provider_adapter_invalid";
    }
  };
  SemanticTargetMap swapped = *provider_semantic_targets("playtech");
  std::swap(swapped[0], swapped[1]);
  const SemanticTargetMap& good = *provider_semantic_targets("playtech");
  std::vector<TextRow> longer(good.begin(), good.end());
  longer.push_back({"street.1-6", "x"});
  EXPECT_TRUE(refused("playtech", swapped));
  EXPECT_TRUE(refused("playtech", std::span(good).first(16)));
  EXPECT_TRUE(refused("playtech", longer));
  EXPECT_TRUE(refused("authentic", good));
  EXPECT_FALSE(refused("playtech", good));
}

TEST(AdapterChips, ValuesPerProvider) {
  struct Case {
    const char* provider;
    const char* locator;
    const char* value;  // nullptr: no chip
  };
  const Case cases[] = {
      {"playtech", "chipsPanel.chip500", "5.00"},
      {"playtech", "chipsPanel.chip0050", "0.50"},
      {"playtech", "chipsPanel.chip100000000", "1000000.00"},
      {"playtech", "chipsPanel.chip100000001", nullptr},
      {"playtech", "chipsPanel.chip0", nullptr},
      {"playtech", "chipsPanel.chip1000000000", nullptr},
      {"playtech", "chipsPanel.chip5.00", nullptr},
      {"pragmatic", "chipsPanel.chip250", "2.50"},
      {"playtech", "evolution.chip.5", nullptr},
      {"evolution", "evolution.chip.2.5", "2.50"},
      {"evolution", "evolution.chip.2.505", nullptr},
      {"evolution", "evolution.chip.5", "5.00"},
      {"evolution", "evolution.chip.0005.00", "5.00"},
      {"evolution", "evolution.chip.", nullptr},
      {"evolution", "evolution.chip.5.", nullptr},
      {"evolution", "evolution.chip.99999999999999999999999999999999", nullptr},
      {"evolution", "evolution.chip.1000000", "1000000.00"},
      {"evolution", "evolution.chip.1000000.01", nullptr},
      {"ezugi", "evolution.chip.5", "5.00"},
      {"skywind", "skywind.chip.25", "25.00"},
      {"skywind", "evolution.chip.25", nullptr},
      {"generic", "semantic.chip.0.5", "0.50"},
  };
  for (const Case& c : cases) {
    const auto value = adapter_for_provider(c.provider).chip_value(c.locator);
    if (c.value) {
      ASSERT_TRUE(value) << c.provider << " " << c.locator;
      EXPECT_EQ(value->to_string(), c.value);
    } else {
      EXPECT_FALSE(value) << c.provider << " " << c.locator << " " << value->to_string();
    }
  }
  EXPECT_EQ(chip_capability_name(Decimal::from_text("0.50")), "chip.0.50");
  EXPECT_TRUE(is_playtech_chip_locator("chipsPanel.chip0"));  // the pattern alone, whatever the value
  EXPECT_FALSE(is_playtech_chip_locator("chipsPanel.chip"));
  EXPECT_FALSE(is_playtech_chip_locator("chipsPanel.chip1234567890"));
  EXPECT_FALSE(is_playtech_chip_locator("chipsPanel.chip5 "));
}

TEST(AdapterRecognition, LocatorsAndSignals) {
  const auto& playtech = adapter_for_provider("playtech");
  const auto& evolution = adapter_for_provider("evolution");
  EXPECT_TRUE(playtech.recognizes_locator("betPlace.spots50x50-red"));
  EXPECT_TRUE(playtech.recognizes_locator("chipsPanel.chip500"));
  EXPECT_FALSE(evolution.recognizes_locator("betPlace.spots50x50-red"));
  for (const char* p : {"evolution", "ezugi"}) {
    EXPECT_TRUE(adapter_for_provider(p).recognizes_locator("evolution.bet.red"));
    EXPECT_TRUE(adapter_for_provider(p).recognizes_locator("evolution.chip.5"));
  }
  for (const Json& odd : {Json(5), Json(), Json::array({"betPlace.spots50x50-red"})}) {
    EXPECT_FALSE(playtech.recognizes_locator(odd));
  }
  EXPECT_TRUE(playtech.recognizes_signal("data-automationLocator", "betPlace.spots50x50-red"));
  EXPECT_FALSE(evolution.recognizes_signal("data-automationLocator", "betPlace.spots50x50-red"));
  EXPECT_FALSE(playtech.recognizes_signal("DATA-AUTOMATIONLOCATOR", "betPlace.spots50x50-red"));
  EXPECT_FALSE(playtech.recognizes_signal(5, "betPlace.spots50x50-red"));
  EXPECT_TRUE(evolution.recognizes_signal("data-semantic-locator", "evolution.chip.2.5"));
  EXPECT_TRUE(adapter_for_provider("pragmatic").recognizes_signal("data-semantic-locator", "pragmatic.bet.red"));
}

TEST(AdapterProbe, EmptyAndMalformedEvidence) {
  const auto& adapter = adapter_for_provider("playtech");
  for (const Json& snap : {snapshot(Json::array()), Json("frame"), Json{{"evidence", "x"}}, Json::object(),
                           snapshot(Json::array({1, "a", nullptr}))}) {
    const AdapterProbeResult r = adapter.probe(snap);
    EXPECT_EQ(r.reason_code(), "provider_unrecognized");
    EXPECT_FALSE(r.recognized());
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.targets().empty());
    EXPECT_TRUE(r.chips().empty());
    ASSERT_EQ(r.missing_capabilities().size(), 17u);
    for (std::size_t i = 0; i < 17; ++i) EXPECT_EQ(r.missing_capabilities()[i], REQUIRED_SEMANTIC_TARGETS[i]);
  }
}

TEST(AdapterProbe, OkOnEveryProvider) {
  for (const char* p : {"playtech", "evolution", "pragmatic", "skywind", "ezugi", "generic"}) {
    const auto& adapter = adapter_for_provider(p);
    const AdapterProbeResult r = adapter.probe(snapshot(full_evidence(adapter)));
    EXPECT_EQ(r.reason_code(), "ok") << p;
    EXPECT_TRUE(r.ok());
    ASSERT_EQ(r.targets().size(), 17u);
    EXPECT_EQ(r.targets()[3].first, "parity.odd");
    EXPECT_EQ(r.targets()[0].second.box(), TargetBox(40, 20, 30, 15));
    EXPECT_TRUE(r.chips().empty());
    EXPECT_TRUE(r.missing_capabilities().empty());
  }
}

// One change to a full Playtech frame, and the outcome it must give.
TEST(AdapterProbe, TargetEvidenceTable) {
  const auto& adapter = adapter_for_provider("playtech");
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* reason;
    bool red_missing;
  };
  auto red = [](Json& e) -> Json& { return e[0]; };
  const std::vector<Case> cases = {
      {"red twice", [](Json& e) { e.push_back(record("betPlace.spots50x50-red", 900)); }, "evidence_ambiguous", true},
      {"red plus an invisible twin", [](Json& e) { e.push_back(record("betPlace.spots50x50-red", 900, false)); }, "ok",
       false},
      {"red disabled", [&](Json& e) { red(e)["enabled"] = false; }, "capabilities_missing", true},
      {"red box width 0", [&](Json& e) { red(e)["box"]["width"] = 0; }, "capabilities_missing", true},
      {"red coordinate as text", [&](Json& e) { red(e)["box"]["x"] = "10"; }, "capabilities_missing", true},
      {"red coordinate missing", [&](Json& e) { red(e)["box"].erase("y"); }, "capabilities_missing", true},
      {"red visible is 1", [&](Json& e) { red(e)["visible"] = 1; }, "capabilities_missing", true},
      {"red visible is \"true\"", [&](Json& e) { red(e)["visible"] = "true"; }, "capabilities_missing", true},
      {"red not hit-testable", [&](Json& e) { red(e)["hit_test"] = false; }, "capabilities_missing", true},
      {"red box not a record",
       [&](Json& e) {
         red(e)["box"] = Json::array({1, 2, 3, 4});
       },
       "capabilities_missing", true},
  };
  for (const Case& c : cases) {
    Json evidence = full_evidence(adapter);
    c.change(evidence);
    const AdapterProbeResult r = adapter.probe(snapshot(evidence));
    EXPECT_EQ(r.reason_code(), c.reason) << c.name;
    const auto& missing = r.missing_capabilities();
    const bool red_missing = std::find(missing.begin(), missing.end(), "color.red") != missing.end();
    EXPECT_EQ(red_missing, c.red_missing) << c.name;
    EXPECT_EQ(r.targets().size(), c.red_missing ? 16u : 17u) << c.name;
    if (c.red_missing) {
      EXPECT_EQ(missing.size(), 1u) << c.name;
    }
  }
}

TEST(AdapterProbe, InvisibleOnlyIsRecognizedButMissing) {
  const auto& adapter = adapter_for_provider("evolution");
  Json evidence = full_evidence(adapter);
  for (Json& r : evidence) r["visible"] = false;
  const AdapterProbeResult r = adapter.probe(snapshot(evidence));
  EXPECT_TRUE(r.recognized());
  EXPECT_EQ(r.reason_code(), "capabilities_missing");
  EXPECT_EQ(r.missing_capabilities().size(), 17u);
}

TEST(AdapterProbe, ChipsGroupByValue) {
  const auto& evolution = adapter_for_provider("evolution");
  Json evidence = full_evidence(evolution);
  evidence.push_back(record("evolution.chip.25", 1));
  evidence.push_back(record("evolution.chip.0.5", 2));
  evidence.push_back(record("evolution.chip.5", 3));
  evidence.push_back(record("evolution.chip.10", 4, false));  // only invisible: no chip
  Json blocked = record("evolution.chip.100", 5);
  blocked["hit_test"] = false;  // its one visible record is unusable: neither chip nor missing
  evidence.push_back(blocked);
  evidence.push_back(record("evolution.chip.25", 6, false));  // an invisible twin is no ambiguity
  AdapterProbeResult r = evolution.probe(snapshot(evidence));
  EXPECT_EQ(r.reason_code(), "ok");
  std::vector<std::string> values;
  for (const auto& [value, target] : r.chips()) values.push_back(value.to_string());
  EXPECT_EQ(values, (std::vector<std::string>{"0.50", "5.00", "25.00"}));
  EXPECT_EQ(r.chips()[1].second.locator(), "evolution.chip.5");

  // "5" and "5.00" name one value: shown twice, it is ambiguous.
  evidence.push_back(record("evolution.chip.5.00", 7));
  evidence.push_back(record("evolution.chip.0.50", 8));
  r = evolution.probe(snapshot(evidence));
  EXPECT_EQ(r.reason_code(), "evidence_ambiguous");
  EXPECT_EQ(r.missing_capabilities(), (std::vector<std::string>{"chip.0.50", "chip.5.00"}));
  EXPECT_EQ(r.chips().size(), 1u);
}

// Missing semantic keys come first, in target order, then the ambiguous chips
// in the order their values first appear.
TEST(AdapterProbe, MissingCapabilitiesOrder) {
  const auto& adapter = adapter_for_provider("playtech");
  Json evidence = Json::array();
  evidence.push_back(record("chipsPanel.chip500", 1));
  evidence.push_back(record("chipsPanel.chip50", 2));
  for (Json& r : full_evidence(adapter)) {
    if (r["locator"] == "betPlace.column-2" || r["locator"] == "betPlace.spots50x50-even") continue;
    evidence.push_back(r);
  }
  evidence.push_back(record("chipsPanel.chip050", 3));
  evidence.push_back(record("chipsPanel.chip00500", 4));
  const AdapterProbeResult r = adapter.probe(snapshot(evidence));
  EXPECT_EQ(r.reason_code(), "evidence_ambiguous");
  EXPECT_EQ(r.missing_capabilities(), (std::vector<std::string>{"parity.even", "column.2", "chip.5.00", "chip.0.50"}));
  EXPECT_EQ(r.targets().size(), 15u);
  EXPECT_TRUE(r.chips().empty());
}

TEST(AdapterProbe, OtherProvidersChipsAreNotRecognized) {
  const AdapterProbeResult r =
      adapter_for_provider("playtech").probe(snapshot(Json::array({record("evolution.chip.5")})));
  EXPECT_EQ(r.reason_code(), "provider_unrecognized");
  const AdapterProbeResult chips_only =
      adapter_for_provider("playtech").probe(snapshot(Json::array({record("chipsPanel.chip500")})));
  EXPECT_TRUE(chips_only.recognized());
  EXPECT_EQ(chips_only.reason_code(), "capabilities_missing");
  EXPECT_EQ(chips_only.chips().size(), 1u);
}

// The bet executor rebuilds evidence from a map and must get the same targets back.
TEST(AdapterProbe, EvidenceBuiltFromAResultGivesItBack) {
  const auto& adapter = adapter_for_provider("skywind");
  Json evidence = full_evidence(adapter);
  evidence.push_back(record("skywind.chip.5", 1));
  const AdapterProbeResult first = adapter.probe(snapshot(evidence));
  Json rebuilt = Json::array();
  auto add = [&](const SemanticTarget& t) {
    rebuilt.push_back(
        {{"locator", t.locator()},
         {"visible", true},
         {"enabled", true},
         {"hit_test", true},
         {"box", {{"x", t.box().x()}, {"y", t.box().y()}, {"width", t.box().width()}, {"height", t.box().height()}}}});
  };
  for (const auto& [key, t] : first.targets()) add(t);
  for (const auto& [value, t] : first.chips()) add(t);
  EXPECT_EQ(adapter.probe(snapshot(rebuilt)), first);
}

TEST(AdapterProbeResultRules, RefusesInconsistentRecords) {
  auto make = [](std::string provider, bool ok, std::string code, std::vector<int> levels) {
    return AdapterProbeResult(std::move(provider), false, ok, std::move(code), {}, {}, {}, {}, std::move(levels));
  };
  auto refused = [&](std::string provider, bool ok, std::string code, std::vector<int> levels) {
    try {
      make(std::move(provider), ok, std::move(code), std::move(levels));
      return false;
    } catch (const ValueError& e) {
      return std::string(e.what()) == "adapter_result_invalid";
    }
  };
  EXPECT_TRUE(refused("playtech", false, "ok", {}));
  EXPECT_TRUE(refused("playtech", true, "capabilities_missing", {}));
  EXPECT_TRUE(refused("playtech", false, "unknown", {}));
  EXPECT_TRUE(refused("", false, "capabilities_missing", {}));
  EXPECT_TRUE(refused("playtech", false, "capabilities_missing", {1}));
  EXPECT_TRUE(refused("playtech", false, "capabilities_missing", {0, 2}));
  EXPECT_TRUE(refused("playtech", false, "capabilities_missing", {0, 1, 2, 3}));
  EXPECT_FALSE(refused("playtech", false, "capabilities_missing", {0, 1}));
  EXPECT_FALSE(refused("playtech", true, "ok", {0, 1, 2}));
  EXPECT_FALSE(refused("playtech", true, "ok", {}));  // recognized false with "ok" is accepted
}

}  // namespace
}  // namespace kvaro::providers
