#pragma once
// The state of the strategy engine, in the groups its operations work on: the
// six strategy objects, the session book, the stop settings, the signal
// identities and the bet-attempt admission. Plain records without locking of
// their own: the engine keeps one of each behind its mutex and hands them, by
// reference, only to the code that runs while it holds that mutex.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/engine/pnl_log.hpp"
#include "core/engine/recommendation.hpp"
#include "core/engine/strategy_set.hpp"
#include "core/runtime/stop_reason.hpp"
#include "core/strategies/ardelo_strategy.hpp"
#include "core/strategies/divu_strategy.hpp"
#include "core/strategies/original_strategy.hpp"
#include "core/strategies/reraza_strategy.hpp"
#include "core/strategies/rerive_strategy.hpp"
#include "core/strategies/rirudi_strategy.hpp"
#include "util/decimal.hpp"

namespace kvaro {

struct AttemptPlan;
class AdmissionSettings;

// A check that the bound browser session installs: takes the attempt plan.
using PlanCheck = std::function<bool(const AttemptPlan&)>;

// The six strategies, created once with the engine and never replaced (other
// components may keep references to them).
struct StrategyObjects {
  static constexpr std::size_t ORIGINAL_INDEX = 5;

  OriginalStrategy original;
  ArdeloStrategy ardelo;
  ReriveStrategy rerive;
  DivuStrategy divu;
  RirudiStrategy rirudi;
  RerazaStrategy reraza;

  // By position in STRATEGY_PRIORITY (0 to 4); `key` names it in the error.
  StreakSignalExpiry& streak_at(std::size_t index, std::string_view key = {}) {
    if (index >= ORIGINAL_INDEX) throw std::out_of_range("estratégia desconhecida: " + std::string(key));
    return *by_priority_[index].streak;
  }
  const StreakSignalExpiry& streak_at(std::size_t index, std::string_view key = {}) const {
    return const_cast<StrategyObjects&>(*this).streak_at(index, key);
  }
  // By position in STRATEGY_PRIORITY (0 to 5).
  Strategy& at(std::size_t index) {
    return index < by_priority_.size() ? *by_priority_[index].strategy : streak_at(index);
  }
  // The strategy object of a key; throws std::out_of_range for another text.
  Strategy& by_key(std::string_view key) {
    const std::size_t i = strategy_index(key);
    if (i == ORIGINAL_INDEX) return original;
    return streak_at(i, key);
  }
  StreakSignalExpiry& streak(std::string_view key) { return streak_at(strategy_index(key), key); }
  const StreakSignalExpiry& streak(std::string_view key) const { return streak_at(strategy_index(key), key); }
  // Calls f(position, strategy) on each streak strategy in STRATEGY_PRIORITY's
  // order (positions 0 to 4), through its own type, so that the calls of its
  // final functions are direct.
  template <class F>
  void for_each_streak(F&& f) {
    f(std::size_t{0}, divu);
    f(std::size_t{1}, rirudi);
    f(std::size_t{2}, reraza);
    f(std::size_t{3}, ardelo);
    f(std::size_t{4}, rerive);
  }
  // The same over all six in the engine's order (ENGINE_ORDER: the Original,
  // Ardelo, Rerive, Divu, Rirudi, Reraza), with their STRATEGY_PRIORITY positions.
  template <class F>
  void for_each_in_engine_order(F&& f) {
    constexpr std::size_t ardelo_at = strategy_index(KEY_ARDELO), rerive_at = strategy_index(KEY_RERIVE),
                          divu_at = strategy_index(KEY_DIVU), rirudi_at = strategy_index(KEY_RIRUDI),
                          reraza_at = strategy_index(KEY_RERAZA);
    f(ORIGINAL_INDEX, original);
    f(ardelo_at, ardelo);
    f(rerive_at, rerive);
    f(divu_at, divu);
    f(rirudi_at, rirudi);
    f(reraza_at, reraza);
  }
  bool any_bet_active() const {
    for (const Strategy* s : std::array<const Strategy*, 6>{&original, &ardelo, &rerive, &divu, &rirudi, &reraza})
      if (s->bet_active.load()) return true;
    return false;
  }

