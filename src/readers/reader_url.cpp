#include "readers/reader_url.hpp"

#include <algorithm>
#include <string>

#include "readers/frame_text.hpp"
#include "readers/provider_registry.hpp"

namespace kvaro {

TokenSet::TokenSet(std::span<const std::string_view> tokens) {
  for (std::string_view token : tokens) {
    if (token.empty()) {
      has_empty_ = true;
      continue;
    }
    std::uint8_t& index = group_of_[static_cast<unsigned char>(token[0])];
    if (index == 0) {
      groups_.emplace_back();
      index = static_cast<std::uint8_t>(groups_.size());
    }
    Group& group = groups_[index - 1];
    if (token.size() == 1) {
      group.has_single = true;
    } else {
      const auto b = static_cast<unsigned char>(token[1]);
      group.second[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
    group.tokens.push_back(token);
  }
}

bool TokenSet::found_in(std::string_view text) const {
  if (has_empty_) return true;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t index = group_of_[static_cast<unsigned char>(text[i])];
    if (index == 0) continue;
    const Group& group = groups_[index - 1];
    if (group.has_single) return true;
    if (i + 1 == n) break;
    const auto b = static_cast<unsigned char>(text[i + 1]);
    if ((group.second[b >> 6] >> (b & 63) & 1) == 0) continue;
    for (std::string_view token : group.tokens) {
      if (token.size() <= n - i && same_text(text.substr(i, token.size()), token)) return true;
    }
  }
  return false;
}

bool lowered_url_has_hint(std::string_view lowered_url, const TokenSet& hints) {
  return lowered_url.empty() || hints.found_in(lowered_url);
}

bool lowered_url_has_hint(std::string_view lowered_url, std::span<const std::string_view> hints) {
  if (lowered_url.empty()) return true;
  return std::any_of(hints.begin(), hints.end(),
                     [&](std::string_view h) { return contains_text(lowered_url, h); });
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
