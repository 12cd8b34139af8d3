#pragma once
// MissionLimits: the running mission's terminal limits and its profit lock.
//
// The session owner holds one. It keeps the session's profit, the stop loss
// and stop win, the profit lock (its share, step, whether it is on, the peak
// and the floor) and the daily loss budget, and answers which terminal limit,
// if any, the mission has reached.
//
// Thread contract: the fields are guarded by the session's own recursive
// mutex, which every member takes for its read or change, also when the
// session already holds it (no lock is added to the session's order).
#include <optional>
#include <string>
#include <utility>

#include "core/runtime/stop_reason.hpp"
#include "util/annotated_mutex.hpp"
#include "util/decimal.hpp"

namespace kvaro::session {

class MissionLimits {
 public:
  // `owner` is the session's mutex, which guards the limits.
  explicit MissionLimits(AnnotatedRecursiveMutex& owner) : owner_(owner) {}
  MissionLimits(const MissionLimits&) = delete;
  MissionLimits& operator=(const MissionLimits&) = delete;

  // A new mission's limits: the profit starts at zero and the lock off.
  void start(const std::optional<Decimal>& stop_loss, const std::optional<Decimal>& stop_win,
             const std::optional<Decimal>& lock_pct, const std::optional<Decimal>& lock_step,
             const std::optional<Decimal>& daily_loss_budget);

  Decimal profit() const;
  void set_profit(const Decimal& profit);
  std::optional<Decimal> stop_loss() const;
  void set_stop_loss(const std::optional<Decimal>& stop_loss);
  std::optional<Decimal> daily_loss_budget() const;
  // The lock's floor while the lock is on, else none.
  std::optional<Decimal> active_lock_floor() const;
  std::pair<Decimal, Decimal> lock_peak_and_floor() const;

  // Turns the lock on once the profit reaches the stop win, then raises the
  // peak and the floor (whole steps of the locked share). A continuous
  // mission keeps no lock.
  void update_lock(bool continuous);
  // The terminal limit a further stake of `total` would reach (the daily loss
  // cap, the stop loss, the profit lock or the stop win), or none.
  std::optional<StopReason> terminal_reason(const Decimal& total, bool continuous) const;

 private:
  AnnotatedRecursiveMutex& owner_;
  Decimal profit_ KVARO_GUARDED_BY(owner_);
  std::optional<Decimal> stop_loss_ KVARO_GUARDED_BY(owner_);
  std::optional<Decimal> stop_win_ KVARO_GUARDED_BY(owner_);
  std::optional<Decimal> profit_lock_pct_ KVARO_GUARDED_BY(owner_);
  std::optional<Decimal> profit_lock_step_ KVARO_GUARDED_BY(owner_);
  std::optional<Decimal> daily_loss_budget_ KVARO_GUARDED_BY(owner_);
  bool lock_active_ KVARO_GUARDED_BY(owner_) = false;
  Decimal lock_peak_ KVARO_GUARDED_BY(owner_);
  Decimal lock_floor_ KVARO_GUARDED_BY(owner_);
};

}  // namespace kvaro::session
