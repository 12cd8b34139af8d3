// The readiness gate on capability maps, and detection's walk and decision
// over crafted probe snapshots with a fake browser, where the walk is the
// subject: hints, conflicts, the ranks of the refusals, the revalidation
// codes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../plan/plan_test_support.hpp"
#include "reduvuze_ved/table/table_detection.hpp"
#include "reduvuze_ved/table/table_readiness.hpp"

namespace kvaro::table {
namespace {

using nlohmann::ordered_json;
using plan::testing::all_target_keys;
using plan::testing::table_map;

std::vector<std::string> without(std::vector<std::string> keys, const std::string& key) {
  std::erase(keys, key);
  return keys;
}

TEST(TableReadiness, AmountsFirstThenEveryRecommendation) {
  const TableReadiness failure{false, {"strategy.readiness"}, {}};
  EXPECT_EQ(evaluate_table_readiness(nullptr), failure);
  auto only = [](std::vector<std::string> chips, std::vector<std::string> keys = all_target_keys()) {
    const auto map = table_map(chips, keys);
    return evaluate_table_readiness(&map);
  };
  EXPECT_EQ(only({"20"}), (TableReadiness{false, {"amount.5.00", "amount.30.00"}, {}}));
  EXPECT_EQ(only({"500"}), (TableReadiness{false, {"amount.5.00", "amount.30.00", "amount.180.00"}, {}}));
  EXPECT_TRUE(only({"2.5", "20"}).ok) << "5.00, 30.00 and 180.00 all compose";
  EXPECT_EQ(only({"5"}, without(all_target_keys(), "street.22-27")), failure) << "no amount key for a target";
  EXPECT_EQ(only({"5"}, without(all_target_keys(), "column.2")), failure);

  const auto map = table_map(plan::testing::usual_chips());
  const auto ready = evaluate_table_readiness(&map);
  ASSERT_TRUE(ready.ok);
  EXPECT_TRUE(ready.missing_capabilities.empty());
  ASSERT_EQ(ready.plan_hashes.size(), 21u);
  EXPECT_EQ(std::set<std::string>(ready.plan_hashes.begin(), ready.plan_hashes.end()).size(), 21u);
  EXPECT_EQ(evaluate_table_readiness(&map), ready) << "deterministic";
  const auto later = table_map(plan::testing::usual_chips(), all_target_keys(), 2);
  const auto other = evaluate_table_readiness(&later);
  EXPECT_TRUE(other.ok);
  EXPECT_NE(other.plan_hashes, ready.plan_hashes) << "another map hash, other plans";
}

TEST(TableReadiness, TheTwentyOneRecommendations) {
  const auto recommendations = readiness_recommendations();
  ASSERT_EQ(recommendations.size(), 21u);
  std::vector<std::string> ids;
  for (const auto& r : recommendations) ids.push_back(*r.find("signal_id")->as<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"readiness:divu:red",    "readiness:divu:black",  "readiness:rirudi:low",
                                           "readiness:rirudi:high", "readiness:reraza:even", "readiness:reraza:odd",
                                           "readiness:ardelo:1",    "readiness:ardelo:2",    "readiness:ardelo:3",
                                           "readiness:ardelo:1-2",  "readiness:ardelo:1-3",  "readiness:ardelo:2-3",
                                           "readiness:rerive:1",    "readiness:rerive:2",    "readiness:rerive:3",
                                           "readiness:rerive:1-2",  "readiness:rerive:1-3",  "readiness:rerive:2-3",
                                           "readiness:original:0",  "readiness:original:1",  "readiness:original:2"}));
  EXPECT_EQ(recommendations[9].find("bet_size")->as<Decimal>()->to_string(), "10.00");
  EXPECT_EQ(recommendations[20].find("per_line")->as<Decimal>()->to_string(), "180.00");
  EXPECT_EQ(recommendations[20].find("bet_size")->as<Decimal>()->to_string(), "900.00");
  EXPECT_EQ(recommendations[0].find("level"), nullptr) << "only Original carries a level";
  EXPECT_EQ(*recommendations[18].find("level")->as<std::int64_t>(), 0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *recommendations[6].as<plan::PlanValue::Map>()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"strategy", "dozens", "bet_per_dozen", "bet_size", "signal_id"}));
}

