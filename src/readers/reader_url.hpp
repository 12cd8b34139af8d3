#pragma once
// The URL test of the JSON readers: an empty URL passes; any other passes when one
// of the hints occurs in its lower-cased text.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kvaro {

bool url_has_hint(std::string_view url, std::span<const std::string_view> hints);

// A fixed set of tokens searched for together in one pass over a text: at each
// position only the tokens that start with its byte (and have its next byte
// second) are compared. Each token carries bits, so that one pass can answer for
// several owners. The tokens must outlive the set.
class TokenSet {
 public:
  TokenSet() = default;
  explicit TokenSet(std::span<const std::string_view> tokens) { add(tokens, 1); }
  void add(std::span<const std::string_view> tokens, std::uint64_t bits);

  // True when one of the tokens occurs in text (always, when one is empty).
  bool found_in(std::string_view text) const { return matches(text) != 0; }
  // The bits of every token that occurs in text.
  std::uint64_t matches(std::string_view text) const;

 private:
  struct Token {
    std::string_view text;
    std::uint64_t bits;
  };
  struct Group {
    std::uint64_t single_bits = 0;  // bits of the tokens of one byte
    std::vector<Token> tokens;      // the tokens of two bytes or more
  };
  std::uint64_t all_bits_ = 0;
  std::uint64_t empty_bits_ = 0;
  std::array<std::uint8_t, 256> group_of_{};  // 1 + index into groups_, 0 for none
  std::vector<Group> groups_;
  // Bit (a << 8 | b): some token starts with the bytes a, b.
  std::vector<std::uint64_t> pairs_ = std::vector<std::uint64_t>(1024);
};

// True for an empty lower-cased URL, else when one of the tokens occurs in it.
bool lowered_url_has_hint(std::string_view lowered_url, const TokenSet& hints);

// The same test on a URL that is already lower-cased (lower_text).
bool lowered_url_has_hint(std::string_view lowered_url, std::span<const std::string_view> hints);

// A reader's URL hints: the registry's tokens for its provider, or its own host
// token alone when the registry has none. `hint` must outlive the result.
std::span<const std::string_view> reader_hints(std::string_view provider, const std::string_view& hint);

}  // namespace kvaro
