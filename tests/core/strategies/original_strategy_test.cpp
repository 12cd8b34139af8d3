#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/strategies/original_strategy.hpp"
#include "spin_driver.hpp"

namespace kvaro {
namespace {

constexpr int P = -1;  // place the armed bet

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

struct OriginalCase {
  const char* name;
  std::vector<int> steps;
  int max_level;
  bool suppress;
  // The state after the last step.
  int level;
  bool pending, awaiting, bet_active, last_signal;
  int arrivals;
  bool breaker;
  int catastrophes;
  const char* settlements;  // W, L, or C for a catastrophe, B for a loss that tripped the breaker
  int profit;
};

TEST(OriginalStrategy, NumberSequences) {
  const OriginalCase cases[] = {
      {"fresh entry armed by the region", {8}, 2, false, 0, true, false, false, true, 0, false, 0, "", 0},
      {"covered number outside the region arms nothing",
       {4},
       2,
       false,
       0,
       false,
       false,
       false,
       false,
       0,
       false,
       0,
       "",
       0},
      {"base won on 8 re-arms at once", {8, P, 8}, 2, false, 0, true, false, false, true, 0, false, 0, "W", 5},
      {"base won on 4", {8, P, 4}, 2, false, 0, false, false, false, false, 0, false, 0, "W", 5},
      {"base lost on 0 waits for the region", {8, P, 0}, 2, false, 1, false, true, false, false, 0, false, 0, "L", -25},
      {"then 22 arms the recovery", {8, P, 0, 22}, 2, false, 1, true, false, false, true, 0, false, 0, "L", -25},
      {"base lost on 1 arms the 150 at once", {8, P, 1}, 2, false, 1, true, false, false, true, 0, false, 0, "L", -25},
      {"level 1 lost reaches the last level",
       {8, P, 0, 22, P, 0},
       2,
       false,
       2,
       false,
       true,
       false,
       false,
       1,
       false,
       0,
       "LL",
       -175},
      {"level 2 lost is a catastrophe",
       {8, P, 0, 22, P, 0, 22, P, 35},
       2,
       false,
       0,
       false,
       false,
       false,
       false,
       1,
       false,
       1,
       "LLC",
       -1075},
      {"level 2 won", {8, P, 0, 22, P, 0, 22, P, 13}, 2, false, 0, false, false, false, false, 1, false, 0, "LLW", 5},
      {"second arrival trips the breaker",
       {8, P, 0, 22, P, 0, 22, P, 5, P, 0, 22, P, 0, 22},
       2,
       false,
       2,
       false,
       true,
       false,
       false,
       2,
       true,
       0,
       "LLWLB",
       -170},
      {"unplaced entry expires", {8, 4}, 2, false, 0, false, false, false, false, 0, false, 0, "", 0},
      {"unplaced recovery keeps its level",
       {8, P, 1, 4},
       2,
       false,
       1,
       false,
       true,
       false,
       false,
       0,
       false,
       0,
       "L",
       -25},
      {"max level 1: base loss counts an arrival",
       {8, P, 0},
       1,
       false,
       1,
       false,
       true,
       false,
       false,
       1,
       false,
       0,
       "L",
       -25},
      {"max level 1: 150 lost is the catastrophe",
       {8, P, 0, 22, P, 2},
       1,
       false,
       0,
       false,
       false,
       false,
       false,
       1,
       false,
       1,
       "LC",
       -175},
      {"max level 0: every loss is a catastrophe",
       {8, P, 0},
       0,
       false,
       0,
       false,
       false,
       false,
       false,
       0,
       false,
       1,
       "C",
       -25},
      {"max level 0 suppressed: a plain loss",
       {8, P, 0},
       0,
       true,
       0,
       false,
       false,
       false,
       false,
       0,
       false,
       0,
       "L",
       -25},
      {"suppression needs max level 0",
       {8, P, 0, 22, P, 0, 22, P, 0},
       2,
       true,
       0,
       false,
       false,
       false,
       false,
       1,
       false,
       1,
       "LLC",
       -1075},
  };
  for (const OriginalCase& c : cases) {
    SCOPED_TRACE(c.name);
    OriginalStrategy o;
    o.set_max_level(c.max_level);
    std::string settlements;
    int profit = 0;
    bool last_signal = false;
    for (int step : c.steps) {
      if (step == P) {
        ASSERT_TRUE(o.bet_due());
        o.confirm_placed(o.get_total_bet());
        continue;
      }
      const test::OriginalSpin spin = test::feed(o, step, c.suppress);
      last_signal = spin.signal;
      if (spin.settled.had_bet) {
        const OriginalSettlement& r = spin.settled;
        settlements += r.won ? 'W' : r.catastrophe ? 'C' : r.circuit_breaker ? 'B' : 'L';
        profit += static_cast<int>(r.profit);
        EXPECT_EQ(r.profit, r.won ? r.wagered / 5 : -r.wagered);
        EXPECT_EQ(r.new_level, o.level);
      }
    }
    EXPECT_EQ(o.level, c.level);
    EXPECT_EQ(o.pending_bet, c.pending);
    EXPECT_EQ(o.awaiting_enabled, c.awaiting);
    EXPECT_EQ(o.bet_active, c.bet_active);
    EXPECT_EQ(last_signal, c.last_signal);
    EXPECT_EQ(o.last_level_arrivals, c.arrivals);
    EXPECT_EQ(o.circuit_breaker_active, c.breaker);
    EXPECT_EQ(o.catastrophes, c.catastrophes);
    EXPECT_EQ(settlements, c.settlements);
    EXPECT_EQ(profit, c.profit);
    EXPECT_FALSE(o.is_waiting_recovery);
  }
}

TEST(OriginalStrategy, StakesOfTheThreeLevels) {
  OriginalStrategy o;
  EXPECT_EQ(o.level, 0);
  EXPECT_EQ(o.max_level, 2);
  const int totals[] = {25, 150, 900};
  for (int level = 0; level <= 2; ++level) {
    o.level = level;
    EXPECT_EQ(o.get_per_line(), OriginalStrategy::LEVEL_VALUES[static_cast<std::size_t>(level)]);
    EXPECT_EQ(o.get_total_bet(), totals[level]);
  }
  std::vector<int> covered;
  for (int n = 4; n <= 33; ++n) covered.push_back(n);
  EXPECT_EQ(o.get_covered_numbers(), covered);
}

TEST(OriginalStrategy, EveryNumberOutsideTheLossNumbersWins) {
  for (int n = 0; n <= 36; ++n) {
    OriginalStrategy o;
    o.confirm_bet();
    const OriginalSettlement r = o.process_number(n);
    EXPECT_EQ(r.won, !(n <= 3 || n >= 34)) << n;
  }
}

TEST(OriginalStrategy, SettlementRecord) {
  OriginalStrategy o;
  o.level = 1;
  const OriginalSettlement none = o.process_number(0);
  EXPECT_EQ(none.to_json().dump(),
            R"({"had_bet":false,"won":false,"profit":0.0,"new_level":1,"catastrophe":false,"wagered":0,)"
            R"("circuit_breaker":false,"waiting_recovery":false,"wait_remaining":0})");
  EXPECT_EQ(o.level, 1);
  o.confirm_bet();
  EXPECT_EQ(o.process_number(9).to_json().dump(),
            R"({"had_bet":true,"won":true,"profit":30,"new_level":0,"catastrophe":false,"wagered":150,)"
            R"("circuit_breaker":false,"waiting_recovery":false,"wait_remaining":0})");
  o.confirm_bet();
  EXPECT_EQ(o.process_number(36).to_json().dump(),
            R"({"had_bet":true,"won":false,"profit":-25,"new_level":1,"catastrophe":false,"wagered":25,)"
            R"("circuit_breaker":false,"waiting_recovery":false,"wait_remaining":0})");
}

TEST(OriginalStrategy, SetMaxLevelClampsAndConverts) {
  struct Case {
    nlohmann::json value;
    int max_level;
  };
  const Case cases[] = {{5, 2},   {-1, 0},       {7, 2},    {1.9, 1},  {-0.5, 0},
                        {"2", 2}, {" +1_0 ", 2}, {"-3", 0}, {true, 1}, {18446744073709551615ULL, 2}};
  for (const Case& c : cases) {
    OriginalStrategy o;
    o.set_max_level(c.value);
    EXPECT_EQ(o.max_level, c.max_level) << c.value.dump();
  }
  OriginalStrategy o;
  o.level = 2;
  o.set_max_level(1);
  EXPECT_EQ(o.level, 1);
  for (const nlohmann::json& bad : {nlohmann::json("2.5"), nlohmann::json("two"), nlohmann::json(""),
                                    nlohmann::json("1__0"), nlohmann::json(nullptr), nlohmann::json::array()}) {
    EXPECT_THROW(o.set_max_level(bad), std::invalid_argument) << bad.dump();
    EXPECT_EQ(o.max_level, 1);
  }
  EXPECT_THROW(o.set_max_level(std::numeric_limits<double>::quiet_NaN()), std::domain_error);
  EXPECT_THROW(o.set_max_level(std::numeric_limits<double>::infinity()), std::domain_error);
  EXPECT_EQ(o.max_level, 1);
}

TEST(OriginalStrategy, LoweredMaximumDoesNotChangeTheBetInPlay) {
  OriginalStrategy o;
  o.confirm_bet();
  o.set_max_level(0);
  const OriginalSettlement r = o.process_number(0);
  EXPECT_FALSE(r.catastrophe);
  EXPECT_EQ(r.new_level, 0);
  EXPECT_EQ(o.last_level_arrivals, 0);
  EXPECT_TRUE(o.awaiting_enabled);
  EXPECT_FALSE(o.is_waiting_recovery);
}

TEST(OriginalStrategy, EngineOverwriteOfTheBetsLastLevel) {
  OriginalStrategy o;
  o.confirm_bet();
  o.last_bet_max_level = 1;  // the mission's recoveries
  OriginalSettlement r = o.process_number(0);
  EXPECT_EQ(r.new_level, 1);
  EXPECT_EQ(o.last_level_arrivals, 1);
  o.confirm_bet();
  o.last_bet_max_level = 1;
  r = o.process_number(0);
  EXPECT_TRUE(r.catastrophe);
  EXPECT_EQ(o.catastrophes, 1);
  EXPECT_EQ(o.level, 0);
}

TEST(OriginalStrategy, RecoveryWait) {
  OriginalStrategy o;
  o.recovery_wait_minutes = 10;
  o.confirm_bet();
  const double before = now_seconds();
  const OriginalSettlement r = o.process_number(0);
  EXPECT_TRUE(r.waiting_recovery);
  EXPECT_EQ(r.wait_remaining, 10);
  EXPECT_TRUE(o.is_waiting_recovery);
  EXPECT_GE(o.recovery_wait_until, before + 600);
  EXPECT_LE(o.recovery_wait_until, now_seconds() + 600);
  // Whole minutes, rounded down: the full wait reads 10 only while no time has
  // passed, and a second into it 9 are left.
  EXPECT_LE(o.get_recovery_wait_remaining(), 10);
  o.recovery_wait_until -= 1;
  EXPECT_EQ(o.get_recovery_wait_remaining(), 9);
  for (int n : {22, 1, 8}) EXPECT_FALSE(o.check_signal(n)) << n;
  EXPECT_TRUE(o.awaiting_enabled);

  // The first call after the end ends the wait and judges its own number.
  o.recovery_wait_until = now_seconds() - 1;
  EXPECT_FALSE(o.check_signal(4));
  EXPECT_FALSE(o.is_waiting_recovery);
  EXPECT_TRUE(o.check_signal(22));
  EXPECT_EQ(o.get_total_bet(), 150);
}

TEST(OriginalStrategy, WaitRemainingIsRoundedDownToWholeMinutes) {
  OriginalStrategy o;
  o.recovery_wait_until = now_seconds() + 3600;
  EXPECT_EQ(o.get_recovery_wait_remaining(), 0);  // no wait runs
  o.is_waiting_recovery = true;
  const std::pair<double, int> cases[] = {{119.5, 1}, {59.5, 0}, {-30, 0}, {-3600, 0}, {600.5, 10}};
  for (auto [left, minutes] : cases) {
    o.recovery_wait_until = now_seconds() + left;
    EXPECT_EQ(o.get_recovery_wait_remaining(), minutes) << left;
  }
}

TEST(OriginalStrategy, ResetKeepsConfigurationAndCatastrophes) {
  OriginalStrategy o;
  o.set_max_level(1);
  o.circuit_breaker_limit = 3;
  o.recovery_wait_minutes = 4;
  for (int i = 0; i < 2; ++i) {
    o.level = 1;
    o.confirm_bet();
    o.process_number(0);
  }
  ASSERT_EQ(o.catastrophes, 2);
  o.level = 1;
  o.pending_bet = o.awaiting_enabled = o.circuit_breaker_active = o.is_waiting_recovery = true;
  o.last_level_arrivals = 2;
  o.recovery_wait_until = 5.0;
  o.reset();
  EXPECT_EQ(o.level, 0);
  EXPECT_FALSE(o.pending_bet || o.awaiting_enabled || o.circuit_breaker_active || o.is_waiting_recovery ||
               o.bet_active);
  EXPECT_EQ(o.last_level_arrivals, 0);
  EXPECT_EQ(o.recovery_wait_until, 0.0);
  EXPECT_EQ(o.catastrophes, 2);
  EXPECT_EQ(o.max_level, 1);
  EXPECT_EQ(o.circuit_breaker_limit, 3);
  EXPECT_EQ(o.recovery_wait_minutes, 4);
}

TEST(OriginalStrategy, LevelWithoutAStakeIsRefusedAtConfirmation) {
  OriginalStrategy o;
  o.level = 3;  // an outside write
  EXPECT_EQ(o.get_per_line(), 5);
  o.pending_bet = true;
  EXPECT_THROW(o.confirm_bet(), std::out_of_range);
  EXPECT_TRUE(o.pending_bet);
  EXPECT_FALSE(o.bet_active);
  EXPECT_EQ(o.last_bet_level, 0);

  // A settlement whose recorded level has no stake fails after clearing the bet.
  o.level = 0;
  o.confirm_bet();
  o.last_bet_level = 3;
  EXPECT_THROW(o.process_number(5), std::out_of_range);
  EXPECT_FALSE(o.bet_active);
  o.level = -1;
  EXPECT_THROW(o.confirm_bet(), std::out_of_range);
}

TEST(OriginalStrategy, EngineDueTestAndContinuousRestart) {
  OriginalStrategy o;
  o.confirm_bet();
  EXPECT_FALSE(o.check_signal(8));  // an open bet: the region arms nothing
  EXPECT_FALSE(o.bet_due());
  o.process_number(8);
  EXPECT_TRUE(o.pending_bet);  // won on the region: the next base bet is armed
  EXPECT_TRUE(o.bet_due());
  o.circuit_breaker_active = true;
  EXPECT_FALSE(o.bet_due());
  EXPECT_FALSE(o.detect_signal(8));
  // The engine's continuous mode switches the breaker off again.
  o.circuit_breaker_active = false;
  o.last_level_arrivals = 0;
  EXPECT_TRUE(o.detect_signal(8));
}

}  // namespace
}  // namespace kvaro
