#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/strategies/divu_strategy.hpp"
#include "core/strategies/reraza_strategy.hpp"
#include "core/strategies/rirudi_strategy.hpp"
#include "spin_driver.hpp"

namespace kvaro {
namespace even_money_strategy_cases {
namespace {

using Factory = std::function<std::unique_ptr<EvenMoneyStrategy>()>;

const std::vector<Factory>& all_three() {
  static const std::vector<Factory> f{
      [] { return std::make_unique<DivuStrategy>(); },
      [] { return std::make_unique<RirudiStrategy>(); },
      [] { return std::make_unique<RerazaStrategy>(); },
  };
  return f;
}

// Scripts: F a number of the first chance ("red", "low", "even"), S of the
// second, Z zero; '+' places the due bet with the stake its details give.
struct Runner {
  explicit Runner(EvenMoneyStrategy& strategy) : s(strategy) {}
  EvenMoneyStrategy& s;
  std::vector<int> first = s.chances().first_numbers.members();
  std::vector<int> second = s.chances().second_numbers.members();
  std::size_t fi = 0, si = 0;

  test::Tally run(const std::string& script) {
    return test::run_script(
        s, script,
        [&](char c) {
          if (c == 'F') return first[fi++ % first.size()];
          if (c == 'S') return second[si++ % second.size()];
          return 0;
        },
        [&] { return s.get_bet_details()["total_bet"].get<double>(); });
  }
  // 'F', 'S' or '-' for a chance field.
  char letter(std::string_view chance) const {
    if (chance.empty()) return '-';
    return chance == s.chances().first ? 'F' : 'S';
  }
};

struct Case {
  const char* script;
  bool due;
  int count;
  char streak, target, hot;
  bool recovery;
  double stake;
  int signals, bets, wins, losses;
  const char* settlements;
  double profit;
};

TEST(EvenMoneyStrategies, NumberSequences) {
  const Case cases[] = {
      // Five in a row raise the signal against the run.
      {"FFFFF", true, 5, 'F', 'S', 'F', false, 5.0, 1, 0, 0, 0, "", 0.0},
      {"FFFF", false, 4, 'F', '-', '-', false, 5.0, 0, 0, 0, 0, "", 0.0},
      // Zero neither extends nor breaks the streak.
      {"FFFFZF", true, 5, 'F', 'S', 'F', false, 5.0, 1, 0, 0, 0, "", 0.0},
      {"FFFFS", false, 1, 'S', '-', '-', false, 5.0, 0, 0, 0, 0, "", 0.0},
      // An unplaced signal expires; a streak that goes on raises it again.
      {"FFFFFF", true, 6, 'F', 'S', 'F', false, 5.0, 2, 0, 0, 0, "", 0.0},
      {"FFFFFS", false, 1, 'S', 'S', 'F', false, 5.0, 1, 0, 0, 0, "", 0.0},
      {"FFFFFZ", false, 5, 'F', 'S', 'F', false, 5.0, 1, 0, 0, 0, "", 0.0},
      {"FFFFFZF", true, 6, 'F', 'S', 'F', false, 5.0, 2, 0, 0, 0, "", 0.0},
      // Entry bet open: nothing due; lost: the recovery is due at once for twice the stake.
      {"FFFFF+", false, 5, 'F', 'S', 'F', false, 5.0, 1, 1, 0, 0, "", 0.0},
      {"FFFFF+F", true, 5, 'F', 'S', 'F', true, 10.0, 1, 1, 0, 1, "L", -5.0},
      {"FFFFF+Z", true, 5, 'F', 'S', 'F', true, 10.0, 1, 1, 0, 1, "L", -5.0},
      // A recovery never expires and the numbers meanwhile count in no streak.
      {"FFFFF+FFFF", true, 5, 'F', 'S', 'F', true, 10.0, 1, 1, 0, 1, "L", -5.0},
      {"FFFFF+FSSSSSS", true, 5, 'F', 'S', 'F', true, 10.0, 1, 1, 0, 1, "L", -5.0},
      // While the recovery bet is open the strategy still answers due.
      {"FFFFF+F+", true, 5, 'F', 'S', 'F', true, 20.0, 1, 2, 0, 1, "L", -5.0},
      // The recovery lost or won ends the cycle; the settling number starts a streak.
      {"FFFFF+F+F", false, 1, 'F', '-', '-', false, 5.0, 1, 2, 0, 2, "LL", -15.0},
      {"FFFFF+F+Z", false, 0, '-', '-', '-', false, 5.0, 1, 2, 0, 2, "LL", -15.0},
      {"FFFFF+F+S", false, 1, 'S', '-', '-', false, 5.0, 1, 2, 1, 1, "LW", 5.0},
      {"FFFFF+S", false, 1, 'S', '-', '-', false, 5.0, 1, 1, 1, 0, "W", 5.0},
      {"FFFFF+F+FFFFF", true, 5, 'F', 'S', 'F', false, 5.0, 2, 2, 0, 2, "LL", -15.0},
      // A won entry's number starts the next run: four more make five.
      {"FFFFF+SSSSS", true, 5, 'S', 'F', 'S', false, 5.0, 2, 1, 1, 0, "W", 5.0},
  };
  for (const Factory& make : all_three()) {
    for (const Case& c : cases) {
      auto s = make();
      Runner r{*s};
      const test::Tally t = r.run(c.script);
      SCOPED_TRACE(std::string(s->key()) + " " + c.script);
      EXPECT_EQ(s->should_bet(), c.due);
      EXPECT_EQ(s->current_consecutive_count, c.count);
      EXPECT_EQ(r.letter(s->current_consecutive_chance), c.streak);
      EXPECT_EQ(r.letter(s->target_chance), c.target);
      EXPECT_EQ(r.letter(s->hot_chance), c.hot);
      EXPECT_EQ(s->is_recovery_bet, c.recovery);
      EXPECT_EQ(s->get_bet_details()["total_bet"].get<double>(), c.stake);
      EXPECT_EQ(s->signals_generated, c.signals);
      EXPECT_EQ(s->total_bets, c.bets);
      EXPECT_EQ(s->total_wins, c.wins);
      EXPECT_EQ(s->total_losses, c.losses);
      EXPECT_EQ(t.settlements, c.settlements);
      EXPECT_EQ(t.profit, c.profit);
      EXPECT_EQ(s->spins, static_cast<int>(std::string(c.script).size() -
                                           std::count(c.script, c.script + std::strlen(c.script), '+')));
    }
  }
}

TEST(EvenMoneyStrategies, CategoriesOfTheEdgeNumbers) {
  EXPECT_EQ(DivuStrategy::get_color(0), "green");
  EXPECT_EQ(DivuStrategy::get_color(1), "red");
  EXPECT_EQ(DivuStrategy::get_color(2), "black");
  EXPECT_EQ(DivuStrategy::get_color(37), "green");
  EXPECT_EQ(DivuStrategy::get_color(-1), "green");
  EXPECT_EQ(RirudiStrategy::get_block(18), "low");
  EXPECT_EQ(RirudiStrategy::get_block(19), "high");
  EXPECT_EQ(RirudiStrategy::get_block(0), "zero");
  EXPECT_EQ(RerazaStrategy::get_parity(0), "zero");
  EXPECT_EQ(RerazaStrategy::get_parity(36), "even");
  EXPECT_EQ(RerazaStrategy::get_parity(35), "odd");
  // A value off the wheel acts as the zero category in a streak.
  RerazaStrategy r;
  for (int n : {2, 4, 6, 8, 99, 10}) test::feed(r, n);
  EXPECT_TRUE(r.should_bet());
  EXPECT_EQ(r.target_chance, "odd");
}

TEST(EvenMoneyStrategies, BetDetailsOfTheDefaultSignal) {
  DivuStrategy d;
  for (int n : {1, 3, 5, 7, 9}) test::feed(d, n);
  const nlohmann::ordered_json details = d.get_bet_details();
  std::vector<std::string> keys;
  for (const auto& [k, v] : details.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"bet_value", "total_bet", "target_color", "hot_color", "numbers",
                                            "coverage", "consecutive_count", "is_recovery"}));
  EXPECT_EQ(details.dump(), R"({"bet_value":5.0,"total_bet":5.0,"target_color":"black","hot_color":"red",)"
                            R"("numbers":[2,4,6,8,10,11,13,15,17,20,22,24,26,28,29,31,33,35],"coverage":18,)"
                            R"("consecutive_count":5,"is_recovery":false})");

