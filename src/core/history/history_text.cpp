#include "core/history/history_text.hpp"

#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro::history_text {

std::string decode_replace(std::string_view bytes) { return utf8::decode_replace(bytes); }

bool is_space(char32_t cp) { return py_isspace(cp); }

std::string_view strip(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_space(utf8::decode(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    if (!is_space(utf8::decode(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kvaro::history_text
