#include "readers/frame_text.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace {

// Length of the white-space code point that ends at text[end - 1], 0 when none.
std::size_t trailing_space_length(std::string_view text, std::size_t end) {
  std::size_t start = end;
  for (std::size_t k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  char32_t cp = 0;
  const std::size_t len = utf8::decode_at(text, start, cp);
  if (len == 0 || start + len != end || !is_unicode_space(cp)) return 0;
  return len;
}

}  // namespace

bool is_unicode_space(char32_t cp) { return py_isspace(cp); }

std::string_view lstrip_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = utf8::decode_at(text, i, cp);
    if (len == 0 || !is_unicode_space(cp)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view strip_text(std::string_view text) {
  text = lstrip_text(text);
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t len = trailing_space_length(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(0, end);
}

void lower_text_to(std::string_view text, std::string& out) {
  out.resize(text.size());
  bool ascii = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    ascii &= static_cast<unsigned char>(c) < 0x80;
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (ascii) return;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  out.clear();
  u.toUTF8String(out);
}

std::string lower_text(std::string_view text) {
  std::string out;
  lower_text_to(text, out);
  return out;
}

std::string_view cut_code_points(std::string_view text, std::size_t max_code_points) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_code_points) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace kvaro
