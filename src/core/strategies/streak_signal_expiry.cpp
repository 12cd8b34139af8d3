#include "core/strategies/streak_signal_expiry.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kvaro {

void StreakSignalExpiry::expire_signal() {
  if (!bet_active.load() && signal_active && !is_recovery_bet) signal_active = false;
}

void StreakSignalExpiry::reset_common() noexcept {
  spins = 0;
  current_consecutive_count = 0;
  signal_active = false;
  bet_active.store(false);
  is_recovery_bet = false;
  signals_generated = 0;
  total_bets = 0;
  total_wins = 0;
  total_losses = 0;
}

void StreakSignalExpiry::open_bet() noexcept {
  bet_active.store(true);
  signal_active = false;
  ++total_bets;
}

bool StreakSignalExpiry::close_bet(bool won) noexcept {
  bet_active.store(false);
  if (won) {
    ++total_wins;
    is_recovery_bet = false;
    return true;
  }
  ++total_losses;
  if (is_recovery_bet) {
    // There is never a second recovery.
    is_recovery_bet = false;
    return true;
  }
  is_recovery_bet = true;
  signal_active = true;
  return false;
}

void StreakSignalExpiry::put_cycle_status(nlohmann::ordered_json& s) const {
  s["is_recovery"] = is_recovery_bet;
  s["signals_generated"] = signals_generated;
  s["total_bets"] = total_bets;
  s["total_wins"] = total_wins;
  s["total_losses"] = total_losses;
  s["win_rate"] = win_rate();
  s["progress"] = progress();
}

double StreakSignalExpiry::win_rate() const noexcept {
  return static_cast<double>(total_wins) / std::max(1, total_bets) * 100;
}

double StreakSignalExpiry::progress() const noexcept {
  return static_cast<double>(current_consecutive_count) / std::max(1, required_consecutive);
}

double StreakSignalExpiry::checked_base_unit() const noexcept {
  const double unit = base_unit.load();
  assert(std::isfinite(unit) && unit > 0.0 && "base_unit must be a positive amount");
  return unit;
}

}  // namespace kvaro
