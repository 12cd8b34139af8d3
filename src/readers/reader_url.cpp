#include "readers/reader_url.hpp"

#include <algorithm>
#include <string>

#include "readers/frame_text.hpp"
#include "readers/provider_registry.hpp"

namespace kvaro {

bool url_has_hint(std::string_view url, std::span<const std::string_view> hints) {
  if (url.empty()) return true;
  const std::string text = lower_text(url);
  return std::any_of(hints.begin(), hints.end(),
                     [&](std::string_view h) { return text.find(h) != std::string::npos; });
}

std::span<const std::string_view> reader_hints(std::string_view provider, const std::string_view& hint) {
  const auto tokens = provider_tokens(provider);
  return tokens.empty() ? std::span<const std::string_view>(&hint, 1) : tokens;
}

}  // namespace kvaro
