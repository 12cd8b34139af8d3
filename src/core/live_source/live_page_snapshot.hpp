#pragma once
// Rules shared by the collectors' frame intake: counting a page snapshot's bet
// spots, building the live page snapshot from recent snapshots, the provider's
// display name and the loggable form of a socket address. Pure functions, safe on
// any thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

// Locators of a snapshot whose "loc" (its text form) begins with "betPlace.".
// Entries that are not records, and a "locators" that is not a list, count nothing:
// page data never makes the count fail.
int bet_spot_count(const nlohmann::json& payload);
bool has_bet_spot(const nlohmann::json& payload);

// The live page snapshot of recent snapshot payloads (in the store's order): the
// locators and address of the payload with the most bet spots (the first of equal
// ones), the screen geometry of the first payload whose "top" is true, and the
// number of payloads considered. None when no payload shows a bet spot.
//   {"locators", "table_url", "top_geom": {"sx", "sy", "dpr", "has_top"}, "frames"}
std::optional<nlohmann::ordered_json> build_live_dom(
    const std::vector<std::shared_ptr<const nlohmann::json>>& payloads);

// The pages (page_origin of "url", util/page_origin.hpp) of the payloads that show a bet spot, each
// once, in the payloads' order.
std::vector<std::string> bet_spot_pages(const std::vector<std::shared_ptr<const nlohmann::json>>& payloads);

// "Playtech", "Evolution", or the key in title case ("pragmatic" -> "Pragmatic");
// "Playtech" when there is no key.
std::string provider_label(const std::optional<std::string>& provider);

// A socket address as it may be logged: scheme, host (with its port) and path,
// without user information, query or fragment (they often carry session tokens),
// cut to max_code_points.
std::string loggable_socket_url(std::string_view url, std::size_t max_code_points = 90);

}  // namespace kvaro
