// Chip labels and the Evolution names of click candidates, with the refusal of
// labels whose multiplier or thousands grouping would read as a smaller chip.
#include "reduvuze_ved/providers/chip_label.hpp"

#include <gtest/gtest.h>

namespace kvaro::providers {
namespace {

using Json = nlohmann::ordered_json;

TEST(NormalChipLabel, Table) {
  struct Case {
    Json value;
    const char* label;
  };
  const Case cases[] = {
      {"R$ 2,50", "2.5"}, {"R$ 5,00", "5"}, {"5", "5"},           {"10", "10"},        {"100,50", "100.5"},
      {25, "25"},         {2.5, "2.5"},     {"0,10", "0.1"},      {"-3 fichas", "-3"}, {"-0", "0"},
      {"0", "0"},         {"", ""},         {"   ", ""},          {nullptr, ""},       {0, ""},
      {0.0, ""},          {false, ""},      {true, "true"},       {"Ficha", "ficha"},  {"ABC", "abc"},
      {"2.5", "2.5"},     {"25", "25"},     {"1.0001", "1.0001"}, {"R$ 1000", "1000"},
  };
  for (const Case& c : cases) EXPECT_EQ(normal_chip_label(c.value), c.label) << c.value.dump();
}

// A chip worth R$ 1.000 must never be read as the chip of R$ 1.
TEST(NormalChipLabel, MultipliersAndThousandsGroupingGiveNoValue) {
  for (const char* label :
       {"1K", "1k", "1 K", "2,5K", "1M", "1 m", "5 mil", "5MIL", "R$ 1 mil", "1 milhão", "1.000", "1.000,00",
        "R$ 1.000", "10,000", "12.345.678", "1,000.50", "Ficha 1.000", "5 e 1K", "1\xC2\xA0K"}) {
    EXPECT_TRUE(chip_label_is_scaled_or_grouped(label)) << label;
    EXPECT_EQ(normal_chip_label(std::string_view(label)), "") << label;
  }
  for (const char* label : {"R$ 2,50", "R$ 5,00", "-3 fichas", "Ficha", "100,50", "1.0001", "1000", "1234.567", "0,10",
                            "25", "2.5", "", "K", "mil"}) {
    EXPECT_FALSE(chip_label_is_scaled_or_grouped(label)) << label;
  }
}

TEST(CandidateNames, Table) {
  struct Case {
    const char* candidates;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"null", {}},
      {"[]", {}},
      {R"(["red", 5])", {}},
      {R"([{"bet_spot_id": "from1to18"}])", {"evolution.bet.low"}},
      {R"([{"bet_spot_id": " 1st12 "}])", {"evolution.bet.dozen1"}},
      {R"([{"bet_spot_id": "xyz"}])", {"evolution.bet.xyz"}},
      {R"([{"bet_spot_id": "4_5_6_7_8_9"}])", {"evolution.bet.4_5_6_7_8_9"}},
      {R"([{"category": " Red "}])", {"evolution.bet.red"}},
      {R"([{"category": "column"}, {"category": "other"}])", {}},
      {R"([{"category": "chip", "text": "R$ 5"}])", {"evolution.chip.5"}},
      {R"([{"data_role": "CHIP", "category": "other", "text": "R$ 5"}])", {"evolution.chip.5"}},
      {R"([{"category": "chip", "text": ""}, {"category": "chip"}])", {}},
      {R"([{"category": "chip", "text": "Ficha"}])", {"evolution.chip.ficha"}},
      {R"([{"category": "chip", "text": "1K"}, {"data_role": "chip", "text": "1.000"}])", {}},
      {R"([{"bet_spot_id": "red", "category": "red"}])", {"evolution.bet.red"}},
      {R"([{"bet_spot_id": null}, {"bet_spot_id": 0}])", {}},
      {R"([{"bet_spot_id": "top2to1", "category": "dozen2", "data_role": "chip", "text": 25}])",
       {"evolution.bet.column3", "evolution.bet.dozen2", "evolution.chip.25"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(evolution_candidate_locator_names(Json::parse(c.candidates)), c.names) << c.candidates;
  }
}

}  // namespace
}  // namespace kvaro::providers