 private:
  // The objects in STRATEGY_PRIORITY's order, looked up on every step of a
  // spin; the objects never move, so the pointers stay valid.
  struct Slot {
    Strategy* strategy;
    StreakSignalExpiry* streak;  // null for the Original
  };
  const std::array<Slot, 6> by_priority_{{{&divu, &divu},
                                          {&rirudi, &rirudi},
                                          {&reraza, &reraza},
                                          {&ardelo, &ardelo},
                                          {&rerive, &rerive},
                                          {&original, nullptr}}};
};

// The money, the counts and the latched stop of the running session.
struct SessionBook {
  double bankroll = 1500.0;
  double initial_bankroll = 1500.0;
  double session_profit = 0.0;
  double session_wagered = 0.0;
  double peak_profit = 0.0;
  double max_drawdown = 0.0;
  PnlLog per_bet_pnl;
  std::int64_t bets_placed = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  std::int64_t consecutive_losses = 0;
  // Confirmed bets and realised profit per strategy, by priority index.
  std::array<std::int64_t, 6> strategy_bets{};
  std::array<double, 6> strategy_profit{};
  bool profit_lock_active = false;
  double profit_lock_peak = 0.0;
  double profit_lock_floor = 0.0;
  // Engine clock seconds at the session's start; none outside a session.
  std::optional<double> session_started_at;
  // The latched terminal reason (static storage); empty while there is none.
  std::string_view stop_reason;
  // The key of the last confirmed bet (static storage); empty when none.
  std::string_view last_bet_strategy;

  // Records a terminal stop reason (given by value or by the engine's text of
  // one); the first one stays until the next session, any other text is ignored.
  void latch_stop(std::string_view reason);
  void latch_stop(StopReason reason);
  // Zeroes the figures of the session (money stays, the stop is not touched).
  void zero_figures() {
    session_profit = 0.0;
    session_wagered = 0.0;
    peak_profit = 0.0;
    max_drawdown = 0.0;
    profit_lock_active = false;
    profit_lock_peak = 0.0;
    profit_lock_floor = 0.0;
    bets_placed = 0;
    wins = 0;
    losses = 0;
    consecutive_losses = 0;
    strategy_bets.fill(0);
    strategy_profit.fill(0.0);
  }
};

// The limits that end a session, as `configure` set them.
struct StopSettings {
  double stop_loss_pct = 0.1;  // a fraction (0.1 is 10 %)
  bool continuous_live = false;
  double stop_win_amount = 100.0;
  int max_consecutive_losses = 6;
  std::optional<double> profit_lock_pct;
  double profit_lock_step = 5.0;
  std::optional<double> daily_loss_cap;
  double day_loss_before = 0.0;
  int max_session_minutes = 0;
};

// Signal identities: "<session>:<spin>:<key>:<serial>". The meaning of a BET
// is its targets, level and recovery flag; a BET of the same meaning keeps its
// identity for the rest of the spin.
struct SignalIdentity {
  struct BetMeaning {
    std::string_view target_chance;
    std::array<int, 3> sections{};
    int section_count = 0;
    int level = 0;
    bool is_recovery = false;
    friend bool operator==(const BetMeaning&, const BetMeaning&) = default;
  };
  struct Entry {
    bool valid = false;
    BetMeaning meaning;
    RecordText id;
  };

  std::string signal_session;
  std::int64_t signal_spin = 0;
  std::int64_t signal_serial = 0;
  std::array<Entry, 6> signal_ids{};  // by priority index
  std::optional<std::string> admitted_signal;
  std::optional<Recommendation> admitted_recommendation;

  // Forgets the identity of one strategy (a key outside the six is ignored).
  void forget(std::string_view key) {
    const std::size_t i = strategy_index(key);
    if (i < signal_ids.size()) signal_ids[i].valid = false;
  }
  void forget_all() {
    for (auto& e : signal_ids) e.valid = false;
  }
};

// Bet-attempt admission: the hooks and the evidence the browser session binds
// (under the engine's mutex) and the engine's own admission flags. All of it
// is cleared when a session starts.
struct AttemptAdmission {
  bool attempt_admission_enabled = false;
  bool attempt_balance_current = false;
  // The engine spin of the last readable table balance.
  std::optional<std::int64_t> attempt_balance_round;
  // The browser session's frozen admission settings; none: the engine's own.
  std::shared_ptr<const AdmissionSettings> attempt_admission_settings;
  PlanCheck attempt_recovery_verifier;
  PlanCheck attempt_composition_verifier;
  // An earlier attempt is still exposed at the table.
  bool attempt_exposure = false;
  // The mission's reference balance, fixed by the first admitted attempt.
  std::optional<Decimal> attempt_reference;
  std::optional<std::int64_t> insufficient_balance_suspect;
  bool admission_persistence_failed = false;
  // Retires the Original recovery lineage; answers true when done.
  std::function<bool()> retire_original_recovery;
  // Original-zero mission and balance evidence.
  bool original_zero_reference_pending = false;
  bool bankroll_proven = false;
};

}  // namespace kvaro
