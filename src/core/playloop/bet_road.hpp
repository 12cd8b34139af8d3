#pragma once
// The play loop's one port to the program above it: a bet's road. The loop hands every
// winning number to the road, asks it for the recommendation, and takes a due bet down
// it: the round's state where the road reads the table, the placement, then the
// confirmation of a placed bet or the release of the reservation of a bet none of
// whose clicks began. The screen's road clicks the calibrated points (ScreenBetRoad);
// the browser's road submits the bet through the table session (src/mission).
//
// Thread contract: run_auto_loop calls the road on the mission thread only, except
// should_stop(), which the screen wait for a number also asks from a short-lived
// watcher thread: it must be safe on any thread. The road must outlive the run. A
// failure of settle(), recommend() or should_stop() reaches the loop's error handling;
// a failure of the other calls is handled where the loop makes them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/recommendation.hpp"
#include "core/runtime/round_state.hpp"
#include "core/runtime/stop_reason.hpp"

namespace kvaro {

// The performance counter of the loop (every delay inside a cycle) and its monotonic
// clock: one steady clock, so that mixing them is exact.
using LoopClock = std::chrono::steady_clock;
double loop_seconds();  // LoopClock now, in seconds

// How a placement ended.
enum class PlacementOutcome {
  placed,   // the bet went on the table whole
  refused,  // nothing went on the table (no chip or target click was made)
  partial,  // some target clicks were made before a failure: chips may be on the table
};

struct BetPlacement {
  PlacementOutcome outcome = PlacementOutcome::refused;
  // The amount that went in place of the recommendation's (a base bet that stood in
  // for a refused recovery); none when the recommendation went as it was.
  std::optional<double> amount_instead = std::nullopt;
};

class BetRoad {
 public:
  virtual ~BetRoad() = default;

  // ---- the number ------------------------------------------------------------------
  // The mission asks the loop to stop. Any thread.
  virtual bool should_stop() = 0;
  // The winning number: recorded and settled against the open bets.
  virtual void settle(int number) = 0;
  // The recommendation for the next round; a BET leaves only with its stake reserved.
  virtual Recommendation recommend() = 0;

  // ---- the round -------------------------------------------------------------------
  // Whether the road reads the table's round state. When it does, a due bet waits for
  // the round to open (and a balance not yet proven is read again once it opens);
  // otherwise the bet waits the calibrated delay after the result.
  virtual bool reads_round_state() const { return false; }
  // The round state, "open", "last", "closed" or none (no signal), answered by
  // `deadline`; an answer after it is not acted on.
  virtual std::optional<RoundState> bets_open(LoopClock::time_point /*deadline*/) { return std::nullopt; }

  // Called on the mission thread between the slices of a live wait for the next
  // number: a road that keeps watch on the table's round while a bet waits for its
  // result does it here. At most one quick table read; a failure is the road's own.
  virtual void while_waiting() {}

  // ---- the bet ---------------------------------------------------------------------
  // Places `rec` for `bet_size`. A failure counts as a bet not placed.
  virtual BetPlacement place(const Recommendation& rec, double bet_size) = 0;
  // Books a placed bet of `amount`; false: the bet is not confirmed and counts as
  // refused. A failure counts as false.
  virtual bool confirm(const Recommendation& rec, double amount) = 0;
  // Gives back the reservation of `rec`, none of whose clicks began.
  virtual void release(const Recommendation& rec) = 0;
  // Why the last bet was not placed: a code of BET_REFUSAL_CODES; anything else (the
  // empty text included) is shown as "execution_blocked".
  virtual std::string refusal(const Recommendation& /*rec*/) { return {}; }

  // ---- the stop --------------------------------------------------------------------
  // The engine answered STOP for `reason` ("desconhecido" when it gave none); the road
  // answers the reason the loop shows.
  virtual std::string stop(const std::string& reason) { return reason; }
};

// The engine's terminal stop that a road ending its mission on an engine STOP passes on
// as it is (all but an insufficient balance, which the road answers itself); none for
// any other reason, which it passes on as "mission_stopped".
std::optional<StopReason> mission_ending_stop(std::string_view engine_reason);
// The same as the text the road answers: the stop's engine text, or "mission_stopped".
std::string mission_stop_reason(std::string_view engine_reason);

}  // namespace kvaro
