#pragma once
// Recovering a settled round's total stake from its profit.
#include <string_view>

namespace kvaro {

// Profit of a won round divided by that round's total stake, by strategy key:
// even money gains the stake, two of three dozens or columns gain half of it,
// five double streets gain a fifth. Throws std::out_of_range for any other key.
double win_profit_per_stake(std::string_view strategy);

// The total stake of a settled round: |profit| when lost (the key is not looked
// at); when won, profit / win_profit_per_stake rounded to the cent half-even on
// the double quotient, as Python's round(x, 2).
double round_wagered(std::string_view strategy, bool won, double profit);

}  // namespace kvaro
