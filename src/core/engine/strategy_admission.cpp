#include "core/engine/strategy_admission.hpp"

#include <algorithm>
#include <exception>

#include "core/runtime/logging.hpp"
#include "core/strategies/original_strategy.hpp"

namespace kvaro {

namespace {

Logger* admission_log() {
  static Logger* logger = get_logger("core.strategy_admission");
  return logger;
}

// The message of a caught failure, or its type when it carries none.
std::string failure_text(std::exception_ptr e) {
  const ExceptionDescription d = describe_exception(std::move(e));
  return d.message.empty() ? d.type_name : d.message;
}

// Retires the Original's recovery lineage through the session's hook; anything
// but a confirmed retirement (a false answer or a failure) stops all admission.
void retire_original_recovery(StrategyManager& m) KVARO_REQUIRES(m._lock) {
  if (!m._retire_original_recovery) return;
  bool retired = false;
  try {
    retired = m._retire_original_recovery();
  } catch (...) {
    admission_log()->error("Falha ao retirar a recuperação da Original: {}", failure_text(std::current_exception()));
  }
  if (!retired) m._admission_persistence_failed = true;
}

}  // namespace

bool preserves_cycle(std::string_view code) {
  return std::find(PRESERVE_CYCLE.begin(), PRESERVE_CYCLE.end(), code) != PRESERVE_CYCLE.end();
}

void discard_cycle(StrategyManager& m, std::string_view name) {
  Strategy& s = m.strategy(name);
  if (s.bet_active.load()) return;
  if (name == KEY_ORIGINAL) {
    if (m.original.level > 0) retire_original_recovery(m);
    m.original.level = 0;
    m.original.pending_bet = false;
    m.original.awaiting_enabled = true;
    m.original.is_waiting_recovery = false;
  } else if (name == KEY_ARDELO || name == KEY_RERIVE) {
    static_cast<DozenColumnStrategy&>(s).cancel_cycle_insufficient_bankroll();
  } else {
    StreakSignalExpiry& streak = m.streak_strategy(name);
    streak.is_recovery_bet = false;
    streak.signal_active = false;
  }
  m._forget_signal_unsafe(name);
}

bool downgrade_to_base(StrategyManager& m, std::string_view name) {
  Strategy& s = m.strategy(name);
  if (s.bet_active.load()) return false;
  if (name == KEY_ORIGINAL) {
    if (m.original.level == 0) return false;
    retire_original_recovery(m);
    m.original.level = 0;
    m.original.is_waiting_recovery = false;
  } else {
    StreakSignalExpiry& streak = m.streak_strategy(name);
    if (!streak.is_recovery_bet) return false;
    streak.is_recovery_bet = false;
  }
  m._forget_signal_unsafe(name);
  return true;
}

Decimal smallest_active_base(const StrategyManager& m) {
  std::optional<Decimal> smallest;
  for (std::string_view key : m.active_strategies().keys()) {
    Decimal base;
    if (key == KEY_ORIGINAL) {
      base = Decimal(5 * OriginalStrategy::LEVEL_VALUES[0]);
    } else {
      const double unit = m.streak_strategy(key).base_unit.load();
      base = Decimal::from_double(key == KEY_ARDELO || key == KEY_RERIVE ? 2 * unit : unit);
    }
    if (!smallest || base < *smallest) smallest = base;
  }
  return smallest.value_or(Decimal(0));
}

std::optional<std::int64_t> _balance_read_round(const StrategyManager& m, bool tracked) {
  if (tracked) return m._attempt_balance_round;
  return m._signal_spin;
}

bool _insufficient_balance_confirmed(StrategyManager& m, bool tracked) {
  const std::optional<std::int64_t> spin = _balance_read_round(m, tracked);
  if (!spin) return false;
  if (!m._insufficient_balance_suspect) {
    m._insufficient_balance_suspect = spin;
    return false;
  }
  return *spin > *m._insufficient_balance_suspect;
}

}  // namespace kvaro
