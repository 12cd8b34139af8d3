#pragma once
// Refusal codes of bet-attempt admission that keep a strategy's signal instead
// of discarding its cycle.
#include <algorithm>
#include <array>
#include <string_view>

namespace kvaro {

inline constexpr std::array<std::string_view, 2> PRESERVE_CYCLE{"exposure_in_progress", "balance_unknown"};

inline bool preserves_cycle(std::string_view code) {
  return std::find(PRESERVE_CYCLE.begin(), PRESERVE_CYCLE.end(), code) != PRESERVE_CYCLE.end();
}

}  // namespace kvaro
