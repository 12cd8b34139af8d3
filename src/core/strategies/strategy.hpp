#pragma once
// What the engine holds of each of the six strategies, in priority order.
#include <atomic>
#include <string_view>

namespace kvaro {

// One settled bet, as the engine books it.
struct BetSettlement {
  bool won = false;
  double profit = 0.0;   // the gain when won, minus the whole stake when lost
  double wagered = 0.0;  // the whole stake of the round
  bool was_recovery = false;
};

// Thread contract: a strategy keeps no lock. Every call and every write of a
// field happens with the engine's mutex held; only `bet_active` (and the
// fields documented as atomic in the subclasses) may be read by another
// thread without it. One instance of each strategy lives as long as the engine.
class Strategy {
 public:
  Strategy() = default;
  Strategy(const Strategy&) = delete;
  Strategy& operator=(const Strategy&) = delete;
  virtual ~Strategy() = default;

  // A placed bet of this strategy waits for its settlement.
  std::atomic<bool> bet_active{false};

  virtual std::string_view key() const noexcept = 0;
  virtual std::string_view display_name() const noexcept = 0;

  // Drops a signal that was not placed before the next number.
  virtual void expire_signal() = 0;
  // Back to the starting play state; configuration is kept.
  virtual void reset() = 0;
  // The number's signal flag ("<key>_signal"), asked after the number was
  // settled and recorded: may arm a bet.
  virtual bool detect_signal(int number) = 0;
  // Whether the engine may recommend a bet of this strategy now. Changes nothing.
  virtual bool bet_due() const = 0;
  // The recommended bet was placed; bet_size is the whole stake of the round.
  virtual void confirm_placed(double bet_size) = 0;
};

}  // namespace kvaro
