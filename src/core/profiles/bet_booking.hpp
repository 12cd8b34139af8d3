#pragma once
// One settled bet as every road hands it to the books (the session record, the
// profile, the daily ledger). A plain value.
#include <string>

#include "core/profiles/reservation_key.hpp"
#include "util/decimal.hpp"

namespace kvaro {

struct BetBooking {
  // Its daily-ledger reservation; empty: none.
  ReservationKey key;
  std::string strategy;
  bool won = false;
  Decimal profit;   // payout less stake
  Decimal wagered;  // the stake
  // The table took nothing (settled as having had no effect): no bet, loss or wager in
  // any book; the ledger releases its reservation at 0.
  bool no_effect = false;
};

}  // namespace kvaro
