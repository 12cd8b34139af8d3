#pragma once
// The round state of a Playtech table, read from the dealer's message in the
// table header: the one explicit signal that the table accepts bets (its
// targets and chips stay enabled all the time). A page expression fetches the
// message text; a pure function maps the text to a RoundState.
// Accents, case, punctuation and spacing never matter; the phrase must be the
// whole message.
//
// Pure and safe on any thread; the page expression runs on the page thread
// inside its caller's page task.
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/round_state.hpp"

namespace kvaro::pw {
class JsValue;
}

namespace kvaro::table {

// One self-contained page expression: the text content, trimmed and cut to 120
// UTF-16 units, of the first element matching ".header__dealer-message", else
// ".dealer-message-wrapper", else ".dealer-message-text"; null when none
// exists. The first selector that finds an element wins, even when its text is
// empty. Reads only.
extern const char* const ROUND_MESSAGE_JS;

// NFKD, combining marks dropped, full case folding, every run of characters
// other than a-z and 0-9 one blank, no blank at either end.
std::string normalize_round_text(std::string_view text);

// The round state of a message text: open, last or closed (any other text,
// the empty one included); none for no message (no signal).
std::optional<RoundState> round_state_from_text(const std::optional<std::string>& text);
// The same for the page expression's value: null or undefined give none, a
// text is mapped, any other value gives closed.
std::optional<RoundState> round_state_from_value(const pw::JsValue& value);

}  // namespace kvaro::table
