#pragma once
// The screen's road of a bet: the bet is clicked on the calibrated points of the
// screen reader's calibration (or, in an observation, dropped without a click), and a
// placed bet is booked through book_clicked. The number, the recommendation, the
// reservation and the booking itself are the owner's (the mission, or a test).
//
// Thread contract: as BetRoad's. The AutoPlayer must outlive the road.
#include <string_view>

#include "core/playloop/bet_road.hpp"

namespace kvaro {

class AutoPlayer;

class ScreenBetRoad : public BetRoad {
 public:
  // `observation`: bets are dropped without a click and count as not placed.
  explicit ScreenBetRoad(AutoPlayer& player, bool observation = false) : player_(player), observation_(observation) {}

  // The placement method of the recommendation's strategy (its errors pass through).
  BetPlacement place(const Recommendation& rec, double bet_size) override;
  // The chips are on the table: a booking that fails is logged and the bet stays placed.
  bool confirm(const Recommendation& rec, double amount) override;

 protected:
  // Opens the clicked bet in the book.
  virtual void book_clicked(StrategyKey strategy, double amount) = 0;

 private:
  AutoPlayer& player_;
  bool observation_;
};

}  // namespace kvaro
