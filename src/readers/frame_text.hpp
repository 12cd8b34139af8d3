#pragma once
// Text helpers for captured frames and addresses (UTF-8 throughout).
#include <cstddef>
#include <string>
#include <string_view>

namespace kvaro {

// True for the code points Python's str.isspace() accepts.
bool is_unicode_space(char32_t cp);

// The text without leading and trailing white space (Unicode white space, as
// Python's str.strip()). Invalid UTF-8 is never white space.
std::string_view strip_text(std::string_view text);
std::string_view lstrip_text(std::string_view text);

// Full Unicode lower-casing (as Python's str.lower()); ASCII text takes a fast path.
std::string lower_text(std::string_view text);

// The first max_code_points code points of a UTF-8 text.
std::string_view cut_code_points(std::string_view text, std::size_t max_code_points);

}  // namespace kvaro
