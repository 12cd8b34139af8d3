// Number settlement, in the order the engine runs it: expire the unplaced
// signals, settle the placed bets (the streak strategies in priority order,
// the Original after the histories), record the number, detect the new
// signals, latch the stops, book every result and move the profit lock; then,
// outside the lock, the settlement callbacks.
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "core/engine/strategy_manager.hpp"
#include "core/runtime/logging.hpp"
#include "core/strategies/stop_reasons.hpp"
#include "util/pynum.hpp"

namespace kvaro {

namespace {

// ENGINE_ORDER as positions in STRATEGY_PRIORITY, and the other way round.
constexpr std::array<std::size_t, 6> ENGINE_ORDER_PRIORITY = [] {
  std::array<std::size_t, 6> out{};
  for (std::size_t i = 0; i < ENGINE_ORDER.size(); ++i) out[i] = strategy_index(ENGINE_ORDER[i]);
  return out;
}();
constexpr std::array<std::size_t, 6> PRIORITY_ENGINE_POSITION = [] {
  std::array<std::size_t, 6> out{};
  for (std::size_t p = 0; p < STRATEGY_PRIORITY.size(); ++p) out[p] = engine_position(STRATEGY_PRIORITY[p]);
  return out;
}();

// The streak strategies (positions 0 to 4 of STRATEGY_PRIORITY: Divu, Rirudi,
// Reraza, Ardelo, Rerive) with their places in a number's result.
constexpr std::array<std::size_t, 5> STREAK_RESULT_POSITION = [] {
  std::array<std::size_t, 5> out{};
  for (StrategyKey key : STREAK_STRATEGIES) out[priority_of(key)] = engine_position(key);
  return out;
}();

Logger* settlement_log() {
  static Logger* logger = get_logger("core.strategies");
  return logger;
}

Logger* callback_log() {
  static Logger* logger = get_logger("core.strategy_admission");
  return logger;
}

NumberResult new_result(int number) {
  NumberResult r;
  r.number = number;
  return r;
}

// The canonical text of a terminal stop reason; empty for any other text.
std::string_view terminal_reason(std::string_view reason) {
  const std::optional<StopReason> known = stop_reason_from_upper_text(reason);
  return known ? to_upper_text(*known) : std::string_view();
}

// The message of a caught failure, or its type when it carries none.
std::string exception_text(const std::exception_ptr& e) {
  const ExceptionDescription d = describe_exception(e);
  return d.message.empty() ? d.type_name : d.message;
}

}  // namespace

// ---- number settlement ----------------------------------------------------------

NumberResult StrategyManager::process_number(int number, const StrategySet& defer) {
  NumberResult result = new_result(number);
  {
    EngineLock held(*this);
    ++signals_.signal_spin;
    signals_.admitted_signal.reset();
    signals_.forget_all();
    try {
      settle_into(number, defer, StrategySet::all(), result);
    } catch (...) {
      // What was booked before the failure stays booked: the caller still gets
      // it, marked, so that it reaches the profile and the daily ledger.
      const std::string error = exception_text(std::current_exception());
      settlement_log()->error("Falha na liquidação do número {}: {}", number, error);
      result.settlement_failed = true;
      result.settlement_error = error;
      try {
        finish_stops(result);
      } catch (...) {
        settlement_log()->error("Falha ao conferir as paradas após a liquidação: {}",
                                exception_text(std::current_exception()));
      }
    }
  }
  result.callback_errors = notify_settlements(number, result, defer);
  return result;
}

NumberResult StrategyManager::settle_number(int number, const StrategySet& defer, const StrategySet& tracking) {
  NumberResult result = new_result(number);
  settle_into(number, defer, tracking, result);
  return result;
}

void StrategyManager::settle_into(int number, const StrategySet& defer, const StrategySet& tracking,
                                  NumberResult& result) {
  static_assert(ENGINE_ORDER_PRIORITY == std::array<std::size_t, 6>{5, 3, 4, 0, 1, 2},
                "for_each_in_engine_order calls the strategies in ENGINE_ORDER");
  strategies_.for_each_in_engine_order([&](std::size_t p, auto& strategy) {
    if (tracking.contains_index(p)) strategy.expire_signal();
  });

  std::array<bool, 6>& settle = result.had_bet;
  for (std::size_t i = 0; i < ENGINE_ORDER.size(); ++i) {
    const std::size_t p = ENGINE_ORDER_PRIORITY[i];
    settle[i] = strategies_.at(p).bet_active.load() && !defer.contains_index(p);
  }

  // The streak strategies settle in priority order, the Original after them.
  // Called here, under the engine's lock (the analysis does not follow it into the lambda).
  strategies_.for_each_streak([&](std::size_t p, auto& streak) KVARO_NO_THREAD_SAFETY_ANALYSIS {
    const std::size_t i = PRIORITY_ENGINE_POSITION[p];
    if (!settle[i]) return;
    const BetSettlement s = streak.settle(number);
    record_bet_result(STRATEGY_PRIORITY[p], s.won, s.profit, s.wagered);
    result.streak[i] = StreakOutcome{s.won, s.profit, s.was_recovery};
  });

  // Every tracked streak strategy records the number.
  strategies_.for_each_streak([&](std::size_t p, auto& streak) {
    if (tracking.contains_index(p)) streak.record_number(number);
  });

  if (settle[0]) settle_original(number, result);

  // The tracked strategies' signal flags go into the number's result.
  strategies_.for_each_streak([&](std::size_t p, auto& streak) {
    if (tracking.contains_index(p)) result.signal[STREAK_RESULT_POSITION[p]] = streak.should_bet();
  });
  if (tracking.contains_index(ORIGINAL_INDEX))
    result.signal[engine_position(KEY_ORIGINAL)] = strategies_.original.check_signal(number);
  finish_stops(result);
}

void StrategyManager::settle_original(int number, NumberResult& result) {
  OriginalStrategy& original = strategies_.original;
  const OriginalSettlement r = original.process_number(number, _original_zero_mission_enabled());
  result.original = r;
  if (!r.had_bet) return;
  record_bet_result(KEY_ORIGINAL, r.won, r.profit, r.wagered);
  if (stops_.continuous_live) {
    if (r.catastrophe) {
      restart_original_progression();
    } else if (r.circuit_breaker) {
      original.circuit_breaker_active = false;
      original.last_level_arrivals = 0;
    }
    return;
  }
  if (r.catastrophe && !admission_.attempt_admission_enabled) latch_stop(StopReason::catastrophe);
  if (r.circuit_breaker) latch_stop(StopReason::circuit_breaker);
}

void StrategyManager::finish_stops(NumberResult& result) {
  if (const auto reason = check_stops()) latch_stop(*reason);
  if (!book_.stop_reason.empty()) {
    result.should_stop = true;
    result.stop_reason = book_.stop_reason;
  }
}

std::vector<std::pair<std::string, double>> StrategyManager::iter_settled(const NumberResult& result) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [key, profit] : result.settled()) out.emplace_back(std::string(key), profit);
  return out;
}

