#pragma once
// The one UTF-8 decoder, shared by the text, number and JSON helpers: strict
// decoding of one code point, encoding, and the replacing mode that turns any
// bytes into valid UTF-8. Pure functions; any thread.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kvaro::utf8 {

// Returned by decode() for a byte that does not start a well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at s[pos] and advances pos past it. On a malformed
// sequence it returns kInvalid and advances by exactly one byte, so every
// byte of a string is visited once and nothing is lost.
inline char32_t decode(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kInvalid;
  }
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
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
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