// ---- detection over crafted snapshots ----

ordered_json usable_record(const std::string& locator) {
  return {{"locator", locator},
          {"box", {{"x", 10.0}, {"y", 10.0}, {"width", 20.0}, {"height", 20.0}}},
          {"visible", true},
          {"enabled", true},
          {"hit_test", true}};
}

// A frame with every target of `provider` but `skip`, and the given chips.
ordered_json table_frame(const std::string& id, const std::string& provider, const std::string& hint,
                         std::vector<std::string> chips = {"5"}, const std::string& skip = "") {
  ordered_json evidence = ordered_json::array();
  for (const auto& row : providers::PROVIDER_SEMANTIC_TARGET_LOCATORS) {
    if (row.provider != provider) continue;
    for (const auto& target : row.targets) {
      if (target.key != skip) evidence.push_back(usable_record(std::string(target.value)));
    }
  }
  for (const auto& chip : chips) {
    evidence.push_back(usable_record(provider == "playtech" || provider == "pragmatic"
                                         ? "chipsPanel.chip" + std::to_string(std::stoi(chip) * 100)
                                         : provider + ".chip." + chip));
  }
  return {{"frame_id", id},
          {"provider_hint", hint},
          {"structural_fingerprint", std::string(64, 'b')},
          {"evidence", evidence}};
}

ordered_json page_of(const std::string& id, std::vector<std::string> hints, std::vector<ordered_json> frames) {
  return {{"page_id", id},
          {"provider_hints", hints},
          {"viewport", {{"width", 1280}, {"height", 720}, {"device_scale_factor", 1.0}}},
          {"frames", frames}};
}

ordered_json snapshot_of(std::vector<ordered_json> pages) { return {{"observed_monotonic_ns", 7}, {"pages", pages}}; }

struct FakePages final : DetectionPages {
  std::function<ordered_json()> snap;
  std::function<std::size_t(std::size_t)> boxes = [](std::size_t n) { return n; };
  std::function<TableIdentityRevalidation()> reval = [] { return TableIdentityRevalidation(true, "ok", 9); };
  std::vector<std::string> marked;
  std::string marked_page;
  int calls = 0;
  ordered_json snapshot() override {
    ++calls;
    return snap();
  }
  std::size_t highlight(const std::string& page_id, const std::vector<std::string>& locators) override {
    ++calls;
    marked_page = page_id;
    marked = locators;
    return boxes(locators.size());
  }
  TableIdentityRevalidation revalidate(const providers::SemanticCapabilityMap&) override {
    ++calls;
    return reval();
  }
  // What the tab strip answers; none: the fake has none to ask (DetectionPages' own).
  std::function<std::map<std::string, TabView>(const std::vector<std::string>&)> tab_strip;
  std::vector<std::string> asked;
  std::map<std::string, TabView> tabs(const std::vector<std::string>& page_ids) override {
    asked = page_ids;
    return tab_strip ? tab_strip(page_ids) : DetectionPages::tabs(page_ids);
  }
  // What the detected table's frame shows; none: the fake knows nothing of it.
  std::function<ShownTable()> shown;
  ShownTable shown_table(const providers::SemanticCapabilityMap& map) override {
    return shown ? shown() : DetectionPages::shown_table(map);
  }
};

TableDetectionResult detect_on(const ordered_json& snapshot) {
  FakePages pages;
  pages.snap = [&] { return snapshot; };
  return detect_table(pages);
}

