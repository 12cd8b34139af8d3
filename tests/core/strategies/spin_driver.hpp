#pragma once
// Feeds numbers to strategies in the engine's order: expire, settle an open bet,
// record, then ask for the signal.
#include <optional>
#include <string>
#include <string_view>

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

// What a script's settlements came to: 'W' or 'L' per settled bet, and the profit.
struct Tally {
  std::string settlements;
  double profit = 0.0;
};

// Runs a script on a streak strategy: '+' places the due bet with the whole
// stake `stake()` gives; every other character is the number `pick(c)` gives.
template <class Pick, class Stake>
Tally run_script(StreakSignalExpiry& s, std::string_view script, Pick pick, Stake stake) {
  Tally t;
  for (char c : script) {
    if (c == '+') {
      s.confirm_placed(stake());
      continue;
    }
    const StreakSpin spin = feed(s, pick(c));
    if (spin.settled) {
      t.settlements += spin.settled->won ? 'W' : 'L';
      t.profit += spin.settled->profit;
    }
  }
  return t;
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
