#pragma once
// Where a table's round stands, as its dealer's message tells it: bets open,
// last bets, or closed. The table reads it from the page, the session and the
// mission pass it on, and the play loop's wait for bets to open acts on it; a
// table that gives no signal gives no state at all (none, not closed).
//
// Each value has one text ("open", "last", "closed"), which logs and test
// notes print; a text that is none of these names no state (fail closed).
// Pure and constant; safe on any thread.
#include <array>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace kvaro {

enum class RoundState { open, last, closed };

inline constexpr std::array<RoundState, 3> ALL_ROUND_STATES = {RoundState::open, RoundState::last, RoundState::closed};

// The text of each value.
std::string_view to_text(RoundState state);
// The value of an exact text; none for any other text (no trimming, no case
// folding). A dealer's message is read by table::round_state_from_text.
std::optional<RoundState> round_state_named(std::string_view text);
// Test output and log streams print the text.
std::ostream& operator<<(std::ostream& out, RoundState state);

}  // namespace kvaro
