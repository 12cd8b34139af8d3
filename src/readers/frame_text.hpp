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
// The same into out, reusing its memory.
void lower_text_to(std::string_view text, std::string& out);

// True when needle occurs in text (an empty needle always). For the short
// addresses, tokens and keys the readers compare: no library call per position.
inline bool contains_text(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  const char first = needle[0];
  const std::size_t last = text.size() - needle.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (text[i] != first) continue;
    std::size_t k = 1;
    while (k < needle.size() && text[i + k] == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// a == b, inline for short texts such as object keys.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The first max_code_points code points of a UTF-8 text.
std::string_view cut_code_points(std::string_view text, std::size_t max_code_points);

}  // namespace kvaro
