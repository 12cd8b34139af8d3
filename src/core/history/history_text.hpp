#pragma once
// Text helpers shared by the history reader and the log back-fill: bytes read as
// UTF-8 with every malformed sequence replaced by U+FFFD, and Python's notion of
// white space. Pure functions; any thread.
#include <string>
#include <string_view>

namespace kvaro::history_text {

// The bytes decoded as UTF-8 and re-encoded; each maximal malformed subpart
// becomes one U+FFFD (what Python's errors="replace" does).
std::string decode_replace(std::string_view bytes);

// str.isspace() of one code point.
bool is_space(char32_t cp);

// str.strip() without arguments. `text` must be valid UTF-8.
std::string_view strip(std::string_view text);

}  // namespace kvaro::history_text
