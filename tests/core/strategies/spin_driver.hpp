#pragma once
// Feeds numbers to strategies in the engine's order: expire, settle an open bet,
// record, then ask for the signal.
#include <optional>

#include "core/strategies/original_strategy.hpp"
#include "core/strategies/streak_signal_expiry.hpp"

namespace kvaro::test {

struct StreakSpin {
  std::optional<BetSettlement> settled;
  bool signal = false;
};

inline StreakSpin feed(StreakSignalExpiry& s, int number) {
  StreakSpin out;
  s.expire_signal();
  if (s.bet_active) out.settled = s.settle(number);
  s.record_number(number);
  out.signal = s.detect_signal(number);
  return out;
}

struct OriginalSpin {
  OriginalSettlement settled;
  bool signal = false;
};

inline OriginalSpin feed(OriginalStrategy& o, int number, bool suppress_zero_catastrophe = false) {
  OriginalSpin out;
  o.expire_signal();
  if (o.bet_active) out.settled = o.process_number(number, suppress_zero_catastrophe);
  out.signal = o.detect_signal(number);
  return out;
}

}  // namespace kvaro::test
