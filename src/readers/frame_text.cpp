#include "readers/frame_text.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/utf8.hpp"

namespace kvaro {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when invalid.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  std::size_t next = i;
  cp = utf8::decode(text, next);
  return cp == utf8::kInvalid ? 0 : next - i;
}

// Length of the white-space code point that ends at text[end - 1], 0 when none.
std::size_t trailing_space_length(std::string_view text, std::size_t end) {
  std::size_t start = end;
  for (std::size_t k = 0; k < 4 && start > 0; ++k) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  char32_t cp = 0;
  const std::size_t len = decode_utf8(text, start, cp);
  if (len == 0 || start + len != end || !is_unicode_space(cp)) return 0;
  return len;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20)) return true;
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view lstrip_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t len = decode_utf8(text, i, cp);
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
