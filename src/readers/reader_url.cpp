#include "readers/reader_url.hpp"

#include <algorithm>
#include <string>

#include "readers/frame_text.hpp"
#include "readers/provider_registry.hpp"

namespace kvaro {

void TokenSet::add(std::span<const std::string_view> tokens, std::uint64_t bits) {
  for (std::string_view token : tokens) {
    all_bits_ |= bits;
    if (token.empty()) {
      empty_bits_ |= bits;
      continue;
    }
    std::uint8_t& index = group_of_[static_cast<unsigned char>(token[0])];
    if (index == 0) {
      groups_.emplace_back();
      index = static_cast<std::uint8_t>(groups_.size());
    }
    Group& group = groups_[index - 1];
    if (token.size() == 1) {
      group.single_bits |= bits;
    } else {
      const unsigned pair = static_cast<unsigned char>(token[0]) << 8 | static_cast<unsigned char>(token[1]);
      pairs_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
      group.tokens.push_back({token, bits});
    }
  }
}

std::uint64_t TokenSet::matches(std::string_view text) const {
  std::uint64_t found = empty_bits_;
  const std::size_t n = text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < n && found != all_bits_; ++i) {
    if (i + 1 < n) {
      const unsigned pair = p[i] << 8 | p[i + 1];
      if ((pairs_[pair >> 6] >> (pair & 63) & 1) == 0) {
        if (group_of_[p[i]] != 0) found |= groups_[group_of_[p[i]] - 1].single_bits;
        continue;
      }
    }
    const std::uint8_t index = group_of_[p[i]];
    if (index == 0) continue;
    const Group& group = groups_[index - 1];
    found |= group.single_bits;
    for (const Token& token : group.tokens) {
      if ((found & token.bits) == token.bits) continue;
      if (token.text.size() <= n - i && same_text(text.substr(i, token.text.size()), token.text)) found |= token.bits;
    }
  }
  return found;
}

bool lowered_url_has_hint(std::string_view lowered_url, const TokenSet& hints) {
  return lowered_url.empty() || hints.found_in(lowered_url);
}

bool lowered_url_has_hint(std::string_view lowered_url, std::span<const std::string_view> hints) {
  if (lowered_url.empty()) return true;
  return std::any_of(hints.begin(), hints.end(), [&](std::string_view h) { return contains_text(lowered_url, h); });
}

bool url_has_hint(std::string_view url, std::span<const std::string_view> hints) {
  if (url.empty()) return true;
  return lowered_url_has_hint(lower_text(url), hints);
}

std::span<const std::string_view> reader_hints(std::string_view provider, const std::string_view& hint) {
  const auto tokens = provider_tokens(provider);
  return tokens.empty() ? std::span<const std::string_view>(&hint, 1) : tokens;
}

}  // namespace kvaro
