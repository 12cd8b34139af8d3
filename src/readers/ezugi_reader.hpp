#pragma once
// Reads the winning number from the Ezugi engine socket's JSON frames, once per
// round id, and never from a history snapshot. The memory of emitted round ids is
// one per process and guarded by its own lock: any thread may call at any time.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvaro {
class SharedFrame;
}

namespace kvaro::ezugi_reader {

inline constexpr std::string_view PROVIDER_NAME = "ezugi";
// The engine socket's host, used when the registry has no Ezugi tokens.
inline constexpr std::string_view EZUGI_HINT = "engine.live.ezugi.com";
std::span<const std::string_view> ezugi_hints();

// One past result of a history snapshot.
struct SnapshotEntry {
  int number = 0;
  std::string round_id;
  bool operator==(const SnapshotEntry&) const = default;
};

// The number of a final round event not emitted before, or none. Never throws.
std::optional<int> parse_frame(std::string_view data, std::string_view url = {});

// The two halves of parse_frame, for a caller that lower-cases a socket address
// once for every reader: the address test on the lower-cased URL (an empty one
// passes), and the frame read without looking at an address.
bool accepts_url(std::string_view lowered_url);
std::optional<int> read_frame(std::string_view data);
// read_frame on a frame that the other readers share, so that it is parsed
// once for all of them.
std::optional<int> read_shared(SharedFrame& frame);

// The past results a snapshot frame lists, in frame order. Reads and changes no
// memory. Never throws.
std::vector<SnapshotEntry> extract_history_snapshot(std::string_view data, std::string_view url = {});

// Forgets every emitted round id.
void reset();

}  // namespace kvaro::ezugi_reader
