#pragma once
// One consistent picture of the engine, taken under its mutex after every
// operation and published for readers on other threads (the window refreshes
// from it without waiting for the engine). Plain values and texts of static
// storage only, so publishing is a copy of fields: a snapshot handed out is
// immutable and safe to read from any thread.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/engine/pnl_log.hpp"
#include "core/engine/strategy_set.hpp"
#include "core/strategies/strategy_mode.hpp"

namespace kvaro {

// What the status shows of one of the five streak strategies.
struct StreakStatus {
  int spins = 0;
  int consecutive = 0;
  std::string_view streak_chance;  // Divu, Rirudi, Reraza: chance of the current streak
  int streak_section = 0;          // Ardelo, Rerive: dozen or column of the current streak
  int required = 0;
  bool signal = false;
  bool recovery = false;
  double progress = 0.0;
  std::string_view target_chance;
  std::string_view hot_chance;
  std::array<int, 2> targets{};
  int target_count = 0;
  int hot_section = 0;
  int skipped_insufficient_bankroll = 0;
  std::int64_t bets = 0;
  double profit = 0.0;
};

struct OriginalStatus {
  int level = 0;
  int max_level = 0;
  bool pending = false;
  bool bet_active = false;
  bool circuit_breaker = false;
  std::int64_t bets = 0;
  double profit = 0.0;
  int catastrophes = 0;
  int recovery_wait = 0;
  bool waiting_recovery = false;
  double recovery_wait_until = 0.0;  // wall-clock seconds
};

struct EngineStatus {
  StrategyMode mode = StrategyMode::HYBRID;
  StrategySet active;
  bool is_active = false;
  double bankroll = 0.0;
  bool bankroll_proven = false;
  bool original_zero_mission = false;
  double session_profit = 0.0;
  double session_wagered = 0.0;
  double peak_profit = 0.0;
  double max_drawdown = 0.0;
  PnlLog::View per_bet_pnl;
  std::int64_t bets_placed = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  std::int64_t consecutive_losses = 0;
  // Texts of static storage (strategy keys, terminal stop reasons).
  std::optional<std::string_view> last_strategy;
  std::optional<std::string_view> stop_reason;
  bool profit_lock_active = false;
  double profit_lock_peak = 0.0;
  double profit_lock_floor = 0.0;
  double day_loss = 0.0;
  std::optional<double> daily_loss_cap;
  int max_session_minutes = 0;
  std::optional<double> session_started_at;  // engine clock seconds
  // Indexed by the strategy's position in STRATEGY_PRIORITY (divu .. rerive).
  std::array<StreakStatus, 5> streaks{};
  OriginalStatus original;

  // Settings, for readers that must not take the engine's mutex.
  double initial_bankroll = 0.0;
  double stop_loss_pct = 0.0;
  double stop_win_amount = 0.0;
  std::optional<double> profit_lock_pct;
  double profit_lock_step = 0.0;
  bool continuous_live = false;

  const StreakStatus& streak(std::string_view key) const { return streaks.at(strategy_index(key)); }
  const StreakStatus& streak(StrategyKey key) const { return streaks.at(priority_of(key)); }
  StreakStatus& streak(std::string_view key) { return streaks.at(strategy_index(key)); }
};

// Minutes left of the session's time budget: none without a limit, the whole
// budget before a session started, else the seconds left divided by 60 rounded
// up, never below 0.
std::optional<std::int64_t> session_minutes_left(int max_session_minutes, std::optional<double> started_at,
                                                 double clock_now);

// The flat status dictionary (90 keys in their fixed order). `clock_now` is the
// engine clock's reading and `wall_now` the wall clock in seconds, both taken
// by the caller when it reads the snapshot.
nlohmann::ordered_json status_dictionary(const EngineStatus& status, double clock_now, double wall_now);

}  // namespace kvaro
