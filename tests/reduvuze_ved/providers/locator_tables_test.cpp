// The locator tables' invariants and the page map loader.
#include "reduvuze_ved/providers/locator_tables.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/runtime/paths.hpp"
#include "util/files.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro::providers {
namespace {

namespace fs = std::filesystem;

TEST(LocatorTables, EverySemanticMapHasTheSeventeenKeysInOrder) {
  ASSERT_EQ(PROVIDER_SEMANTIC_TARGET_LOCATORS.size(), 6u);
  const std::string_view providers[] = {"playtech", "evolution", "pragmatic", "skywind", "ezugi", "generic"};
  for (std::size_t p = 0; p < 6; ++p) {
    const auto& row = PROVIDER_SEMANTIC_TARGET_LOCATORS[p];
    EXPECT_EQ(row.provider, providers[p]);
    std::set<std::string_view> distinct;
    for (std::size_t k = 0; k < 17; ++k) {
      EXPECT_EQ(row.targets[k].key, REQUIRED_SEMANTIC_TARGETS[k]) << row.provider;
      EXPECT_FALSE(row.targets[k].value.empty());
      distinct.insert(row.targets[k].value);
    }
    EXPECT_EQ(distinct.size(), 17u) << row.provider << ": two targets share a locator";
  }
  EXPECT_EQ(*provider_semantic_targets("ezugi"), *provider_semantic_targets("evolution"));
  EXPECT_EQ(lookup(*provider_semantic_targets("generic"), "street.22-27"), "semantic.street.22-27");
  EXPECT_EQ(provider_semantic_targets("authentic"), nullptr);
}

TEST(LocatorTables, RowsOfEachProvider) {
  struct Case {
    std::string_view provider, key, locator;
  };
  const Case cases[] = {
      {"playtech", "color.red", "betPlace.spots50x50-red"},
      {"playtech", "range.low", "betPlace.spots50x50-1to18"},
      {"playtech", "dozen.2", "betPlace.dozen-2nd12"},
      {"playtech", "street.4-9", "betPlace.line-4-5-6-7-8-9"},
      {"evolution", "parity.odd", "evolution.bet.odd"},
      {"evolution", "column.3", "evolution.bet.column3"},
      {"pragmatic", "dozen.1", "pragmatic.bet.dozen_1"},
      {"pragmatic", "street.28-33", "pragmatic.bet.double_street_28_33"},
      {"skywind", "street.10-15", "skywind.bet.10_11_12_13_14_15"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup(*provider_semantic_targets(c.provider), c.key), c.locator) << c.provider << " " << c.key;
  }
}

TEST(LocatorTables, DozensAndColumnsAreKeyedByNumbers) {
  EXPECT_EQ(PLAYTECH_STRATEGY_TARGETS.find("ardelo", 2), "betPlace.dozen-2nd12");
  EXPECT_EQ(PLAYTECH_STRATEGY_TARGETS.find("ardelo", BetKey{std::string_view("2")}), std::nullopt);
  EXPECT_EQ(EVOLUTION_TARGETS.find("rerive", 3), "evolution.bet.column3");
  EXPECT_EQ(SKYWIND_TARGETS.find("divu", BetKey{std::string_view("black")}), "skywind.bet.black");
  EXPECT_EQ(PRAGMATIC_DRY_TARGETS.find("divu", 1), std::nullopt);
}

TEST(LocatorTables, DoubleStreetsAndChips) {
  EXPECT_EQ(PLAYTECH_DOUBLE_STREET_LOCATORS.size(), 5u);
  EXPECT_EQ(lookup(PLAYTECH_DOUBLE_STREET_LOCATORS, "1-6"), std::nullopt);
  EXPECT_EQ(EVOLUTION_DOUBLE_STREET_LOCATORS.size(), 11u);
  EXPECT_EQ(PRAGMATIC_DRY_DOUBLE_STREET_LOCATORS.size(), 11u);
  EXPECT_EQ(SKYWIND_DOUBLE_STREET_LOCATORS.size(), 11u);
  EXPECT_EQ(lookup(PROVIDER_REQUIRED_CHIP_LOCATORS, "pragmatic"), "chipsPanel.chip500");
  EXPECT_EQ(lookup(PROVIDER_REQUIRED_CHIP_LOCATORS, "ezugi"), "evolution.chip.5");
  EXPECT_EQ(lookup(PROVIDER_REQUIRED_CHIP_LOCATORS, "skywind"), "skywind.chip.5");
  EXPECT_EQ(lookup(PROVIDER_REQUIRED_CHIP_LOCATORS, "generic"), "semantic.chip.5");
  // The required-locator tables share their labels row by row.
  for (std::size_t i = 0; i < REQUIRED_TABLE_LOCATORS.size(); ++i) {
    EXPECT_EQ(REQUIRED_TABLE_LOCATORS[i].key, EVOLUTION_REQUIRED_TABLE_LOCATORS[i].key);
  }
}

TEST(LocatorTables, EvolutionBetSpotIds) {
  ASSERT_EQ(EVOLUTION_BET_SPOT_IDS.size(), 23u);
  EXPECT_EQ(lookup(EVOLUTION_BET_SPOT_IDS, "low"), "from1to18");
  EXPECT_EQ(lookup(EVOLUTION_BET_SPOT_IDS, "column3"), "top2to1");
  EXPECT_EQ(lookup(EVOLUTION_BET_SPOT_IDS, "13_14_15_16_17_18"), "13_14_15_16_17_18");
  EXPECT_EQ(EVOLUTION_BET_SPOT_IDS[12].key, "1_2_3_4_5_6");
  EXPECT_EQ(EVOLUTION_BET_SPOT_IDS[22].key, "31_32_33_34_35_36");
  std::set<std::string_view> ids;
  for (const TextRow& row : EVOLUTION_BET_SPOT_IDS) ids.insert(row.value);
  EXPECT_EQ(ids.size(), 23u);
}

TEST(LocatorTables, PragmaticDryConstants) {
  EXPECT_EQ(PRAGMATIC_DRY_MIN_VIEWPORT_HEIGHT, 900);
  EXPECT_EQ(PRAGMATIC_DRY_REQUIRED_LOCATORS.size(), 9u);
  EXPECT_TRUE(std::is_sorted(PRAGMATIC_DRY_REQUIRED_LOCATORS.begin(), PRAGMATIC_DRY_REQUIRED_LOCATORS.end()));
  for (std::string_view locator : PRAGMATIC_DRY_REQUIRED_LOCATORS) {
    EXPECT_EQ(locator.find("column"), std::string_view::npos);
    EXPECT_EQ(locator.find("double_street"), std::string_view::npos);
  }
}

TEST(LocatorTables, LocatorTargetEquality) {
  const LocatorTarget a{"x", 1.0, 2.0, 3.0, 4.0};
  EXPECT_EQ(a.center(), std::make_pair(1.0, 2.0));
  EXPECT_EQ(a, (LocatorTarget{"x", 1.0, 2.0, 3.0, 4.0}));
  EXPECT_NE(a, (LocatorTarget{"x", 1.0, 2.0, 3.0, 4.5}));
  EXPECT_EQ(LocatorTarget{"y"}.width, 0.0);
}

class PageMapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kvaro_dom_map_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(std::string_view bytes) {
    const fs::path p = dir_ / "playtech_dom_map.json";
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path dir_;
};

TEST_F(PageMapFile, ReadsAfreshAndKeepsOrder) {
  const fs::path p =
      write(R"({"source": "dumps/a.json", "strategy_map": {"red_position": "betPlace.spots50x50-red"}})");
  const auto first = load_playtech_dom_map(p);
  EXPECT_EQ(first.begin().key(), "source");
  EXPECT_EQ(first["strategy_map"]["red_position"], "betPlace.spots50x50-red");
  write(R"([1, 2])");
  EXPECT_EQ(load_playtech_dom_map(p), nlohmann::ordered_json::parse("[1, 2]"));
}

TEST_F(PageMapFile, RefusesByteOrderMarkEmptyAndMissingFiles) {
  EXPECT_THROW(load_playtech_dom_map(write("\xEF\xBB\xBF{}")), JsonSyntaxError);
  EXPECT_THROW(load_playtech_dom_map(write("")), JsonSyntaxError);
  EXPECT_THROW(load_playtech_dom_map(write("{\"a\": \"\xC3\x28\"}")), TextDecodeError);
  EXPECT_THROW(load_playtech_dom_map(dir_ / "absent.json"), FileError);
}

TEST_F(PageMapFile, DefaultPageMapIsInTheProgramsConfigFolder) {
  set_launch_facts(LaunchFacts{.packaged = false, .resource_dir = {}, .app_dir = dir_});
  EXPECT_EQ(default_dom_map(), paths().config_dir / "playtech_dom_map.json");
  EXPECT_EQ(default_dom_map().parent_path().filename(), "config");
  EXPECT_EQ(default_dom_map().parent_path().parent_path(), dir_);
}

}  // namespace
}  // namespace kvaro::providers
