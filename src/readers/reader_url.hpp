#pragma once
// The URL test of the JSON readers: an empty URL passes; any other passes when one
// of the hints occurs in its lower-cased text.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvaro {

bool url_has_hint(std::string_view url, std::span<const std::string_view> hints);

// A fixed set of tokens searched for together in one pass over a text, one table
// step per byte (an Aho-Corasick automaton over the bytes the tokens use). Each
// token carries bits, so that one pass can answer for several owners.
class TokenSet {
 public:
  TokenSet() { build(); }
  explicit TokenSet(std::span<const std::string_view> tokens) { add(tokens, 1); }
  void add(std::span<const std::string_view> tokens, std::uint64_t bits);

  // True when one of the tokens occurs in text (always, when one is empty).
  bool found_in(std::string_view text) const { return matches(text) != 0; }
  // The bits of every token that occurs in text.
  std::uint64_t matches(std::string_view text) const { return run(text, class_of_).first; }
  // matches(lower_text(text)) for a text of ASCII bytes only, without making
  // the lower-cased copy; none for a text with any other byte.
  std::optional<std::uint64_t> matches_lowered_ascii(std::string_view text) const {
    const auto [found, any_byte] = run(text, folded_class_of_);
    if (any_byte >= 0x80) return std::nullopt;
    return found;
  }

 private:
  void build();
  // The bits found, and the OR of all the bytes of text.
  std::pair<std::uint64_t, unsigned> run(std::string_view text, const std::array<std::uint8_t, 256>& class_of) const {
    std::uint64_t found = empty_bits_;
    unsigned bytes = 0;
    std::uint32_t state = 0;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      bytes |= byte;
      state = next_[state * classes_ + class_of[byte]];
      found |= out_[state];
    }
    return {found, bytes};
  }

  std::vector<std::pair<std::string, std::uint64_t>> tokens_;
  std::uint64_t empty_bits_ = 0;
  // Byte class 0 stands for every byte no token uses.
  std::array<std::uint8_t, 256> class_of_{};
  // The class of the byte ASCII-lower-cased.
  std::array<std::uint8_t, 256> folded_class_of_{};
  std::uint32_t classes_ = 1;
  std::vector<std::uint16_t> next_;  // state * classes_ + class -> state
  std::vector<std::uint64_t> out_;   // bits of the tokens that end at a state
};

// True for an empty lower-cased URL, else when one of the tokens occurs in it.
bool lowered_url_has_hint(std::string_view lowered_url, const TokenSet& hints);

// The same test on a URL that is already lower-cased (lower_text).
bool lowered_url_has_hint(std::string_view lowered_url, std::span<const std::string_view> hints);

// A reader's URL hints: the registry's tokens for its provider, or its own host
// token alone when the registry has none. `hint` must outlive the result.
std::span<const std::string_view> reader_hints(std::string_view provider, const std::string_view& hint);

}  // namespace kvaro
