#include "reduvuze_ved/session/mission_limits.hpp"

#include <algorithm>

namespace kvaro::session {

void MissionLimits::start(const std::optional<Decimal>& stop_loss, const std::optional<Decimal>& stop_win,
                          const std::optional<Decimal>& lock_pct, const std::optional<Decimal>& lock_step,
                          const std::optional<Decimal>& daily_loss_budget) {
  AnnotatedRecursiveLock lock(owner_);
  profit_ = Decimal();
  stop_loss_ = stop_loss;
  stop_win_ = stop_win;
  profit_lock_pct_ = lock_pct;
  profit_lock_step_ = lock_step;
  daily_loss_budget_ = daily_loss_budget;
  lock_active_ = false;
  lock_peak_ = Decimal();
  lock_floor_ = Decimal();
}

Decimal MissionLimits::profit() const {
  AnnotatedRecursiveLock lock(owner_);
  return profit_;
}

void MissionLimits::set_profit(const Decimal& profit) {
  AnnotatedRecursiveLock lock(owner_);
  profit_ = profit;
}

std::optional<Decimal> MissionLimits::stop_loss() const {
  AnnotatedRecursiveLock lock(owner_);
  return stop_loss_;
}

void MissionLimits::set_stop_loss(const std::optional<Decimal>& stop_loss) {
  AnnotatedRecursiveLock lock(owner_);
  stop_loss_ = stop_loss;
}

std::optional<Decimal> MissionLimits::daily_loss_budget() const {
  AnnotatedRecursiveLock lock(owner_);
  return daily_loss_budget_;
}

std::optional<Decimal> MissionLimits::active_lock_floor() const {
  AnnotatedRecursiveLock lock(owner_);
  if (!lock_active_) return std::nullopt;
  return lock_floor_;
}

std::pair<Decimal, Decimal> MissionLimits::lock_peak_and_floor() const {
  AnnotatedRecursiveLock lock(owner_);
  return {lock_peak_, lock_floor_};
}

void MissionLimits::update_lock(bool continuous) {
  AnnotatedRecursiveLock lock(owner_);
  if (!profit_lock_pct_ || continuous || !profit_lock_step_) return;
  if (!lock_active_ && stop_win_ && profit_ >= *stop_win_) lock_active_ = true;
  if (!lock_active_) return;
  lock_peak_ = std::max(lock_peak_, profit_);
  const Decimal steps =
      (*profit_lock_pct_ / Decimal(100) * lock_peak_ / *profit_lock_step_).quantize_exponent(0, ROUND_FLOOR);
  lock_floor_ = std::max(lock_floor_, steps * *profit_lock_step_);
}

std::optional<StopReason> MissionLimits::terminal_reason(const Decimal& total, bool continuous) const {
  AnnotatedRecursiveLock lock(owner_);
  const bool lock_on = profit_lock_pct_.has_value() && !continuous;
  const Decimal loss = -profit_;
  if (!continuous && daily_loss_budget_ && (loss >= *daily_loss_budget_ || loss + total > *daily_loss_budget_))
    return StopReason::daily_loss_cap;
  if (stop_loss_ && profit_ <= -*stop_loss_) return StopReason::stop_loss;
  if (lock_on && lock_active_ && (profit_ <= lock_floor_ || profit_ - total < lock_floor_))
    return StopReason::profit_lock;
  if (!lock_on && stop_win_ && profit_ >= *stop_win_) return StopReason::stop_win;
  return std::nullopt;
}

}  // namespace kvaro::session
