#pragma once
// One settled bet as every road hands it to the books (the session record, the
// profile, the daily ledger). A plain value.
#include <string>
#include <string_view>

namespace kvaro {

struct BetBooking {
  // Its daily-ledger reservation key, "<mission risk id>:<signal part>:<strategy>"
  // with ":journal" after a browser bet's; empty: none.
  std::string key;
  std::string strategy;
  bool won = false;
  double profit = 0.0;   // payout less stake
  double wagered = 0.0;  // the stake
};

// The strategy a reservation key names; empty for a key of another form.
std::string reservation_key_strategy(std::string_view key);

}  // namespace kvaro
