#pragma once
// Refusal codes of bet-attempt admission that keep a strategy's signal instead
// of discarding its cycle.
#include "util/refusal_code.hpp"

namespace kvaro {

constexpr bool preserves_cycle(RefusalCode code) noexcept {
  return code == RefusalCode::exposure_in_progress || code == RefusalCode::balance_unknown;
}

}  // namespace kvaro
