#pragma once
// Reads the winning number from a Playtech game-socket message: a binary protocol
// buffer relayed as "[b64]" + Base64, whose method is the round-over method and
// which carries the number + 100 as a varint in a small nested sub-message.
//
// Stateless and pure: any thread may call any function at any time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/varint.hpp"

namespace kvaro::playtech_reader {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view ROUND_OVER_METHOD = "pt.live.game/gameRoundOver/1.0";
inline constexpr std::string_view ROUND_START_METHOD = "pt.live.game/gameRoundStart/1.0";
inline constexpr int RESULT_OFFSET = 100;
// The game socket's host token: the first Playtech token of the provider registry.
extern const std::string_view PLAYTECH_HINT;

// Where a pattern occurrence begins and the position just after its last byte.
struct PatternMatch {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// 0x1A, 0x04|0x05, 0x0A, 0x02|0x03, 0x10: field 3 > field 1 > varint field 2.
struct ResultPattern {
  // The first (leftmost) occurrence in raw, or none.
  std::optional<PatternMatch> search(std::span<const std::uint8_t> raw) const;
};
inline constexpr ResultPattern RESULT_PATTERN{};

// The winning number of one captured message, or none. Never throws.
std::optional<int> parse_frame(std::string_view data, std::string_view url = {});

// The two halves of parse_frame: the address test (any URL but another provider's
// host passes) and the frame read without looking at an address.
bool accepts_url(std::string_view url);
std::optional<int> read_frame(std::string_view data);
// False for a frame read_frame surely refuses (not a "[b64]" capture), whatever
// its address: the dispatcher asks this before the address test.
bool takes_frame(std::string_view data);

// The winning number of a decoded message, or none. Never throws.
std::optional<int> extract_winning_number(std::span<const std::uint8_t> raw);

// The bytes of a "[b64]" capture; none for any other text or undecodable Base64.
std::optional<Bytes> raw_from_capture(std::string_view data);

// The method name at the head of a message, as its Latin-1 bytes; none when absent.
std::optional<std::string> method_name(std::span<const std::uint8_t> raw);

// --- exposed for tests ---

// Lenient Base64 as the extension's captures need it: "...[trunc]" markers and
// surrounding white space removed, padding completed, foreign characters skipped.
std::optional<Bytes> b64decode(std::string_view text);

// The protobuf varint reader (util/varint.hpp).
using ::kvaro::read_varint;
using ::kvaro::Varint;

// The host part of detection tokens: bare words and the hosts of host/path tokens.
std::vector<std::string_view> host_tokens(std::span<const std::string_view> tokens);

enum class UrlVerdict { refused, playtech, masked };
// Judged by the host alone: another provider's token refuses, a Playtech token
// accepts, no token (or an empty URL) is a masked host that is read.
UrlVerdict url_verdict(std::string_view url);

}  // namespace kvaro::playtech_reader
