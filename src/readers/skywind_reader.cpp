#include "readers/skywind_reader.hpp"

#include <array>
#include <string>

#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/reader_url.hpp"

namespace kvaro::skywind_reader {
namespace {

constexpr std::array<std::string_view, 7> kNumberKeys = {
    "winningNumber", "WinningNumber", "winNumber", "WinNumber", "winning_number", "ballPosition", "number"};
constexpr std::array<std::string_view, 4> kNumberContainers = {"outcome", "result", "payload", "data"};
constexpr std::array<std::string_view, 4> kRoundIdKeys = {
    "roundId", "providerRoundId", "contextRoundId", "round_id"};
constexpr std::array<std::string_view, 4> kRoundIdContainers = {"result", "payload", "outcome", "data"};

RecentIds& recent_round_ids() {
  static RecentIds ids(16);
  return ids;
}

// The event array of a "42" packet with at least one element, or none.
std::optional<FrameJson> socketio_payload(std::string_view data) {
  const std::string_view text = strip_text(data);
  if (!text.starts_with("42")) return std::nullopt;
  auto doc = parse_frame_json(text.substr(2));
  if (!doc || !doc->is_array() || doc->empty()) return std::nullopt;
  return doc;
}

std::optional<int> find_winning_number(const FrameJson& obj) {
  return search_object(obj, "", kNumberKeys, kNumberContainers,
                       [](const FrameJson* v) { return to_roulette_number(v); });
}

std::string round_id(const FrameJson& obj) {
  return search_object(obj, "", kRoundIdKeys, kRoundIdContainers, round_id_of).value_or("");
}

}  // namespace

std::span<const std::string_view> skywind_hints() {
  static const std::span<const std::string_view> hints = reader_hints(PROVIDER_NAME, SKYWIND_HINT);
  return hints;
}

std::optional<int> parse_frame(std::string_view data, std::string_view url) {
  if (!url_has_hint(url, skywind_hints())) return std::nullopt;
  if (!may_hold_json_text(data, "roundEnded")) return std::nullopt;
  const auto event = socketio_payload(data);
  if (!event) return std::nullopt;
  const FrameJson& name = (*event)[0];
  if (!name.is_string() || name.get_ref<const std::string&>() != "roundEnded") return std::nullopt;
  if (event->size() < 2 || !(*event)[1].is_object() || (*event)[1].empty()) return std::nullopt;
  const FrameJson& body = (*event)[1];
  const auto number = find_winning_number(body);
  if (!number) return std::nullopt;
  const std::string id = round_id(body);
  if (!id.empty() && !recent_round_ids().remember_if_new(id)) return std::nullopt;
  return number;
}

void reset() { recent_round_ids().reset(); }

}  // namespace kvaro::skywind_reader
