#include "readers/skywind_reader.hpp"

#include <array>
#include <string>

#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/reader_url.hpp"

namespace kvaro::skywind_reader {
namespace {

constexpr std::array<std::string_view, 7> kNumberKeys = {"winningNumber",  "WinningNumber", "winNumber", "WinNumber",
                                                         "winning_number", "ballPosition",  "number"};
constexpr std::array<std::string_view, 4> kNumberContainers = {"outcome", "result", "payload", "data"};
constexpr std::array<std::string_view, 4> kRoundIdKeys = {"roundId", "providerRoundId", "contextRoundId", "round_id"};
constexpr std::array<std::string_view, 4> kRoundIdContainers = {"result", "payload", "outcome", "data"};

RecentIds& recent_round_ids() {
  static RecentIds ids(16);
  return ids;
}

// The event array of a "42" packet: its name first, its body second.
template <class V>
std::optional<int> read_round_ended(const V& event) {
  if (!is_array(event)) return std::nullopt;
  std::optional<V> name;
  std::optional<V> body;
  std::size_t count = 0;
  event.for_each_item([&](const V& item) {
    (count == 0 ? name : body) = item;
    return ++count == 2;
  });
  if (!is_string_equal(name, "roundEnded")) return std::nullopt;
  if (!body || !is_object(*body) || body->size() == 0) return std::nullopt;
  const auto number = search_object(*body, "", kNumberKeys, kNumberContainers,
                                    [](const std::optional<V>& v) { return to_roulette_number(v); });
  if (!number) return std::nullopt;
  const std::string id = search_object(*body, "", kRoundIdKeys, kRoundIdContainers, [](const std::optional<V>& v) {
                           return round_id_of(v);
                         }).value_or("");
  if (!id.empty() && !recent_round_ids().remember_if_new(id)) return std::nullopt;
  return number;
}

}  // namespace

std::span<const std::string_view> skywind_hints() {
  static const std::span<const std::string_view> hints = reader_hints(PROVIDER_NAME, SKYWIND_HINT);
  return hints;
}

bool accepts_url(std::string_view lowered_url) {
  static const TokenSet hints(skywind_hints());
  return lowered_url_has_hint(lowered_url, hints);
}

std::optional<int> read_frame(std::string_view data) {
  const std::string_view text = strip_text(data);
  if (!text.starts_with("42")) return std::nullopt;
  if (!may_hold_json_text(text, "roundEnded")) return std::nullopt;
  return with_frame_json<std::optional<int>>(text.substr(2), [](const auto& event) { return read_round_ended(event); })
      .value_or(std::nullopt);
}

std::optional<int> parse_frame(std::string_view data, std::string_view url) {
  if (!url.empty() && !accepts_url(lower_text(url))) return std::nullopt;
  return read_frame(data);
}

void reset() { recent_round_ids().reset(); }

}  // namespace kvaro::skywind_reader
