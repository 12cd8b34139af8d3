// The Skywind adapter summary check and the click points of a bet plan.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "canary_chain.hpp"
#include "reduvuze_ved/canary/skywind_real_executor.hpp"

namespace kvaro::canary {
namespace {

using nlohmann::ordered_json;
using test_chain::with;

ordered_json adapter() {
  return {{"ok", true},
          {"status", "adapter_ready"},
          {"adapter_ready", true},
          {"provider", "skywind"},
          {"source_id", "mesa_1"},
          {"provider_click_map_verified", true},
          {"real_bets_enabled", false},
          {"can_execute_real_bet", false},
          {"can_enable_real_bets", false},
          {"target_locators", ordered_json::array({"skywind.bet.red"})},
          {"targets", ordered_json::array({{{"locator", "skywind.bet.red"}, {"center", {{"x", 640}, {"y", 512.5}}}}})}};
}

TEST(SkywindAdapter, ChecksInOrder) {
  EXPECT_EQ(validate_skywind_adapter_summary(adapter()), ordered_json::array());
  EXPECT_EQ(target_boxes_by_locator(adapter()).dump(), R"({"skywind.bet.red":{"x":640.0,"y":512.5}})");
  const ordered_json absent = ordered_json::value_t::discarded;
  const std::vector<std::tuple<std::string, ordered_json, ordered_json>> cases = {
      {"adapter_ready", absent, {"skywind_adapter_not_ready"}},
      {"status", "ready", {"skywind_adapter_not_ready"}},
      {"ok", 1, {"skywind_adapter_not_ready"}},
      {"provider", " SKYWIND ", ordered_json::array()},
      {"source_id", "Mesa_1", {"skywind_adapter_source_id_invalid"}},
      {"source_id", "mesa_1 ", {"skywind_adapter_source_id_invalid"}},
      {"real_bets_enabled", absent, {"skywind_adapter_real_bets_not_false"}},
      {"can_execute_real_bet", absent, {"skywind_adapter_can_execute_real_bet_not_false"}},
      {"can_enable_real_bets", absent, {"skywind_adapter_can_enable_real_bets_not_false"}},
      {"target_locators", ordered_json::array({"skywind.bet.black"}), {"skywind_adapter_target_boxes_missing"}},
      {"target_locators", ordered_json::array(), ordered_json::array()},
      {"target_locators", "skywind.bet.black", ordered_json::array()},
      {"targets", ordered_json::array(), {"skywind_adapter_target_boxes_missing"}},
  };
  for (const auto& [key, value, expected] : cases) {
    ordered_json want = expected.is_array() ? expected : ordered_json::array({expected});
    EXPECT_EQ(validate_skywind_adapter_summary(with(adapter(), key, value)), want) << key;
  }
  const ordered_json three = with(with(with(adapter(), "ok", false), "source_id", "x"), "real_bets_enabled", true);
  try {
    resolve_skywind_click_points({}, three);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "skywind_adapter_not_ready,skywind_adapter_source_id_invalid,skywind_adapter_real_bets_not_false");
  }
}

TEST(SkywindAdapter, PointsFromCentresAndBoxes) {
  const auto point = [](ordered_json target) {
    target["locator"] = "t";
    return target_boxes_by_locator({{"targets", ordered_json::array({target})}})["t"];
  };
  const ordered_json box = {{"x", 100}, {"y", 200}, {"width", 50}, {"height", 20}};
  EXPECT_EQ(point({{"box", box}}).dump(), R"({"x":125.0,"y":210.0})");
  EXPECT_EQ(point({{"box", with(box, "w", 40)}}).dump(), R"({"x":120.0,"y":210.0})");
  EXPECT_EQ(point({{"box", with(box, "w", nullptr)}}).dump(), R"({"x":100.0,"y":210.0})");
  EXPECT_EQ(point({{"box", {{"x", 100}, {"y", 200}}}}).dump(), R"({"x":100.0,"y":200.0})");
  EXPECT_EQ(point({{"center", {{"x", nullptr}, {"y", 1}}}, {"box", box}}).dump(), R"({"x":125.0,"y":210.0})");
  EXPECT_EQ(point({{"center", {{"x", "1e1"}, {"y", true}}}}).dump(), R"({"x":10.0,"y":1.0})");
  EXPECT_TRUE(point({{"center", {{"x", 1}}}}).is_null());
  EXPECT_THROW(point({{"center", {{"x", "left"}, {"y", 1}}}}), std::invalid_argument);
  const ordered_json two = target_boxes_by_locator(
      {{"targets", ordered_json::array({{{"locator", "t"}, {"center", {{"x", 1}, {"y", 1}}}},
                                        {{"locator", "t"}, {"center", {{"x", 2}, {"y", 2}}}}})}});
  EXPECT_EQ(two["t"]["x"], 2.0);
}

TEST(SkywindAdapter, ClickPointsOfAPlan) {
  ordered_json a = adapter();
  a["targets"].push_back({{"locator", "skywind.chip.5"}, {"center", {{"x", 10}, {"y", 20}}}});
  execution::ChromiumBetPlan plan;
  plan.clicks = {
      {"chip", "skywind.chip.5", "5", 3}, {"target", "skywind.bet.red", "", 1}, {"target", "skywind.bet.red", "", 0}};
  EXPECT_EQ(resolve_skywind_click_points(plan, a).dump(),
            R"([{"kind":"chip","locator":"skywind.chip.5","x":10.0,"y":20.0,"repeat":3},)"
            R"({"kind":"target","locator":"skywind.bet.red","x":640.0,"y":512.5,"repeat":1},)"
            R"({"kind":"target","locator":"skywind.bet.red","x":640.0,"y":512.5,"repeat":1}])");
  plan.clicks[0].locator = "skywind.chip.25";
  try {
    resolve_skywind_click_points(plan, a);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "skywind_click_point_missing:skywind.chip.25");
  }
  EXPECT_EQ(resolve_skywind_click_points({}, a), ordered_json::array());
}

}  // namespace
}  // namespace kvaro::canary
