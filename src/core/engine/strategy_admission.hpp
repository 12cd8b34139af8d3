#pragma once
// Refusal codes of bet-attempt admission that keep a strategy's signal instead
// of discarding its cycle.
#include <optional>
#include <string_view>

#include "util/refusal_code.hpp"

namespace kvaro {

constexpr bool preserves_cycle(RefusalCode code) noexcept {
  return code == RefusalCode::exposure_in_progress || code == RefusalCode::balance_unknown;
}

// The same of a code the engine holds as text; a text that is no code keeps nothing.
inline bool preserves_cycle(std::string_view text) {
  const std::optional<RefusalCode> code = refusal_code_from_text(text);
  return code && preserves_cycle(*code);
}

}  // namespace kvaro