TEST(TableDetection, OneCompleteTableBecomesItsMap) {
  FakePages pages;
  // An incomplete frame beside the complete one is disregarded.
  pages.snap = [] {
    return snapshot_of({page_of("page:1", {"evolution"},
                                {table_frame("frame:1", "evolution", "", {"5"}, "color.red"),
                                 table_frame("frame:2", "evolution", "evolution")})});
  };
  const auto result = detect_table(pages);
  ASSERT_TRUE(result.ok()) << result.reason_code();
  EXPECT_EQ(pages.calls, 3) << "snapshot, markers, revalidation";
  const auto& map = *result.capability_map();
  EXPECT_EQ(map.identity().frame_id(), "frame:2");
  EXPECT_EQ(map.table_id(), detection_table_id("page:1", "frame:2"));
  EXPECT_EQ(map.observed_monotonic_ns(), 7);
  ASSERT_EQ(pages.marked.size(), 18u) << "17 targets, then the chip";
  EXPECT_EQ(pages.marked.back(), "evolution.chip.5");
  EXPECT_EQ(pages.marked_page, "page:1") << "marked on the table's own page";
}

TEST(TableDetection, WalkRefusalsAndTheirRanks) {
  const auto evo = [](const std::string& id, const std::string& hint = "evolution") {
    return table_frame(id, "evolution", hint);
  };
  ordered_json no_evidence = evo("frame:9");
  no_evidence.erase("evidence");
  ordered_json bad_page = page_of("page:2", {}, {});
  bad_page["frames"] = "none";
  ordered_json bool_time = snapshot_of({});
  bool_time["observed_monotonic_ns"] = true;
  ordered_json float_time = snapshot_of({});
  float_time["observed_monotonic_ns"] = 7.0;
  ordered_json negative_time = snapshot_of({page_of("page:1", {"evolution"}, {evo("frame:1")})});
  negative_time["observed_monotonic_ns"] = -1;
  ordered_json no_scale = snapshot_of({page_of("page:1", {"evolution"}, {evo("frame:1")})});
  no_scale["pages"][0]["viewport"].erase("device_scale_factor");

  struct Case {
    const char* name;
    ordered_json snapshot;
    std::string code;
    std::vector<std::string> missing;
  };
  const std::vector<Case> cases = {
      {"no pages", snapshot_of({}), "table_not_found", {}},
      {"pages without frames", snapshot_of({page_of("page:1", {}, {})}), "table_not_found", {}},
      {"no pages key", {{"observed_monotonic_ns", 1}}, "snapshot_invalid", {}},
      {"time as boolean", bool_time, "snapshot_invalid", {}},
      {"time as float", float_time, "snapshot_invalid", {}},
      {"malformed second page",
       snapshot_of({page_of("page:1", {"evolution"}, {evo("frame:1")}), bad_page}),
       "snapshot_invalid",
       {}},
      {"frame without evidence", snapshot_of({page_of("page:1", {}, {no_evidence})}), "snapshot_invalid", {}},
      {"two complete frames",
       snapshot_of({page_of("page:1", {"evolution"}, {evo("frame:1"), evo("frame:2")})}),
       "table_ambiguous",
       {}},
      {"frame hint against page hints",
       snapshot_of({page_of("page:1", {"playtech"}, {evo("frame:1")})}),
       "provider_conflict",
       {}},
      {"conflict beats ambiguity",
       snapshot_of({page_of("page:1", {"evolution"}, {evo("frame:1"), evo("frame:2")}),
                    page_of("page:2", {"playtech"}, {evo("frame:3")})}),
       "provider_conflict",
       {}},
      {"hinted playtech, an evolution table",
       snapshot_of({page_of("page:1", {}, {evo("frame:1", "playtech")})}),
       "provider_conflict",
       {}},
      {"unhinted, complete for evolution and skywind",
       snapshot_of({page_of("page:1", {}, {[&] {
                              ordered_json f = evo("frame:1", "");
                              const ordered_json skywind = table_frame("x", "skywind", "");
                              for (const auto& e : skywind["evidence"]) f["evidence"].push_back(e);
                              return f;
                            }()})}),
       "provider_conflict",
       {}},
      {"a provider without a table adapter",
       snapshot_of({page_of("page:1", {}, {evo("frame:1", "authentic")})}),
       "provider_unrecognized",
       {}},
      {"an empty hinted frame nothing recognises",
       snapshot_of({page_of("page:1", {"playtech"}, {[] {
                              ordered_json f = table_frame("frame:1", "evolution", "evolution");
                              f["evidence"] = ordered_json::array();
                              return f;
                            }()})}),
       "provider_unrecognized",
       {}},
      {"a target missing",
       snapshot_of({page_of("page:1", {"evolution"},
                            {table_frame("frame:1", "evolution", "evolution", {"5"}, "column.2"),
                             table_frame("frame:2", "evolution", "evolution", {"5"}, "column.2")})}),
       "capabilities_missing",
       {"column.2"}},
      {"negative time", negative_time, "capability_invalid", {}},
      {"viewport without scale", no_scale, "capability_invalid", {}},
      {"only a 20.00 chip",
       snapshot_of({page_of("page:1", {"evolution"}, {table_frame("frame:1", "evolution", "evolution", {"20"})})}),
       "chip_composition_missing",
       {"amount.5.00", "amount.30.00"}},
  };
  for (const auto& c : cases) {
    const auto result = detect_on(c.snapshot);
    EXPECT_EQ(result.reason_code(), c.code) << c.name;
    EXPECT_EQ(result.missing_capabilities(), c.missing) << c.name;
    EXPECT_FALSE(result.capability_map().has_value()) << c.name;
  }
  FakePages failing;
  failing.snap = []() -> ordered_json { throw std::runtime_error("chromium_lifecycle_stopped"); };
  EXPECT_EQ(detect_table(failing).reason_code(), "snapshot_invalid");
}