  RirudiStrategy ri;
  for (int n : {20, 21, 22, 23, 24}) test::feed(ri, n);
  const auto rd = ri.get_bet_details();
  EXPECT_EQ(rd["target_block"], "low");
  EXPECT_EQ(rd["hot_block"], "high");
  EXPECT_EQ(rd["numbers"], LOW_NUMBERS.members());
  // An empty target gives the numbers of the second chance.
  RerazaStrategy re;
  EXPECT_EQ(re.get_bet_details()["numbers"], ODD_NUMBERS.members());
  EXPECT_EQ(re.get_bet_details()["target_parity"], "");
}

TEST(EvenMoneyStrategies, RecoveryDoublesTheConfirmedStakeNotTheBaseUnit) {
  DivuStrategy d;
  for (int n : {2, 4, 6, 8, 10}) test::feed(d, n);  // five blacks: bet red
  d.confirm_placed(d.get_bet_details()["total_bet"].get<double>());
  d.base_unit = 20.0;
  const test::StreakSpin lost = test::feed(d, 11);
  ASSERT_TRUE(lost.settled);
  EXPECT_FALSE(lost.settled->won);
  EXPECT_EQ(lost.settled->wagered, 5.0);
  EXPECT_FALSE(lost.settled->was_recovery);
  EXPECT_EQ(d.get_bet_details()["bet_value"].get<double>(), 10.0);
  d.confirm_placed(10.0);
  const test::StreakSpin won = test::feed(d, 1);
  ASSERT_TRUE(won.settled);
  EXPECT_TRUE(won.settled->won);
  EXPECT_TRUE(won.settled->was_recovery);
  EXPECT_EQ(won.settled->profit, 10.0);
  EXPECT_EQ(d.get_bet_details()["bet_value"].get<double>(), 20.0);
}

TEST(EvenMoneyStrategies, StatusRecordAndReset) {
  DivuStrategy d;
  const auto fresh = d.get_status_info();
  EXPECT_EQ(fresh.dump(),
            R"({"spins":0,"consecutive_count":0,"consecutive_color":"","required":5,"signal_active":false,)"
            R"("bet_active":false,"target_color":"","hot_color":"","is_recovery":false,"signals_generated":0,)"
            R"("total_bets":0,"total_wins":0,"total_losses":0,"win_rate":0.0,"progress":0.0})");
  for (int i = 0; i < 7; ++i) test::feed(d, 1);
  EXPECT_DOUBLE_EQ(d.get_status_info()["progress"].get<double>(), 1.4);
  d.confirm_placed(5.0);
  test::feed(d, 1);  // lost
  d.confirm_placed(10.0);
  test::feed(d, 2);  // recovery won
  EXPECT_EQ(d.get_status_info()["win_rate"].get<double>(), 50.0);

  d.base_unit = 7.5;
  d.required_consecutive = 3;
  d.reset();
  EXPECT_EQ(d.base_unit.load(), 7.5);
  EXPECT_EQ(d.required_consecutive, 3);
  EXPECT_EQ(d.last_bet_value, 0.0);
  EXPECT_FALSE(d.bet_active);
  auto after = d.get_status_info();
  after["required"] = 5;
  EXPECT_EQ(after, fresh);
}

TEST(EvenMoneyStrategies, ThresholdOfOneSignalsOnEveryNonZeroNumber) {
  RirudiStrategy r;
  r.required_consecutive = 1;
  EXPECT_TRUE(test::feed(r, 3).signal);
  EXPECT_EQ(r.target_chance, "high");
  EXPECT_TRUE(test::feed(r, 30).signal);
  EXPECT_EQ(r.target_chance, "low");
  EXPECT_FALSE(test::feed(r, 0).signal);
  EXPECT_EQ(r.signals_generated, 2);
}

TEST(EvenMoneyStrategies, EngineDiscardAndDowngradeWrites) {
  // What the attempt builder writes under the engine's lock.
  DivuStrategy d;
  for (int n : {1, 3, 5, 7, 9}) test::feed(d, n);
  d.confirm_placed(5.0);
  test::feed(d, 12);          // lost: recovery due
  d.is_recovery_bet = false;  // downgraded to a base bet on the same target
  EXPECT_TRUE(d.should_bet());
  EXPECT_EQ(d.get_bet_details()["total_bet"].get<double>(), 5.0);
  EXPECT_EQ(d.target_chance, "black");
  d.signal_active = false;  // discarded
  EXPECT_FALSE(d.should_bet());
  test::feed(d, 14);
  EXPECT_EQ(d.current_consecutive_count, 6);  // the streak stayed and counts again
}

#ifndef NDEBUG
TEST(EvenMoneyStrategiesDeathTest, SettingsThatDisableTheGuardsAreCaught) {
  DivuStrategy d;
  d.base_unit = 0.0;
  EXPECT_DEATH(d.get_bet_details(), "base_unit");
  RirudiStrategy r;
  r.required_consecutive = 0;
  EXPECT_DEATH(test::feed(r, 5), "required_consecutive");
}
#endif

}  // namespace
}  // namespace even_money_strategy_cases
}  // namespace kvaro
