#pragma once
// The engine's side of bet-attempt admission: the attempt builder that turns a
// due signal into BET, SKIP or STOP through the admission policy, and the
// bookkeeping around one attempt (feeding numbers, collecting signals, table
// balances, the confirmation rebuild and the settlement callbacks).
//
// Free functions over the engine (`manager`). Unless a line says otherwise the
// caller holds the engine's `_lock`; none takes a lock of its own.
// Log lines go to the logger "core.strategy_admission" at information level.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/recommendation.hpp"
#include "core/engine/strategy_manager.hpp"
#include "util/decimal.hpp"

namespace kvaro {

class AdmissionSettings;

// Refusal codes that keep a strategy's signal instead of discarding its cycle.
inline constexpr std::array<std::string_view, 2> PRESERVE_CYCLE{"exposure_in_progress", "balance_unknown"};
bool preserves_cycle(std::string_view code);

// ---- attempt builder ---------------------------------------------------------
// The recommendation for the due signal of strategy `name`.
Recommendation build_attempt(StrategyManager& manager, std::string_view name) KVARO_REQUIRES(manager._lock);
// The settings the engine's selection judges by: those the browser session
// bound, else the engine's own; continuous when the engine is.
AdmissionSettings attempt_settings(const StrategyManager& manager) KVARO_REQUIRES(manager._lock);
// The recovery levels the mission allows the Original (attempt_settings' field).
std::int64_t attempt_original_recoveries(const StrategyManager& manager) KVARO_REQUIRES(manager._lock);
// Drops the future intent of the strategy's cycle; counters and losses stay.
void discard_cycle(StrategyManager& manager, std::string_view name) KVARO_REQUIRES(manager._lock);
// Turns a recovery without a placed bet into a base bet on the same target.
bool downgrade_to_base(StrategyManager& manager, std::string_view name) KVARO_REQUIRES(manager._lock);
// The smallest whole base bet among the active strategies.
Decimal smallest_active_base(const StrategyManager& manager) KVARO_REQUIRES(manager._lock);
// The engine spin of the balance reading in use (the engine's own spin when untracked).
std::optional<std::int64_t> _balance_read_round(const StrategyManager& manager, bool tracked) KVARO_REQUIRES(manager._lock);
// Whether a short balance is confirmed by a reading of a later spin; a first
// short reading records the suspicion and answers false.
bool _insufficient_balance_confirmed(StrategyManager& manager, bool tracked) KVARO_REQUIRES(manager._lock);

// ---- bookkeeping -------------------------------------------------------------
// The current recommendation rebuilt for the confirmation of `recommendation`,
// without asking the recovery verifier again for an admitted Original recovery.
// An empty map when there is none.
Recommendation confirmation_recommendation(StrategyManager& manager, const Recommendation& recommendation) KVARO_REQUIRES(manager._lock);
// Feeds the number to the tracked streak strategies (Divu, Rirudi, Reraza, Ardelo, Rerive).
void record_strategy_histories(StrategyManager& manager, int number, const StrategySet& tracking) KVARO_REQUIRES(manager._lock);
// Writes the tracked strategies' signal flags into the number's result.
void detect_strategy_signals(StrategyManager& manager, int number, const StrategySet& tracking,
                             NumberResult& result) KVARO_REQUIRES(manager._lock);
// A table balance reading (an exact decimal amount, or none). Takes the lock itself.
void update_attempt_balance(StrategyManager& manager, const std::optional<Decimal>& balance) KVARO_EXCLUDES(manager._lock);
// The same with the lock held.
void apply_attempt_balance(StrategyManager& manager, const std::optional<Decimal>& balance)
    KVARO_REQUIRES(manager._lock);
// Runs after the engine released its lock: first the orphans whose strategy
// is not deferred, then the callback of each strategy the result settled. Every
// callback is removed before it is called and every one is called: a failing
// callback does not stop the others. Returns one text per failure (and logs it).
std::vector<std::string> notify_settlements(StrategyManager& manager, int number, const NumberResult& result,
                                            const StrategySet& defer = {}) KVARO_EXCLUDES(manager._lock);

}  // namespace kvaro
