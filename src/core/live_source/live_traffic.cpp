#include "core/live_source/live_traffic.hpp"

namespace kvaro {

namespace {
constexpr double kReceivingWindow = 10.0;
}

void LiveTraffic::note_message(const std::optional<std::string>& provider, bool provider_seen, double now) {
  ++msg_count;
  last_frame_time = now;
  if (!provider_seen) return;
  playtech_seen = true;
  if (provider && !provider->empty()) {
    active_provider = provider;
    providers_seen.insert(*provider);
  }
}

void LiveTraffic::append_status(nlohmann::ordered_json& s, double now) const {
  s["any_socket"] = ws_open_count > 0;
  s["playtech_seen"] = playtech_seen;
  s["active_provider"] = active_provider ? nlohmann::ordered_json(*active_provider) : nullptr;
  s["providers_seen"] = nlohmann::ordered_json::array();
  for (const auto& p : providers_seen) s["providers_seen"].push_back(p);
  s["receiving"] = last_frame_time > 0.0 && now - last_frame_time <= kReceivingWindow;
  s["ws_open_count"] = ws_open_count;
  s["msg_count"] = msg_count;
  s["result_count"] = result_count;
  s["dom_count"] = dom_count;
  s["dom_bet_count"] = dom_bet_count;
  s["last_number"] = last_number ? nlohmann::ordered_json(*last_number) : nullptr;
  s["seconds_since_last_frame"] =
      last_frame_time != 0.0 ? nlohmann::ordered_json(now - last_frame_time) : nlohmann::ordered_json(nullptr);
}

}  // namespace kvaro
