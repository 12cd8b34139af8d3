#include "readers/reader_url.hpp"

#include <algorithm>
#include <string>

#include "readers/frame_text.hpp"

namespace kvaro {

bool url_has_hint(std::string_view url, std::span<const std::string_view> hints) {
  if (url.empty()) return true;
  const std::string text = lower_text(url);
  return std::any_of(hints.begin(), hints.end(),
                     [&](std::string_view h) { return text.find(h) != std::string::npos; });
}

}  // namespace kvaro
