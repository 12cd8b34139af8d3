#pragma once
// Reads the winning number from an Evolution table socket's "roulette.winSpots"
// JSON message. Stateless: any thread may call parse_frame at any time.
#include <optional>
#include <span>
#include <string_view>

namespace kvaro {
class SharedFrame;
}

namespace kvaro::evolution_reader {

inline constexpr std::string_view PROVIDER_NAME = "evolution";
// The socket host token used when the registry has no Evolution tokens.
inline constexpr std::string_view EVOLUTION_HINT = "evo-games.com";
// The URL tokens of an Evolution socket, taken from the provider registry.
std::span<const std::string_view> evolution_hints();

// The number of a win-spots message from an Evolution socket (or an empty URL), or
// none. Throws std::invalid_argument when "args" is present but neither an object
// nor an empty value; the dispatcher logs that and tries the next reader.
std::optional<int> parse_frame(std::string_view data, std::string_view url = {});

// The two halves of parse_frame, for a caller that lower-cases a socket address
// once for every reader: the address test on the lower-cased URL (an empty one
// passes), and the frame read without looking at an address.
bool accepts_url(std::string_view lowered_url);
std::optional<int> read_frame(std::string_view data);
// read_frame on a frame that the other readers share, so that it is parsed
// once for all of them.
std::optional<int> read_shared(SharedFrame& frame);

}  // namespace kvaro::evolution_reader