TEST(TableDetection, MarkersAndRevalidationDecideLast) {
  const auto one = snapshot_of({page_of("page:1", {"evolution"}, {table_frame("frame:1", "evolution", "")})});
  struct Case {
    const char* name;
    std::function<std::size_t(std::size_t)> boxes;
    std::function<TableIdentityRevalidation()> reval;
    std::string code;
  };
  const auto answer = [](const char* code) { return [code] { return TableIdentityRevalidation(false, code, 3); }; };
  const auto all = [](std::size_t n) { return n; };
  const std::vector<Case> cases = {
      {"one box short", [](std::size_t n) { return n - 1; }, answer("ok_never"), "highlight_failed"},
      {"markers failed", [](std::size_t) -> std::size_t { throw std::runtime_error("Timeout"); }, answer("x"),
       "highlight_failed"},
      {"frame changed", all, answer("frame_changed"), "revalidation_failed"},
      {"viewport changed", all, answer("viewport_changed"), "viewport_changed"},
      {"page missing", all, answer("page_missing"), "page_missing"},
      {"revalidation failed", all, []() -> TableIdentityRevalidation { throw std::runtime_error("Timeout"); },
       "revalidation_failed"},
  };
  for (const auto& c : cases) {
    FakePages pages;
    pages.snap = [&] { return one; };
    pages.boxes = c.boxes;
    pages.reval = c.reval;
    EXPECT_EQ(detect_table(pages).reason_code(), c.code) << c.name;
  }
}

