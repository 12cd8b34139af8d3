#pragma once
// The traffic counters of one collector (or one routed page) and their entries
// in its status record. Not synchronised: the owner guards an instance with its
// counter mutex.
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace kvaro {

struct LiveTraffic {
  std::uint64_t ws_open_count = 0;
  std::uint64_t msg_count = 0;
  std::uint64_t result_count = 0;
  std::uint64_t dom_count = 0;
  std::uint64_t dom_bet_count = 0;
  std::optional<int> last_number;
  double last_frame_time = 0.0;  // wall clock, seconds since the epoch
  bool playtech_seen = false;    // a message from any recognised provider's socket
  std::optional<std::string> active_provider;
  std::set<std::string> providers_seen;

  // A socket message arrived at `now`: counted, and its provider noted when known.
  void note_message(const std::optional<std::string>& provider, bool provider_seen, double now);

  // Appends, in this order: "any_socket", "playtech_seen", "active_provider",
  // "providers_seen" (sorted), "receiving" (a frame at most 10 s before `now`),
  // the five counts, "last_number" and "seconds_since_last_frame".
  void append_status(nlohmann::ordered_json& status, double now) const;
};

}  // namespace kvaro
