#include "util/base64.hpp"

#include <algorithm>
#include <array>

namespace kvaro::base64 {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<int, 256> kValues = [] {
  std::array<int, 256> t{};
  t.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return t;
}();

int value_of(char c) { return kValues[static_cast<unsigned char>(c)]; }

// Decodes text made of alphabet characters only, whose length is not 1 more than a
// multiple of four, into out: whole groups of four, then a last group of two or
// three characters as one or two bytes. False, with out unspecified, when a
// character is outside the alphabet.
bool decode_alphabet_run(std::string_view text, Bytes& out) {
  const std::size_t groups = text.size() / 4;
  const std::size_t rest = text.size() % 4;
  out.resize(groups * 3 + (rest == 0 ? 0 : rest - 1));
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* o = out.data();
  int bad = 0;
  for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
    const int a = kValues[in[0]], b = kValues[in[1]], c = kValues[in[2]], d = kValues[in[3]];
    bad |= a | b | c | d;
    const auto v = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                   (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  if (rest >= 2) {
    const int a = kValues[in[0]], b = kValues[in[1]];
    bad |= a | b;
    o[0] = static_cast<std::uint8_t>((a << 2) | ((b & 0x3F) >> 4));
    if (rest == 3) {
      const int c = kValues[in[2]];
      bad |= c;
      o[1] = static_cast<std::uint8_t>(((b & 0x0F) << 4) | ((c & 0x3F) >> 2));
    }
  }
  return bad >= 0;
}

std::optional<Bytes> decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  {
    Bytes fast;
    if (decode_alphabet_run(text.substr(0, text.size() - pad), fast)) return fast;
  }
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
  {
    // The usual text: no line breaks before the first "=".
    std::string_view run = text.substr(0, text.find('='));
    const bool lone_last = run.size() % 4 == 1;
    if (!lone_last || value_of(run.back()) >= 0) {
      if (lone_last) run.remove_suffix(1);  // six bits make no byte
      Bytes fast;
      if (decode_alphabet_run(run, fast)) return fast;
    }
  }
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
  // The usual text: alphabet characters, then at most two "=". Completed with
  // padding it decodes whole, except that one character past a group is left
  // incomplete.
  std::size_t core = text.size();
  while (core > 0 && text.size() - core < 3 && text[core - 1] == '=') --core;
  if (text.size() - core <= 2 && core % 4 != 1) {
    Bytes fast;
    if (decode_alphabet_run(text.substr(0, core), fast)) return fast;
  }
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
      case 0:
        left = u;
        quad_pos = 1;
        break;
      case 1:
        out.push_back(static_cast<std::uint8_t>((left << 2) | (u >> 4)));
        left = u & 0x0F;
        quad_pos = 2;
        break;
      case 2:
        out.push_back(static_cast<std::uint8_t>((left << 4) | (u >> 2)));
        left = u & 0x03;
        quad_pos = 3;
        break;
      default:
        out.push_back(static_cast<std::uint8_t>((left << 6) | u));
        left = 0;
        quad_pos = 0;
        break;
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
    case Strictness::strict:
      return decode_strict(text);
    case Strictness::line_breaks:
      return decode_line_breaks(text);
    case Strictness::lenient:
      return decode_lenient(text);
  }
  return std::nullopt;
}

}  // namespace kvaro::base64