// Two casino tabs, each with a table (Evolution in page:1, Playtech in page:2), and
// what the tab strip says of them: only the table in the tab in front is taken, and
// when the front cannot be told or every table is behind, none is, both named.
TEST(TableDetection, OnlyTheTableInTheTabInFrontIsTaken) {
  const auto evolution = [] { return page_of("page:1", {"evolution"}, {table_frame("frame:1", "evolution", "")}); };
  const auto playtech = [] { return page_of("page:2", {"playtech"}, {table_frame("frame:2", "playtech", "")}); };
  const auto lobby = page_of("page:3", {}, {});
  const TabView behind_1{false, "Roleta Evolution", "cassino.test/mesa/evolution"};
  const TabView behind_2{false, "Roleta Playtech", "cassino.test/mesa/playtech"};
  const auto front = [](TabView tab) {
    tab.in_front = true;
    return tab;
  };
  const auto unknown = [](TabView tab) {
    tab.in_front.reset();
    return tab;
  };
  const std::string one = "«Roleta Evolution» (cassino.test/mesa/evolution)";
  const std::string two = "«Roleta Playtech» (cassino.test/mesa/playtech)";
  // The table taken, named by its provider and its tab (the fake frame shows nothing more).
  const std::string one_taken = "Evolution na aba " + one;
  const std::string two_taken = "Playtech na aba " + two;
  const ordered_json loading_front =
      page_of("page:2", {"playtech"}, {table_frame("frame:2", "playtech", "", {"5"}, "column.2")});
  struct Case {
    const char* name;
    ordered_json snapshot;
    std::map<std::string, TabView> tabs;
    std::string code;
    std::string frame;  // of the map taken
    std::vector<std::string> tables;
  };
  const std::vector<Case> cases = {
      {"the second tab in front",
       snapshot_of({evolution(), playtech()}),
       {{"page:1", behind_1}, {"page:2", front(behind_2)}},
       "ok",
       "frame:2",
       {two_taken}},
      {"the first tab brought to the front",
       snapshot_of({evolution(), playtech()}),
       {{"page:1", front(behind_1)}, {"page:2", behind_2}},
       "ok",
       "frame:1",
       {one_taken}},
      {"the front cannot be told",
       snapshot_of({evolution(), playtech()}),
       {{"page:1", unknown(behind_1)}, {"page:2", unknown(behind_2)}},
       "table_ambiguous",
       "",
       {one, two}},
      {"one tab's answer missing",
       snapshot_of({evolution(), playtech()}),
       {{"page:1", behind_1}, {"page:2", unknown(behind_2)}},
       "table_ambiguous",
       "",
       {one, two}},
      {"both behind another tab",
       snapshot_of({evolution(), playtech(), lobby}),
       {{"page:1", behind_1}, {"page:2", behind_2}},
       "table_not_in_front",
       "",
       {one, two}},
      {"the only table behind the lobby",
       snapshot_of({evolution(), lobby}),
       {{"page:1", behind_1}},
       "table_not_in_front",
       "",
       {one}},
      {"the table in front still incomplete",
       snapshot_of({evolution(), loading_front}),
       {{"page:1", behind_1}, {"page:2", front(behind_2)}},
       "capabilities_missing",
       "",
       {}},
      {"the only table, its tab not told",
       snapshot_of({evolution(), lobby}),
       {{"page:1", unknown(behind_1)}},
       "ok",
       "frame:1",
       {one_taken}},
      {"no tab strip to ask, two tables", snapshot_of({evolution(), playtech()}), {}, "table_ambiguous", "", {}},
  };
  for (const auto& c : cases) {
    FakePages pages;
    pages.snap = [&] { return c.snapshot; };
    pages.tab_strip = [&](const std::vector<std::string>&) { return c.tabs; };
    const auto result = detect_table(pages);
    EXPECT_EQ(result.reason_code(), c.code) << c.name;
    EXPECT_EQ(result.tables(), c.tables) << c.name;
    EXPECT_EQ(result.capability_map() ? result.capability_map()->identity().frame_id() : "", c.frame) << c.name;
    if (result.ok()) EXPECT_EQ(pages.marked_page, result.capability_map()->identity().page_id()) << c.name;
    // Only the tabs that show a table are asked about.
    for (const std::string& id : pages.asked) EXPECT_NE(id, "page:3") << c.name;
  }
  FakePages failing;
  failing.snap = [&] { return snapshot_of({evolution(), playtech()}); };
  failing.tab_strip = [](const std::vector<std::string>&) -> std::map<std::string, TabView> {
    throw std::runtime_error("Timeout executando comando no Chromium");
  };
  EXPECT_EQ(detect_table(failing).reason_code(), "table_ambiguous") << "no answer is no front";
}

