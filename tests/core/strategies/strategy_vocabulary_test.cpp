#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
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

TEST(StrategyKeys, EachKeyReadsBackAndNoOtherTextDoes) {
  for (StrategyKey key : STRATEGIES_BY_PRIORITY) EXPECT_EQ(strategy_key_from_text(to_text(key)), key) << to_text(key);
  // Same lengths and first letters as real keys, so the fast path must confirm every letter.
  for (const char* text : {"", "divv", "Divu", "divu ", "rirudo", "rerazo", "ardela", "rerivx", "origina1", "hybrid"})
    EXPECT_EQ(strategy_key_from_text(text), std::nullopt) << text;
  EXPECT_TRUE(names_strategy("original", StrategyKey::original));
  EXPECT_FALSE(names_strategy("original", StrategyKey::divu));
  EXPECT_TRUE(is_two_target("rerive"));
  EXPECT_FALSE(is_two_target("original"));
  EXPECT_FALSE(is_two_target("x"));
}

TEST(StrategyKeys, TheTableGivesTheEnginesOrdersAndEachStrategysBet) {
  const auto texts = [](const auto& keys) {
    std::vector<std::string_view> out;
    for (StrategyKey k : keys) out.push_back(to_text(k));
    return out;
  };
  EXPECT_EQ(texts(RESULT_ORDER),
            (std::vector<std::string_view>{"original", "ardelo", "rerive", "divu", "rirudi", "reraza"}));
  EXPECT_EQ(texts(SIGNAL_FLAG_ORDER),
            (std::vector<std::string_view>{"ardelo", "rerive", "original", "divu", "rirudi", "reraza"}));
  EXPECT_EQ(texts(STREAK_STRATEGIES), (std::vector<std::string_view>{"divu", "rirudi", "reraza", "ardelo", "rerive"}));
  struct Case {
    StrategyKey key;
    std::string_view display;
    int targets;
    double minimum_bet;
  };
  const Case cases[] = {
      {StrategyKey::divu, "Divu", 1, 5.0},      {StrategyKey::rirudi, "Rirudi", 1, 5.0},
      {StrategyKey::reraza, "Reraza", 1, 5.0},  {StrategyKey::ardelo, "Ardelo", 2, 10.0},
      {StrategyKey::rerive, "Rerive", 2, 10.0}, {StrategyKey::original, "Original", 5, 25.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(display_name(c.key), c.display);
    EXPECT_EQ(target_count(c.key), c.targets) << c.display;
    EXPECT_EQ(strategy_row(c.key).minimum_bet, c.minimum_bet) << c.display;
  }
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

// Each reason's two texts, as the engine's records and the session's stop
// codes have always spelled them, and what each reason means to a mission.
TEST(StopReasons, EachReasonHasItsTwoTextsAndBothReadBack) {
  struct Row {
    StopReason reason;
    const char* upper;
    const char* code;  // "" where the session has none
    bool mission_limit;
    bool ends_screen_mission;
  };
  const Row rows[] = {
      {StopReason::stop_loss, "STOP_LOSS", "stop_loss", true, true},
      {StopReason::stop_win, "STOP_WIN", "stop_win", true, true},
      {StopReason::profit_lock, "PROFIT_LOCK", "profit_lock", true, true},
      {StopReason::daily_loss_cap, "DAILY_LOSS_CAP", "daily_loss_cap", true, true},
      {StopReason::consecutive_losses, "CONSECUTIVE_LOSSES", "", false, true},
      {StopReason::session_time_limit, "SESSION_TIME_LIMIT", "", false, true},
      {StopReason::bankrupt, "BANKRUPT", "bankroll_limit", true, true},
      {StopReason::insufficient_balance, "INSUFFICIENT_BALANCE", "insufficient_balance", false, false},
      {StopReason::catastrophe, "CATASTROPHE", "", false, true},
      {StopReason::circuit_breaker, "CIRCUIT_BREAKER", "", false, true},
  };
  ASSERT_EQ(std::size(rows), TERMINAL_STOP_REASONS.size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.upper);
    EXPECT_EQ(TERMINAL_STOP_REASONS[i], r.reason);
    EXPECT_EQ(to_upper_text(r.reason), r.upper);
    EXPECT_EQ(to_text(r.reason), r.code);
    EXPECT_EQ(stop_reason_from_upper_text(r.upper), r.reason);
    EXPECT_EQ(stop_reason_from_any_text(r.upper), r.reason);
    EXPECT_TRUE(is_engine_text_of(r.reason, r.upper));
    if (*r.code != '\0') {
      EXPECT_EQ(stop_reason_from_text(r.code), r.reason);
      EXPECT_EQ(stop_reason_from_any_text(r.code), r.reason);
      EXPECT_EQ(stop_reason_from_upper_text(r.code), std::nullopt);
    }
    EXPECT_EQ(stop_reason_from_text(r.upper), std::nullopt);
    EXPECT_EQ(is_mission_limit(r.reason), r.mission_limit);
    EXPECT_EQ(ends_screen_mission(r.reason), r.ends_screen_mission);
    std::ostringstream printed;
    printed << r.reason;
    EXPECT_EQ(printed.str(), r.upper);
  }
}

TEST(StopReasons, AnyOtherTextNamesNoReason) {
  for (const char* text : {"", "Stop_Loss", "STOP_LOSS ", " stop_loss", "stop_loss\n", "bankrupt", "BANKROLL_LIMIT",
                           "mission_stopped", "consecutive_losses", "USER_STOP", "SPIN_FLOW_STALLED"}) {
    EXPECT_EQ(stop_reason_from_any_text(text), std::nullopt) << text;
    EXPECT_FALSE(is_terminal_stop_reason(text)) << text;
  }
}

}  // namespace
}  // namespace kvaro
