// The fewest-chip composition: the worked examples, identical answers to the
// literal layered search on random small chip sets, and the bounded refusals.
#include <chrono>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "plan_test_support.hpp"

namespace kvaro::plan {
namespace {

using namespace kvaro::plan::testing;

std::string sequence_text(const std::vector<ChipCount>& sequence) {
  std::string out;
  for (const auto& [chip, count] : sequence) out += chip + "x" + std::to_string(count) + " ";
  return out;
}

std::string chips_or_code(const char* amount, const SemanticCapabilityMap& map) {
  try {
    return sequence_text(exact_chip_sequence(dec(amount), map));
  } catch (const StrategyPlanError& e) {
    return e.what();
  }
}

std::string chips_at_level(const char* amount, const SemanticCapabilityMap& map, std::size_t level) {
  try {
    return sequence_text(detail::exact_chip_sequence_with_table_level(dec(amount), map, level));
  } catch (const StrategyPlanError& e) {
    return e.what();
  }
}

// The search as first written: layer k holds, per subtotal reachable with
// exactly k chips, the greatest count vector; the first layer holding the
// amount answers.
std::string literal_search(std::int64_t target_cents, std::vector<std::int64_t> chip_cents) {
  std::vector<std::int64_t> cents;
  for (const std::int64_t c : chip_cents) {
    if (c <= target_cents) cents.push_back(c);
  }
  std::sort(cents.rbegin(), cents.rend());
  if (cents.empty()) return "missing_chip_capability";
  std::map<std::int64_t, std::vector<std::int64_t>> states{{0, std::vector<std::int64_t>(cents.size(), 0)}};
  for (int k = 1; k <= MAX_CHIP_CLICKS; ++k) {
    std::map<std::int64_t, std::vector<std::int64_t>> next;
    for (const auto& [subtotal, counts] : states) {
      for (std::size_t i = 0; i < cents.size(); ++i) {
        const std::int64_t total = subtotal + cents[i];
        if (total > target_cents) continue;
        auto candidate = counts;
        ++candidate[i];
        auto [it, inserted] = next.emplace(total, candidate);
        if (!inserted && candidate > it->second) it->second = candidate;
      }
    }
    if (const auto hit = next.find(target_cents); hit != next.end()) {
      std::vector<ChipCount> out;
      for (std::size_t i = 0; i < cents.size(); ++i) {
        if (hit->second[i] > 0) {
          out.emplace_back(detail::chip_text(Decimal::from_parts(false, static_cast<unsigned>(cents[i]), -2)),
                           hit->second[i]);
        }
      }
      return sequence_text(out);
    }
    if (next.empty()) break;
    states = std::move(next);
  }
  return "missing_chip_capability";
}

TEST(ChipSequence, WorkedExamples) {
  const auto map = table_map(usual_chips());
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"7.50", "5x1 2.5x1 "},
      {"7.5", "5x1 2.5x1 "},
      {"12.00", "5x2 1x2 "},
      {"0.30", "missing_chip_capability"},
      {"60.00", "50x1 5x2 "},
      {"180.00", "100x1 50x1 20x1 5x2 "},
      {"1.75", "missing_chip_capability"},
      {"5.00", "5x1 "},
      {"10000.00", "5000x2 "},
      {"0", "missing_chip_capability"},
      {"-5", "missing_chip_capability"},
      {"NaN", "missing_chip_capability"},
      {"Infinity", "missing_chip_capability"},
      {"7.505", "missing_chip_capability"},
      {"1E+30", "missing_chip_capability"},
      {"4000000.30", "missing_chip_capability"},  // off the 0.50 grid
      {"5000000.50", "missing_chip_capability"},  // above 5000 x 1000
      {"4997000.00", "5000x999 2000x1 "},         // exactly the cap
      {"4999999.50", "missing_chip_capability"},  // needs more chips than the cap
  };
  for (const auto& [amount, expected] : cases) EXPECT_EQ(chips_or_code(amount, map), expected) << amount;

  const auto half = table_map({"0.5"});
  EXPECT_EQ(chips_or_code("500.00", half), "0.5x1000 ");
  EXPECT_EQ(chips_or_code("500.50", half), "missing_chip_capability");
  EXPECT_EQ(chips_or_code("5", table_map({})), "missing_chip_capability");
}