// Four tables of one casino in turn, each in the one tab the user has in front, their
// pages of one title and one address but for the query: each detected table is named by
// what its frame shows (its own name, when it shows one) and by its provider and the
// first digits of its identity, so no two read alike; the query is never shown, and a
// frame that cannot be asked leaves the rest of the name.
TEST(TableDetection, TablesOfOneCasinoSharingATitleAreNamedApart) {
  const TabView tab{true, "Cassino", "cassino.test/mesa"};
  const std::string in_tab = " na aba «Cassino» (cassino.test/mesa)";
  const ordered_json snapshot =
      snapshot_of({page_of("page:1", {"playtech"}, {table_frame("frame:1", "playtech", "")})});
  const std::string id_a = std::string(64, 'a'), id_b = "b1c2d3" + std::string(58, '0');
  struct Case {
    const char* name;
    ShownTable shown;
    bool unanswered;  // the frame does not answer
    std::string named;
  };
  const std::vector<Case> cases = {
      {"its own name", {"Roleta Brasileira", id_a}, false, "«Roleta Brasileira» (Playtech nº aaaaaa)" + in_tab},
      {"another name, another identity",
       {"Speed Roulette", id_b},
       false,
       "«Speed Roulette» (Playtech nº b1c2d3)" + in_tab},
      {"no name of its own", {"", id_b}, false, "Playtech nº b1c2d3" + in_tab},
      {"its tab's title, as a table page of its own",
       {"Cassino", std::string(64, 'c')},
       false,
       "Playtech nº cccccc" + in_tab},
      {"a name on lines, with controls",
       {"  Roleta\n\x01 VIP ", std::nullopt},
       false,
       "«Roleta VIP» (Playtech)" + in_tab},
      {"a name that closes its quotes to pass for another table",
       {"VIP» (Evolution nº abcdef) na aba «Banco", std::nullopt},
       false,
       "«VIP (Evolution nº abcdef) na aba Banco» (Playtech)" + in_tab},
      {"a name reordered by bidi overrides, with a zero-width space",
       {"\u202eRoleta\u200b \u2067Turbo\u2069\u200f", std::nullopt},
       false,
       "«Roleta Turbo» (Playtech)" + in_tab},
      {"a frame that does not answer", {}, true, "Playtech" + in_tab},
  };
  std::set<std::string> names;
  for (const auto& c : cases) {
    FakePages pages;
    pages.snap = [&] { return snapshot; };
    pages.tab_strip = [&](const std::vector<std::string>&) { return std::map<std::string, TabView>{{"page:1", tab}}; };
    pages.shown = [&]() -> ShownTable {
      if (c.unanswered) throw std::runtime_error("Timeout executando comando no Chromium");
      return c.shown;
    };
    const auto result = detect_table(pages);
    ASSERT_EQ(result.reason_code(), "ok") << c.name;
    EXPECT_EQ(result.tables(), std::vector<std::string>{c.named}) << c.name;
    names.insert(c.named);
  }
  EXPECT_EQ(names.size(), cases.size());
}

TEST(TableDetection, ATableIsNamedByItsTabWithoutTheAddressesSecrets) {
  struct Case {
    TabView tab;
    std::string name;
  };
  const std::vector<Case> cases = {
      {{true, "Roleta Brasileira", "https://ana:senha@cassino.test:8443/mesa/7?token=segredo#x"},
       "«Roleta Brasileira» (cassino.test:8443/mesa/7)"},
      {{true, "", "https://cassino.test/mesa/?sessao=1"}, "cassino.test/mesa"},
      {{true, "  Roleta\n\tao   vivo\x01 ", ""}, "«Roleta ao vivo»"},
      {{true, std::string(70, 'a'), "cassino.test"}, "«" + std::string(59, 'a') + "…» (cassino.test)"},
      {{true, "Cassino» (Evolution) na aba «Banco", "cassino.test"},
       "«Cassino (Evolution) na aba Banco» (cassino.test)"},
      {{true, "", ""}, ""},
  };
  for (const auto& c : cases) {
    TabView tab = c.tab;
    tab.address = page_address(tab.address);
    EXPECT_EQ(tab_name(tab), c.name) << c.tab.title << " " << c.tab.address;
  }
}

}  // namespace
}  // namespace kvaro::table
