#pragma once
// The share of the bankroll that caps a dozen or column bet, by strategy and
// level. The bet admission checks attempts against the same fractions.
#include <string_view>

#include "util/decimal.hpp"

namespace kvaro {

// ("ardelo", 0) and ("rerive", 0): 0.02; ("ardelo", 1) and ("rerive", 1): 0.05,
// exactly. Throws std::out_of_range for any other pair.
Decimal percentage_cap(std::string_view strategy, int level);

}  // namespace kvaro
