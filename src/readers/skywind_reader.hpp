#pragma once
// Reads the winning number from a Skywind table's Socket.IO event packet
// "42[\"roundEnded\", {...}]", once per round id. The memory of emitted round ids
// is one per process and guarded by its own lock: any thread may call at any time.
#include <optional>
#include <span>
#include <string_view>

namespace kvaro::skywind_reader {

inline constexpr std::string_view PROVIDER_NAME = "skywind";
// The table socket's host, used when the registry has no Skywind tokens.
inline constexpr std::string_view SKYWIND_HINT = "skywindgroup.com";
std::span<const std::string_view> skywind_hints();

// The number of a round end not emitted before, or none. Never throws.
std::optional<int> parse_frame(std::string_view data, std::string_view url = {});

// The two halves of parse_frame, for a caller that lower-cases a socket address
// once for every reader: the address test on the lower-cased URL (an empty one
// passes), and the frame read without looking at an address.
bool accepts_url(std::string_view lowered_url);
std::optional<int> read_frame(std::string_view data);

// Forgets every emitted round id.
void reset();

}  // namespace kvaro::skywind_reader
