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
// position only the tokens that start with its byte are compared. The tokens must
// outlive the set.
class TokenSet {
 public:
  explicit TokenSet(std::span<const std::string_view> tokens);
  // True when one of the tokens occurs in text (always, when one is empty).
  bool found_in(std::string_view text) const;

 private:
  bool has_empty_ = false;
  struct Group {
    std::array<std::uint64_t, 4> second{};  // bit b: a token of two bytes or more has b second
    bool has_single = false;                // a token of one byte
    std::vector<std::string_view> tokens;
  };
  std::array<std::uint8_t, 256> group_of_{};  // 1 + index into groups_, 0 for none
  std::vector<Group> groups_;
};

// True for an empty lower-cased URL, else when one of the tokens occurs in it.
bool lowered_url_has_hint(std::string_view lowered_url, const TokenSet& hints);

// The same test on a URL that is already lower-cased (lower_text).
bool lowered_url_has_hint(std::string_view lowered_url, std::span<const std::string_view> hints);

// A reader's URL hints: the registry's tokens for its provider, or its own host
// token alone when the registry has none. `hint` must outlive the result.
std::span<const std::string_view> reader_hints(std::string_view provider, const std::string_view& hint);

}  // namespace kvaro
