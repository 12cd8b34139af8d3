#pragma once
// The backtester: replays a sequence of winning numbers through a fresh
// strategy engine in the live loop's cycle (settle the number, ask for the
// recommendation, confirm a BET), without waiting, reading or clicking, and
// measures the outcome. Deterministic; touches no file, window or shared state,
// so runs may execute on any thread, several at once.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/strategies/strategy_keys.hpp"

namespace kvaro {

// The six strategy keys in the engine's priority order: the table's own.
inline constexpr const auto& ALL_STRATEGIES = STRATEGY_PRIORITY;

// One simulation's configuration; a default record is the application's own.
struct BacktestConfig {
  double bankroll = 1000.0;
  // Keys other than the six strategy keys are ignored; an empty set runs Divu alone.
  std::set<std::string> active{ALL_STRATEGIES.begin(), ALL_STRATEGIES.end()};
  double stop_loss_pct = 10.0;  // percent of the starting bankroll
  double stop_win_amount = 100.0;
  int divu_consecutive = 5;
  double divu_base_unit = 5.0;
  int rirudi_consecutive = 5;
  double rirudi_base_unit = 5.0;
  int reraza_consecutive = 5;
  double reraza_base_unit = 5.0;
  int ardelo_consecutive = 6;
  double ardelo_base_unit = 5.0;
  int rerive_consecutive = 6;
  double rerive_base_unit = 5.0;
  int original_max_level = 2;
  int original_recovery_wait = 0;  // minutes
  // The engine's continuous mission mode, as a real browser mission runs it (its own
  // admission rules, no session loss budget on a bet). A live mission's mode, not a
  // tuning: configure_kwargs and to_json leave it out.
  bool continuous_live = false;

  // The engine's 14 named settings, in order ("stop_loss_pct" stays a percentage).
  nlohmann::ordered_json configure_kwargs() const;
  // Every field but continuous_live by name in declaration order, "active" as the
  // sorted key list.
  nlohmann::ordered_json to_json() const;
  // The inverse of to_json for a map in that form; a missing field keeps its
  // default. Throws nlohmann::json::exception for a value of the wrong kind.
  static BacktestConfig from_json(const nlohmann::ordered_json& value);

  bool operator==(const BacktestConfig&) const = default;
};

struct StrategyTotals {
  std::string key;
  std::int64_t bets = 0;
  double profit = 0.0;
  bool operator==(const StrategyTotals&) const = default;
};

// The totals of one simulation; a default record is the empty result.
struct BacktestResult {
  std::int64_t spins = 0;
  std::int64_t bets = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  double win_rate = 0.0;  // percent
  double profit = 0.0;
  double wagered = 0.0;
  double roi = 0.0;  // percent
  double peak_profit = 0.0;
  double max_drawdown = 0.0;
  double final_bankroll = 0.0;
  bool ended_early = false;
  std::optional<std::string> stop_reason;
  std::vector<StrategyTotals> per_strategy;  // ALL_STRATEGIES order after a run
  std::vector<double> per_bet_pnl;

  // The 15 fields by name in declaration order; "per_strategy" maps each key
  // to {"bets", "profit"}.
  nlohmann::ordered_json to_dict() const;
  bool operator==(const BacktestResult&) const = default;
};

// Replays `sequence` (numbers outside 0..36 are skipped) with `config`, or the
// default configuration. Engine errors reach the caller unchanged.
BacktestResult run_backtest(std::span<const int> sequence, const std::optional<BacktestConfig>& config = std::nullopt);

// Four lines: spins, bets and win rate; profit, stake and ROI; peak, drawdown
// and final bankroll; early end and its reason.
std::string summarize(const BacktestResult& result);

}  // namespace kvaro
