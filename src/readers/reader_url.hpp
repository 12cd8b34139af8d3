#pragma once
// The URL test of the JSON readers: an empty URL passes; any other passes when one
// of the hints occurs in its lower-cased text.
#include <span>
#include <string_view>

namespace kvaro {

bool url_has_hint(std::string_view url, std::span<const std::string_view> hints);

}  // namespace kvaro
