#pragma once
// One settled bet as every road hands it to the books (the session record, the
// profile, the daily ledger). A plain value.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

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

// Whether a book's figure (the records and the ledger keep money as doubles) is `result`,
// a result as the journal settled it, to the half cent.
inline bool same_result(double booked, const Decimal& result) { return std::abs(booked - result.to_double()) <= 0.005; }

// The daily-ledger key under which a bet booked by the number the program read takes the
// difference the journal's settlement by the operator's word makes: one per bet, as the
// journal holds one settlement per attempt.
inline constexpr std::string_view REBOOKED_SUFFIX = ":rebooked:1";
inline std::string rebooking_key(std::string_view key) { return std::string(key).append(REBOOKED_SUFFIX); }
// The bet key whose difference the ledger's key `held` is; none for any other key.
inline std::optional<std::string_view> rebooking_base(std::string_view held) {
  if (held.size() <= REBOOKED_SUFFIX.size() || !held.ends_with(REBOOKED_SUFFIX)) return std::nullopt;
  return held.substr(0, held.size() - REBOOKED_SUFFIX.size());
}

}  // namespace kvaro
