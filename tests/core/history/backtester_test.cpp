#include "core/history/backtester.hpp"

#include <gtest/gtest.h>

namespace kvaro {
namespace {

using ojson = nlohmann::ordered_json;

BacktestConfig divu_three() {
  BacktestConfig cfg;
  cfg.active = {"divu"};
  cfg.divu_consecutive = 3;
  return cfg;
}

// Divu alone, a run of three: reds 1 3 5 call black (5.00), 2 wins (+5);
// blacks 2 4 6 call red, 8 loses (-5), the recovery doubles to 10.00 and loses
// on 0 (-10); reds 7 9 12 call black once more, a bet no number settles.
const std::vector<int> kSequence{1, 3, 5, 2, 4, 6, 8, 0, 7, 9, 12};

TEST(Backtester, OutcomeOfAShortSequenceByHand) {
  const BacktestResult r = run_backtest(kSequence, divu_three());
  EXPECT_EQ(r.spins, 11);
  EXPECT_EQ(r.bets, 4);
  EXPECT_EQ(r.wins, 1);
  EXPECT_EQ(r.losses, 2);
  EXPECT_EQ(r.win_rate, 25.0);
  EXPECT_EQ(r.profit, -10.0);
  EXPECT_EQ(r.wagered, 25.0);
  EXPECT_EQ(r.roi, -40.0);
  EXPECT_EQ(r.peak_profit, 5.0);
  EXPECT_EQ(r.max_drawdown, 15.0);
  EXPECT_EQ(r.final_bankroll, 990.0);
  EXPECT_FALSE(r.ended_early);
  EXPECT_FALSE(r.stop_reason);
  EXPECT_EQ(r.per_bet_pnl, (std::vector<double>{5.0, -5.0, -10.0}));
  ASSERT_EQ(r.per_strategy.size(), 6u);
  EXPECT_EQ(r.per_strategy[0], (StrategyTotals{"divu", 4, -10.0}));
  for (std::size_t i = 1; i < 6; ++i)
    EXPECT_EQ(r.per_strategy[i], (StrategyTotals{std::string(ALL_STRATEGIES[i]), 0, 0.0}));
  EXPECT_EQ(summarize(r),
            "giros=11  apostas=4  win_rate=25.0%\n"
            "lucro=R$-10.00  apostado=R$25.00  ROI=-40.0%\n"
            "pico=R$+5.00  drawdown=R$15.00  banca_final=R$990.00\n"
            "encerrou_cedo=False  motivo=None");

  // Numbers outside 0..36 are not spins; the rest replay as if adjacent.
  std::vector<int> noisy{-1, 1, 3, 37, 5, 2, 4, 6, 8, 0, 7, 9, 12, 99};
  EXPECT_EQ(run_backtest(noisy, divu_three()), r);
  EXPECT_EQ(run_backtest(kSequence, divu_three()), r);  // deterministic
}

TEST(Backtester, EngineStopEndsTheRunEarly) {
  BacktestConfig cfg = divu_three();
  cfg.stop_win_amount = 5.0;
  const BacktestResult r = run_backtest(kSequence, cfg);
  EXPECT_TRUE(r.ended_early);
  EXPECT_EQ(r.stop_reason, "STOP_WIN");
  EXPECT_EQ(r.spins, 4);  // the number that won counts; the rest is unread
  EXPECT_EQ(r.bets, 1);
  EXPECT_EQ(r.profit, 5.0);
}

TEST(Backtester, AContinuousMissionsReplayHasNoSessionLossBudget) {
  // The Original wins its first entry (25.00) on 6 and loses the next on 35; under a
  // 10 % stop-loss its 150.00 recovery could pass the stop-loss, which an ordinary
  // mission refuses and a continuous one places (won on 17).
  const std::vector<int> numbers{16, 6, 0, 34, 20, 35, 16, 17};
  BacktestConfig cfg;
  cfg.active = {"original"};
  cfg.stop_loss_pct = 10.0;
  const BacktestResult ordinary = run_backtest(numbers, cfg);
  cfg.continuous_live = true;
  const BacktestResult continuous = run_backtest(numbers, cfg);
  EXPECT_EQ(ordinary.per_bet_pnl, (std::vector<double>{5.0, -25.0}));
  EXPECT_EQ(continuous.per_bet_pnl, (std::vector<double>{5.0, -25.0, 30.0}));
  EXPECT_EQ(continuous.wagered, 200.0);
  // The mode is a mission's, not a tuning that configurations store.
  BacktestConfig tuning = cfg;
  tuning.continuous_live = false;
  EXPECT_EQ(cfg.to_json(), tuning.to_json());
  EXPECT_EQ(cfg.configure_kwargs(), tuning.configure_kwargs());
}

TEST(Backtester, EmptyRunsAndDefaults) {
  const BacktestResult empty = run_backtest(std::vector<int>{-3, 40});
  EXPECT_EQ(empty.spins, 0);
  EXPECT_EQ(empty.bets, 0);
  EXPECT_EQ(empty.final_bankroll, 1000.0);
  EXPECT_FALSE(empty.stop_reason);
  EXPECT_TRUE(empty.per_bet_pnl.empty());
  const ojson dict = empty.to_dict();
  std::vector<std::string> keys;
  for (const auto& [k, v] : dict.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"spins", "bets", "wins", "losses", "win_rate", "profit", "wagered", "roi",
                                            "peak_profit", "max_drawdown", "final_bankroll", "ended_early",
                                            "stop_reason", "per_strategy", "per_bet_pnl"}));
  EXPECT_EQ(dict["per_strategy"].dump(),
            R"({"divu":{"bets":0,"profit":0.0},"rirudi":{"bets":0,"profit":0.0},"reraza":{"bets":0,"profit":0.0},)"
            R"("ardelo":{"bets":0,"profit":0.0},"rerive":{"bets":0,"profit":0.0},"original":{"bets":0,"profit":0.0}})");
  EXPECT_TRUE(dict["stop_reason"].is_null());

  EXPECT_EQ(BacktestConfig{}.configure_kwargs().dump(),
            R"({"stop_loss_pct":10.0,"stop_win_amount":100.0,"divu_consecutive":5,"divu_base_unit":5.0,)"
            R"("rirudi_consecutive":5,"rirudi_base_unit":5.0,"reraza_consecutive":5,"reraza_base_unit":5.0,)"
            R"("ardelo_consecutive":6,"ardelo_base_unit":5.0,"rerive_consecutive":6,"rerive_base_unit":5.0,)"
            R"("original_max_level":2,"original_recovery_wait":0})");

  // No configuration is the default configuration; an empty or foreign set runs Divu alone.
  std::vector<int> spins;
  for (int i = 0; i < 300; ++i) spins.push_back((i * 7 + i / 5) % 37);
  EXPECT_EQ(run_backtest(spins), run_backtest(spins, BacktestConfig{}));
  BacktestConfig none;
  none.active = {};
  BacktestConfig foreign;
  foreign.active = {"roleta"};
  BacktestConfig divu;
  divu.active = {"divu"};
  EXPECT_EQ(run_backtest(spins, none), run_backtest(spins, divu));
  EXPECT_EQ(run_backtest(spins, foreign), run_backtest(spins, divu));

  BacktestResult shown;
  EXPECT_EQ(summarize(shown),
            "giros=0  apostas=0  win_rate=0.0%\n"
            "lucro=R$+0.00  apostado=R$0.00  ROI=+0.0%\n"
            "pico=R$+0.00  drawdown=R$0.00  banca_final=R$0.00\n"
            "encerrou_cedo=False  motivo=None");
}

}  // namespace
}  // namespace kvaro
