#include "readers/evolution_reader.hpp"

#include <stdexcept>

#include "readers/frame_json.hpp"
#include "readers/reader_url.hpp"

namespace kvaro::evolution_reader {

std::span<const std::string_view> evolution_hints() {
  static const std::span<const std::string_view> hints = reader_hints(PROVIDER_NAME, EVOLUTION_HINT);
  return hints;
}

std::optional<int> parse_frame(std::string_view data, std::string_view url) {
  if (!url_has_hint(url, evolution_hints())) return std::nullopt;
  if (data.empty() || data.front() != '{') return std::nullopt;
  if (!may_hold_json_text(data, "roulette.winSpots")) return std::nullopt;
  const auto doc = parse_frame_json(data);
  if (!doc || !doc->is_object()) return std::nullopt;
  const FrameJson* type = member(*doc, "type");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "roulette.winSpots") {
    return std::nullopt;
  }
  const FrameJson* args = member(*doc, "args");
  if (args == nullptr || !is_truthy(*args)) return std::nullopt;
  if (!args->is_object()) throw std::invalid_argument("'args' nao e um objeto");
  if (const FrameJson* result = member(*args, "result"); result && result->is_array() && !result->empty()) {
    const FrameJson& first = result->front();
    const auto n = first.is_object() ? to_roulette_number(member(first, "number"))
                                     : to_roulette_number(&first);
    if (n) return n;
  }
  return to_roulette_number(member(*args, "code"));
}

}  // namespace kvaro::evolution_reader