void SessionBook::latch_stop(std::string_view reason) {
  if (stop_reason.empty()) stop_reason = terminal_reason(reason);
}

void SessionBook::latch_stop(StopReason reason) {
  if (stop_reason.empty()) stop_reason = to_upper_text(reason);
}

void StrategyManager::latch_external_stop(std::string_view reason) {
  if (!is_terminal_stop_reason(reason))
    throw std::invalid_argument("motivo de parada não terminal: " + py_repr_text(reason));
  EngineLock held(*this);
  latch_stop(reason);
}

void StrategyManager::restart_original_progression() {
  OriginalStrategy& original = strategies_.original;
  original.level = 0;
  original.circuit_breaker_active = false;
  original.last_level_arrivals = 0;
  original.is_waiting_recovery = false;
}

// ---- bookkeeping and profit lock ----------------------------------------------------

void StrategyManager::record_bet_result(std::string_view strategy_key, bool won, double profit, double /*wagered*/) {
  SessionBook& b = book_;
  b.session_profit += profit;
  b.bankroll += profit;
  b.per_bet_pnl.push_back(profit);
  if (won) {
    ++b.wins;
    b.consecutive_losses = 0;
  } else {
    ++b.losses;
    ++b.consecutive_losses;
  }
  const std::size_t i = strategy_index(strategy_key);
  if (i < b.strategy_profit.size()) b.strategy_profit[i] += profit;
  if (b.session_profit > b.peak_profit) b.peak_profit = b.session_profit;
  const double drawdown = b.peak_profit - b.session_profit;
  if (drawdown > b.max_drawdown) b.max_drawdown = drawdown;
  update_profit_lock();
}

void StrategyManager::update_profit_lock() {
  SessionBook& b = book_;
  if (!stops_.profit_lock_pct || stops_.continuous_live) return;
  if (!b.profit_lock_active && b.session_profit >= stops_.stop_win_amount) b.profit_lock_active = true;
  if (!b.profit_lock_active) return;
  b.profit_lock_peak = std::max(b.profit_lock_peak, b.session_profit);
  const double raw = (*stops_.profit_lock_pct / 100.0) * b.profit_lock_peak;
  const double candidate = std::floor(raw / stops_.profit_lock_step + 1e-09) * stops_.profit_lock_step;
  b.profit_lock_floor = std::max(b.profit_lock_floor, candidate);
}

std::vector<std::string> StrategyManager::notify_settlements(int number, const NumberResult& result,
                                                             const StrategySet& defer) {
  std::vector<std::string> failures;
  if (settlements_.empty()) return failures;
  auto call = [&](const std::string& key, const SettlementCallback& callback) {
    try {
      callback(number);
    } catch (...) {
      const std::string text = key + ": " + exception_text(std::current_exception());
      callback_log()->error("Falha no retorno de liquidação ({}) do número {}", text, number);
      failures.push_back(text);
    }
  };
  for (const auto& [key, callback] : settlements_.take_orphans(defer)) call(key, callback);
  if (!settlements_.has_pending()) return failures;
  for (const auto& [key, profit] : result.settled())
    if (std::optional<SettlementCallback> callback = settlements_.take(key)) call(std::string(key), *callback);
  return failures;
}

}  // namespace kvaro
