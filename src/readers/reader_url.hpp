#pragma once
// The URL test of the JSON readers: an empty URL passes; any other passes when one
// of the hints occurs in its lower-cased text.
#include <span>
#include <string_view>

namespace kvaro {

bool url_has_hint(std::string_view url, std::span<const std::string_view> hints);

// A reader's URL hints: the registry's tokens for its provider, or its own host
// token alone when the registry has none. `hint` must outlive the result.
std::span<const std::string_view> reader_hints(std::string_view provider, const std::string_view& hint);

}  // namespace kvaro