TEST(ChipSequence, AgreesWithTheLiteralSearchOnRandomChipSets) {
  std::mt19937 rng(20261218);
  int composed = 0;
  for (int round = 0; round < 300; ++round) {
    const int chip_count = std::uniform_int_distribution<int>(1, 5)(rng);
    std::vector<std::int64_t> cents;
    while (static_cast<int>(cents.size()) < chip_count) {
      const std::int64_t c = std::uniform_int_distribution<std::int64_t>(1, 60)(rng) * 5;
      if (std::find(cents.begin(), cents.end(), c) == cents.end()) cents.push_back(c);
    }
    std::vector<std::string> texts;
    for (const std::int64_t c : cents)
      texts.push_back(Decimal::from_parts(false, static_cast<unsigned>(c), -2).to_string());
    const auto map = table_map(texts);
    for (int draw = 0; draw < 10; ++draw) {
      // Mostly on the chips' 0.05 grid, sometimes off it.
      const std::int64_t target = draw % 4 == 0 ? std::uniform_int_distribution<std::int64_t>(1, 3000)(rng)
                                                : std::uniform_int_distribution<std::int64_t>(1, 600)(rng) * 5;
      const std::string amount = Decimal::from_parts(false, static_cast<unsigned>(target), -2).to_string();
      const std::string expected = literal_search(target, cents);
      if (expected != "missing_chip_capability") ++composed;
      ASSERT_EQ(chips_or_code(amount.c_str(), map), expected) << amount << " with " << ::testing::PrintToString(texts);
      for (std::size_t level = 0; level <= texts.size(); ++level) {
        ASSERT_EQ(chips_at_level(amount.c_str(), map, level), expected)
            << amount << " with " << ::testing::PrintToString(texts) << " table from chip " << level;
      }
    }
  }
  EXPECT_GT(composed, 1000);  // of 3000 draws  // the draws exercise compositions, not only refusals
}

TEST(ChipSequence, RefusesTheUncomposableAtOnce) {
  const auto map = table_map(usual_chips());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(chips_or_code("4000000.30", map), "missing_chip_capability");
  EXPECT_EQ(chips_or_code("4999999.99", map), "missing_chip_capability");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(ChipSequence, WideChipSetsComposeWithinTheBounds) {
  // A third-largest chip of 200.00 on a one-cent grid needs a table of 2*10^7
  // entries below the two largest chips; the table one chip further down is
  // small, and the answers are the fewest chips all the same.
  const auto map = table_map({"0.01", "200", "500", "1000"});
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"500000.00", "1000x500 "},
      {"150000.00", "1000x150 "},
      {"999999.99", "missing_chip_capability"},  // 999 chips of 1000, then 999.99 in more than one chip
      {"700900.05", "1000x700 500x1 200x2 0.01x5 "},
  };
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [amount, expected] : cases) EXPECT_EQ(chips_or_code(amount, map), expected) << amount;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(ChipSequence, NearlyEqualChipsRefuseAtTheStepCap) {
  // Six chips within 0.01 % of each other give the tries of their counts
  // nothing to cut: the search stops at kChipSearchSteps and fails closed.
  const auto map = table_map({"0.01", "0.03", "0.07", "99991", "99993", "99997", "99998", "99999", "100000"});
  EXPECT_EQ(chips_or_code("89999999.51", map), "missing_chip_capability");
  // The same chips where the counts settle quickly still compose.
  EXPECT_EQ(chips_or_code("89999999.00", map), "100000x899 99999x1 ");
}

TEST(ChipSequence, EveryTableLevelAgreesOnWideChipSets) {
  // Chips spread over four orders of magnitude, where the literal search is too
  // slow to compare with: every level the table may start from gives one answer.
  std::mt19937 rng(181220);
  int composed = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> texts;
    std::vector<std::int64_t> cents;
    while (cents.size() < 5) {
      const int digits = std::uniform_int_distribution<int>(0, 4)(rng);
      std::int64_t c = std::uniform_int_distribution<std::int64_t>(1, 9)(rng);
      for (int d = 0; d < digits; ++d) c *= 10;
      c += std::uniform_int_distribution<std::int64_t>(0, 3)(rng) * 25;
      if (std::find(cents.begin(), cents.end(), c) != cents.end()) continue;
      cents.push_back(c);
      texts.push_back(Decimal::from_parts(false, static_cast<unsigned>(c), -2).to_string());
    }
    const auto map = table_map(texts);
    for (int draw = 0; draw < 5; ++draw) {
      const std::int64_t target = std::uniform_int_distribution<std::int64_t>(1, 400'000)(rng);
      const std::string amount = Decimal::from_parts(false, static_cast<unsigned>(target), -2).to_string();
      const std::string expected = chips_or_code(amount.c_str(), map);
      if (expected != "missing_chip_capability") ++composed;
      for (std::size_t level = 0; level <= texts.size(); ++level) {
        ASSERT_EQ(chips_at_level(amount.c_str(), map, level), expected)
            << amount << " with " << ::testing::PrintToString(texts) << " table from chip " << level;
      }
    }
  }
  EXPECT_GT(composed, 60);  // of 200 draws
}

}  // namespace
}  // namespace kvaro::plan
