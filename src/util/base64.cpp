#include "util/base64.hpp"

#include <algorithm>
#include <array>

namespace kvaro::base64 {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

int value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

std::optional<Bytes> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    const int v = value_of(text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<Bytes> decode_line_breaks(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    const int v = value_of(c);
    if (v < 0) {
      if (c == '\n' || c == '\r') continue;
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<Bytes> decode_lenient(std::string_view text) {
  if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  const std::size_t padding = (4 - text.size() % 4) % 4;
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  int quad_pos = 0;
  int pads = 0;
  unsigned left = 0;
  const auto step = [&](char c) -> bool {  // false ends the decoding
    if (c == '=') {
      if (quad_pos >= 2 && quad_pos + ++pads >= 4) return false;
      return true;
    }
    const int v = value_of(c);
    if (v < 0) return true;
    pads = 0;
    const auto u = static_cast<unsigned>(v);
    switch (quad_pos) {
      case 0: left = u; quad_pos = 1; break;
      case 1: out.push_back(static_cast<std::uint8_t>((left << 2) | (u >> 4))); left = u & 0x0F; quad_pos = 2; break;
      case 2: out.push_back(static_cast<std::uint8_t>((left << 4) | (u >> 2))); left = u & 0x03; quad_pos = 3; break;
      default: out.push_back(static_cast<std::uint8_t>((left << 6) | u)); left = 0; quad_pos = 0; break;
    }
    return true;
  };
  bool ended = false;
  for (char c : text) {
    if (!step(c)) {
      ended = true;
      break;
    }
  }
  for (std::size_t k = 0; !ended && k < padding; ++k) {
    if (!step('=')) ended = true;
  }
  if (!ended && quad_pos != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, Strictness strictness) {
  switch (strictness) {
    case Strictness::strict: return decode_strict(text);
    case Strictness::line_breaks: return decode_line_breaks(text);
    case Strictness::lenient: return decode_lenient(text);
  }
  return std::nullopt;
}

}  // namespace kvaro::base64
