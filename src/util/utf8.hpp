#pragma once
// The one UTF-8 decoder, shared by the text, number and JSON helpers: strict
// decoding of one code point, encoding, and the replacing mode that turns any
// bytes into valid UTF-8. Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kvaro::utf8 {

// Returned by decode() for a byte that does not start a well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// The length in bytes that a sequence announces by its first byte alone: 1 for
// ASCII and for a continuation byte, 2 for 0xC0..0xDF, 3 for 0xE0..0xEF, 4 from
// 0xF0 on. Whether the bytes that follow make a well-formed sequence is
// decode()'s question.
inline constexpr std::size_t sequence_length(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Decodes the code point at s[pos] and advances pos past it. On a malformed
// sequence it returns kInvalid and advances by exactly one byte, so every
// byte of a string is visited once and nothing is lost.
inline char32_t decode(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // A continuation byte, 0xC0 and 0xC1 (always overlong) and 0xF5 on (above
  // U+10FFFF) start no sequence.
  if (b0 < 0xC2 || b0 > 0xF4) {
    ++pos;
    return kInvalid;
  }
  constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  const std::size_t len = sequence_length(b0);
  char32_t cp = b0 & (0x7F >> len);
  const char32_t min = kMin[len];
  if (pos + len > s.size()) {
    ++pos;
    return kInvalid;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kInvalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kInvalid;
  }
  pos += len;
  return cp;
}

// The code point at s[pos] in cp, pos left as it is: its length in bytes, or 0
// (cp untouched) when the bytes there are malformed.
inline std::size_t decode_at(std::string_view s, std::size_t pos, char32_t& cp) {
  std::size_t next = pos;
  const char32_t c = decode(s, next);
  if (c == kInvalid) return 0;
  cp = c;
  return next - pos;
}

// The bytes that start a code point (all but the continuation bytes 10xxxxxx):
// the length in code points of valid UTF-8, counted without decoding.
inline std::size_t count_lead_bytes(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The text cut into characters by their first bytes alone (sequence_length), the
// last one cut short where the text ends: nothing is decoded, no byte is lost or
// added, and a stray byte is a piece of its own. For valid UTF-8 these are its
// code points.
inline std::vector<std::string_view> lead_pieces(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::string_view piece = s.substr(i, sequence_length(static_cast<unsigned char>(s[i])));
    out.push_back(piece);
    i += piece.size();
  }
  return out;
}

// Appends the UTF-8 form of cp (at most U+10FFFF).
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// True when the bytes are well-formed UTF-8. Runs of ASCII go eight bytes at a time.
inline bool is_valid(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
    } else if (decode(bytes, pos) == kInvalid) {
      return false;
    }
  }
  return true;
}

std::string decode_replace(std::string_view bytes);

// The bytes themselves when they are valid UTF-8; otherwise the replacing copy of
// them (decode_replace), kept in storage. No copy for valid input.
inline std::string_view valid_view(std::string_view bytes, std::string& storage) {
  if (is_valid(bytes)) return bytes;
  storage = decode_replace(bytes);
  return storage;
}

// Replacing mode: the bytes as valid UTF-8, each maximal ill-formed subpart (the
// longest prefix of a well-formed sequence, at least one byte) replaced by one
// U+FFFD, as Python's decode(errors="replace") does. Valid input is copied whole.
inline std::string decode_replace(std::string_view bytes) {
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++pos;
      continue;
    }
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xF4) {
      need = sequence_length(b0) - 1;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    }
    std::size_t len = 1;
    bool ok = need > 0;
    for (std::size_t k = 1; ok && k <= need; ++k) {
      if (pos + k >= bytes.size()) {
        ok = false;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[pos + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) {
        ok = false;
        break;
      }
      ++len;
    }
    if (ok) {
      out.append(bytes.substr(pos, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += len;
  }
  return out;
}

}  // namespace kvaro::utf8
