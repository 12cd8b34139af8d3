#include <gtest/gtest.h>

#include "core/screen/calibration.hpp"
#include "screen_test_support.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

using ojson = nlohmann::ordered_json;
using namespace screentest;

CalibrationConfig custom_record() {
  CalibrationConfig c;
  c.roi_result = {812, 144, 48, 45, "resultado"};
  c.roi_result_previous = {870, 150, 30, 30, "anterior \u2713"};
  c.delay_after_result = 2.25;
  c.chips = PositionMap{{"20", {400, 900, "ficha_20"}}, {"5", {350, 900, "ficha_5"}}};
  c.bet_chip = "20";
  c.max_chip_clicks = 12;
  c.dozens = PositionMap{};
  c.red_position = {-20, 700, "vermelho"};
  c.target_window_title = "Roleta Ao Vivo — Cassino Ação 😀";
  c.require_active_window = false;
  c.number_templates = {{"7", "num_7_0.png"}, {"ç", "é"}};
  c.min_spin_interval = 1e-05;
  c.roi_change_threshold = 0.125;
  c.is_calibrated = true;
  c.last_calibration = "2026-03-01 14:05:09";
  return c;
}

TEST(Calibration, FileTextMatchesPythonByteForByte) {
  EXPECT_EQ(calibration_file_text(CalibrationConfig{}), read_file(fixture("calibration/default.json")));
  EXPECT_EQ(calibration_file_text(custom_record()), read_file(fixture("calibration/custom.json")));
}

TEST(Calibration, RoundTripKeepsEveryFieldAndMapOrder) {
  for (const auto& name : {"default", "custom"}) {
    const auto text = read_file(fixture(std::string("calibration/") + name + ".json"));
    const auto rec = CalibrationConfig::from_dict(ojson::parse(text));
    EXPECT_EQ(calibration_file_text(rec), text) << name;
  }
  EXPECT_EQ(CalibrationConfig::from_dict(ojson::parse(read_file(fixture("calibration/custom.json")))), custom_record());
  EXPECT_EQ(CalibrationConfig::from_dict(ojson::object()), CalibrationConfig{});
}

TEST(Calibration, DefaultRecordShape) {
  const ojson d = CalibrationConfig{}.to_dict();
  EXPECT_EQ(d.size(), 29u);
  EXPECT_EQ(d["roi_result"].dump(), R"({"x":0,"y":0,"width":100,"height":100,"name":"resultado"})");
  ASSERT_EQ(d["chips"].size(), 10u);
  std::vector<std::string> keys;
  for (auto& [k, v] : d["chips"].items()) keys.push_back(k);
  EXPECT_EQ(keys, CASINO_CHIP_DENOMS());
  EXPECT_EQ(d["chips"]["2.5"]["name"], "ficha_2.5");
}

TEST(Calibration, ReadingRules) {
  // Maps replace the default whole, in the file's order.
  auto c = CalibrationConfig::from_dict(ojson::parse(R"({"chips":{"5":{"x":1,"y":2},"20":{"x":3,"y":4,"name":"b"}}})"));
  ASSERT_EQ(c.chips.size(), 2u);
  EXPECT_EQ(c.chips.entries()[0].first, "5");
  EXPECT_EQ(c.chips.entries()[0].second, (ClickPosition{1, 2, ""}));
  EXPECT_EQ(c.chips.entries()[1].first, "20");
  EXPECT_TRUE(CalibrationConfig::from_dict(ojson::parse(R"({"chips":{}})")).chips.empty());
  // A partial region takes the record's defaults, not the named default.
  c = CalibrationConfig::from_dict(ojson::parse(R"({"roi_result":{"x":10,"y":20}})"));
  EXPECT_EQ(c.roi_result, (Region{10, 20, 100, 100, ""}));
  // A foreign top-level key is ignored and not written back.
  c = CalibrationConfig::from_dict(ojson::parse(R"({"outra":1})"));
  EXPECT_FALSE(c.to_dict().contains("outra"));
}

TEST(Calibration, MalformedEntriesFailTheWholeReading) {
  for (const char* text :
       {R"({"roi_result":{"x":1,"depth":2}})", R"({"red_position":[1,2]})", R"({"roi_result":null})",
        R"({"chips":{"5":[1,2]}})", R"({"dozens":[]})", R"([])", R"({"delay_after_result":"3"})",
        R"({"roi_result":{"x":1.5}})", R"({"require_active_window":1})", R"({"number_templates":{"a":1}})"}) {
    EXPECT_THROW(CalibrationConfig::from_dict(ojson::parse(text)), CalibrationFormatError) << text;
  }
}

TEST(Calibration, MaxChipClicksConversion) {
  const std::vector<std::pair<const char*, std::int64_t>> cases{
      {"25.9", 25}, {"-3.5", -3}, {R"("30")", 30},   {R"("12.0")", 40}, {"null", 40}, {"true", 1},
      {"false", 0}, {"0", 0},     {R"(" -7 ")", -7}, {R"("abc")", 40},  {"[1]", 40},  {"{}", 40}};
  for (const auto& [json, want] : cases) EXPECT_EQ(convert_max_chip_clicks(ojson::parse(json)), want) << json;
}

TEST(Calibration, Validity) {
  EXPECT_TRUE((Region{0, 0, 1, 1, ""}).is_valid());
  EXPECT_FALSE((Region{0, 0, 0, 5, ""}).is_valid());
  EXPECT_FALSE((Region{0, 0, 5, -1, ""}).is_valid());
  EXPECT_TRUE(Region{}.is_valid());
  EXPECT_FALSE((ClickPosition{0, 5, ""}).is_valid());
  EXPECT_FALSE((ClickPosition{5, 0, ""}).is_valid());
  EXPECT_FALSE((ClickPosition{-5, 5, ""}).is_valid());
  EXPECT_TRUE((ClickPosition{1, 1, ""}).is_valid());
  const Region r{10, 20, 30, 40, ""};
  EXPECT_EQ(r.as_tuple(), (std::array<int, 4>{10, 20, 40, 60}));
  EXPECT_EQ(r.as_box(), (std::array<int, 4>{10, 20, 30, 40}));
}

}  // namespace
}  // namespace kvaro
