#include "core/runtime/round_state.hpp"

#include <algorithm>
#include <cstddef>
#include <ostream>

namespace kvaro {

namespace {

// Every value once, in the order of the enum.
constexpr std::array<std::string_view, ALL_ROUND_STATES.size()> kRoundStateTexts = {"open", "last", "closed"};

}  // namespace

std::string_view to_text(RoundState state) { return kRoundStateTexts.at(static_cast<std::size_t>(state)); }

std::optional<RoundState> round_state_named(std::string_view text) {
  const auto it = std::find(kRoundStateTexts.begin(), kRoundStateTexts.end(), text);
  if (it == kRoundStateTexts.end()) return std::nullopt;
  return ALL_ROUND_STATES[static_cast<std::size_t>(it - kRoundStateTexts.begin())];
}

std::ostream& operator<<(std::ostream& out, RoundState state) { return out << to_text(state); }

}  // namespace kvaro
