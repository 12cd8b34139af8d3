#include "readers/reader_url.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "readers/frame_text.hpp"
#include "readers/provider_registry.hpp"

namespace kvaro {

void TokenSet::add(std::span<const std::string_view> tokens, std::uint64_t bits) {
  for (std::string_view token : tokens) {
    if (token.empty()) {
      empty_bits_ |= bits;
    } else {
      tokens_.emplace_back(std::string(token), bits);
    }
  }
  build();
}

void TokenSet::build() {
  class_of_.fill(0);
  classes_ = 1;
  for (const auto& [token, bits] : tokens_) {
    for (const char c : token) {
      std::uint8_t& cls = class_of_[static_cast<unsigned char>(c)];
      if (cls != 0) continue;
      if (classes_ > 255) throw std::length_error("TokenSet: bytes demais");
      cls = static_cast<std::uint8_t>(classes_++);
    }
  }
  // The trie of the tokens, its missing edges then filled in breadth first from
  // the failure links, so that every state has an edge for every class.
  for (unsigned b = 0; b < 256; ++b) folded_class_of_[b] = class_of_[b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b];
  constexpr std::uint16_t kNone = 0xFFFF;
  next_.assign(classes_, kNone);
  out_.assign(1, 0);
  for (const auto& [token, bits] : tokens_) {
    std::uint32_t state = 0;
    for (const char c : token) {
      const std::size_t edge = state * classes_ + class_of_[static_cast<unsigned char>(c)];
      if (next_[edge] == kNone) {
        if (out_.size() >= kNone) throw std::length_error("TokenSet: textos demais");
        next_[edge] = static_cast<std::uint16_t>(out_.size());
        out_.push_back(0);
        next_.resize(next_.size() + classes_, kNone);
      }
      state = next_[edge];
    }
    out_[state] |= bits;
  }
  std::vector<std::uint16_t> fail(out_.size(), 0);
  std::vector<std::uint16_t> queue;
  for (std::uint32_t c = 0; c < classes_; ++c) {
    std::uint16_t& to = next_[c];
    if (to == kNone) {
      to = 0;
    } else {
      queue.push_back(to);
    }
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint16_t state = queue[head];
    out_[state] |= out_[fail[state]];
    for (std::uint32_t c = 0; c < classes_; ++c) {
      std::uint16_t& to = next_[state * classes_ + c];
      const std::uint16_t via_fail = next_[fail[state] * classes_ + c];
      if (to == kNone) {
        to = via_fail;
      } else {
        fail[to] = via_fail;
        queue.push_back(to);
      }
    }
  }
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
