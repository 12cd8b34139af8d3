#include "readers/evolution_reader.hpp"

#include <stdexcept>

#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/reader_url.hpp"

namespace kvaro::evolution_reader {
namespace {

template <class V>
std::optional<int> read_win_spots(const V& doc, const RootMembers<V>& root) {
  if (!is_object(doc)) return std::nullopt;
  if (!is_string_equal(root.at(root_key("type")), "roulette.winSpots")) return std::nullopt;
  const std::optional<V> args = root.at(root_key("args"));
  if (!args || !is_truthy(*args)) return std::nullopt;
  if (!is_object(*args)) throw std::invalid_argument("'args' nao e um objeto");
  if (const std::optional<V> result = member(*args, "result"); result && is_array(*result)) {
    if (const std::optional<V> first = first_item(*result)) {
      const auto n = is_object(*first) ? to_roulette_number(member(*first, "number")) : to_roulette_number(first);
      if (n) return n;
    }
  }
  return to_roulette_number(member(*args, "code"));
}

}  // namespace

std::span<const std::string_view> evolution_hints() {
  static const std::span<const std::string_view> hints = reader_hints(PROVIDER_NAME, EVOLUTION_HINT);
  return hints;
}

bool accepts_url(std::string_view lowered_url) {
  static const TokenSet hints(evolution_hints());
  return lowered_url_has_hint(lowered_url, hints);
}

std::optional<int> read_frame(std::string_view data) {
  SharedFrame frame(data);
  return read_shared(frame);
}

std::optional<int> read_shared(SharedFrame& frame) {
  const std::string_view data = frame.text();
  if (data.empty() || data.front() != '{') return std::nullopt;
  if (!frame.may_hold("roulette.winSpots")) return std::nullopt;
  return frame.visit<int>(
      [&](const auto& doc) { return read_win_spots(doc, frame.root_members<std::decay_t<decltype(doc)>>()); });
}

std::optional<int> parse_frame(std::string_view data, std::string_view url) {
  if (!url.empty() && !accepts_url(lower_text(url))) return std::nullopt;
  return read_frame(data);
}

}  // namespace kvaro::evolution_reader
