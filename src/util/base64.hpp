#pragma once
// The one standard-alphabet Base64 decoder, with the strictness each caller
// needs. Pure functions, safe on any thread; the output is reserved once.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kvaro::base64 {

enum class Strictness {
  // The alphabet only, "=" padding to a multiple of four, nothing after the
  // padding; unused trailing bits are accepted.
  strict,
  // The alphabet with CR and LF skipped; decoding stops at the first "=" and any
  // other byte fails. Trailing partial groups keep their whole bytes.
  line_breaks,
  // Python's b64decode without validation: ASCII text only, bytes outside the
  // alphabet skipped, missing padding supplied, decoding ends at the padding that
  // closes a group; a group left incomplete fails.
  lenient,
};

// The bytes of `text`; none when it is not Base64 at the given strictness.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text, Strictness strictness);

}  // namespace kvaro::base64
