#pragma once
// Reads the winning number from a Pragmatic Play game socket's "gameresult"
// message, once per result id. The memory of emitted ids is one per process and
// guarded by its own lock: any thread may call these functions at any time.
#include <optional>
#include <span>
#include <string_view>

namespace kvaro {
class SharedFrame;
}

namespace kvaro::pragmatic_reader {

inline constexpr std::string_view PROVIDER_NAME = "pragmatic";
// The game socket's host token used when the registry has no Pragmatic tokens.
inline constexpr std::string_view PRAGMATIC_HINT = "pragmaticplaylive";
std::span<const std::string_view> pragmatic_hints();

// The number of a final result not emitted before, or none. Never throws.
std::optional<int> parse_frame(std::string_view data, std::string_view url = {});

// The two halves of parse_frame, for a caller that lower-cases a socket address
// once for every reader: the address test on the lower-cased URL (an empty one
// passes), and the frame read without looking at an address.
bool accepts_url(std::string_view lowered_url);
std::optional<int> read_frame(std::string_view data);
// read_frame on a frame that the other readers share, so that it is parsed
// once for all of them.
std::optional<int> read_shared(SharedFrame& frame);

// Forgets every emitted result id.
void reset();

}  // namespace kvaro::pragmatic_reader
