#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/strategies/round_wagered.hpp"
#include "core/strategies/stop_reasons.hpp"
#include "core/strategies/strategy_keys.hpp"
#include "core/strategies/strategy_mode.hpp"

namespace kvaro {
namespace {

TEST(RoundWagered, RecoversTheStakeOfASettledRound) {
  struct Case {
    const char* key;
    bool won;
    double profit;
    double stake;
  };
  const Case cases[] = {
      {"original", true, 5.0, 25.0},
      {"original", true, 30.0, 150.0},
      {"original", true, 180.0, 900.0},
      {"ardelo", true, 5.0, 10.0},
      {"rerive", true, 5.0, 10.0},
      {"divu", true, 5.0, 5.0},
      {"reraza", false, -10.0, 10.0},
      {"original", false, -150.0, 150.0},
      // The quotient is 1.4999999999999998; the double nearest 2.675 lies below it.
      {"original", true, 0.3, 1.5},
      {"divu", true, 2.675, 2.67},
      {"rirudi", true, 0.125, 0.12},
      // A lost round never looks at the key.
      {"nope", false, -3.5, 3.5},
  };
  for (const Case& c : cases) EXPECT_EQ(round_wagered(c.key, c.won, c.profit), c.stake) << c.key << " " << c.profit;
  EXPECT_THROW(round_wagered("nope", true, 5.0), std::out_of_range);
}

TEST(StrategyKeys, PriorityOrderAndMembership) {
  const std::vector<std::string_view> expected{"divu", "rirudi", "reraza", "ardelo", "rerive", "original"};
  EXPECT_EQ(std::vector<std::string_view>(STRATEGY_PRIORITY.begin(), STRATEGY_PRIORITY.end()), expected);
  EXPECT_TRUE(is_strategy_key("rerive"));
  EXPECT_FALSE(is_strategy_key("hybrid"));
  EXPECT_FALSE(is_strategy_key("Divu"));
}

TEST(StrategyModeValues, DeclarationOrderRoundTripAndUnknownText) {
  std::vector<std::string_view> values;
  for (StrategyMode m : STRATEGY_MODES) {
    values.push_back(strategy_mode_value(m));
    EXPECT_EQ(strategy_mode_from_value(strategy_mode_value(m)), m);
  }
  const std::vector<std::string_view> expected{"original", "ardelo", "rerive", "divu",
                                               "rirudi",   "reraza", "hybrid", "custom"};
  EXPECT_EQ(values, expected);
  EXPECT_THROW(strategy_mode_from_value("ORIGINAL"), std::invalid_argument);
  EXPECT_THROW(strategy_mode_from_value(""), std::invalid_argument);
}

TEST(StrategyModeValues, ActiveSetGivesItsMode) {
  struct Case {
    std::vector<std::string> requested;
    std::vector<std::string_view> keys;
    StrategyMode mode;
  };
  const Case cases[] = {
      {{"rirudi", "divu"}, {"divu", "rirudi"}, StrategyMode::CUSTOM},
      {{"ardelo"}, {"ardelo"}, StrategyMode::ARDELO},
      {{"original", "rerive", "ardelo", "reraza", "rirudi", "divu"},
       {"divu", "rirudi", "reraza", "ardelo", "rerive", "original"},
       StrategyMode::HYBRID},
      {{}, {"divu"}, StrategyMode::DIVU},
      {{"hybrid", "x", "Divu"}, {"divu"}, StrategyMode::DIVU},
      {{"original", "bogus", "original"}, {"original"}, StrategyMode::ORIGINAL},
  };
  for (const Case& c : cases) {
    const ActiveStrategies a = active_strategies_from(c.requested);
    EXPECT_EQ(a.keys, c.keys);
    EXPECT_EQ(a.mode, c.mode);
  }
}

TEST(StopReasons, TheTenTerminalReasonsAndTheProfitLock) {
  EXPECT_EQ(TERMINAL_STOP_REASONS.size(), 10u);
  for (const char* r : {"STOP_LOSS", "STOP_WIN", "PROFIT_LOCK", "DAILY_LOSS_CAP", "CONSECUTIVE_LOSSES",
                        "SESSION_TIME_LIMIT", "BANKRUPT", "INSUFFICIENT_BALANCE", "CATASTROPHE", "CIRCUIT_BREAKER"})
    EXPECT_TRUE(is_terminal_stop_reason(r)) << r;
  EXPECT_FALSE(is_terminal_stop_reason("stop_loss"));
  EXPECT_FALSE(is_terminal_stop_reason("USER_STOP"));
  EXPECT_EQ(PROFIT_LOCK_PCT, 50.0);
}

}  // namespace
}  // namespace kvaro
