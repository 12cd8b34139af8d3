#include "readers/pragmatic_reader.hpp"

#include <algorithm>
#include <string>

#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/reader_url.hpp"

namespace kvaro::pragmatic_reader {
namespace {

RecentIds& recent_result_ids() {
  static RecentIds ids(8);
  return ids;
}

template <class V>
bool is_preliminary(const std::optional<V>& pre) {
  if (!pre) return false;
  if (pre->kind() == FrameKind::boolean) return pre->boolean();
  if (!is_string(*pre)) return false;
  const std::string_view text = strip_text(pre->string());
  // An ASCII text (nearly all) is compared without a lower-cased copy.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    constexpr std::string_view kTrue = "true";
    return text.size() == kTrue.size() && std::equal(text.begin(), text.end(), kTrue.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  }
  return lower_text(text) == "true";
}

// "30 Red" gives 30: the first word of the trimmed text, cut at U+0020 only.
template <class V>
std::optional<int> number_from_value(const std::optional<V>& value) {
  std::string digits;
  std::string_view text;
  if (!value) return std::nullopt;
  if (is_string(*value)) {
    text = value->string();
  } else if (value->kind() == FrameKind::integer || value->kind() == FrameKind::unsigned_integer) {
    digits = id_text(*value);
    text = digits;
  } else {
    return std::nullopt;
  }
  std::string_view word = strip_text(text);
  word = word.substr(0, word.find(' '));
  return to_roulette_number(word);
}

template <class V>
std::optional<int> read_game_result(const V& doc, const RootMembers<V>& root) {
  if (!is_object(doc)) return std::nullopt;
  const std::optional<V> result = root.at(root_key("gameresult"));
  if (!result || !is_object(*result)) return std::nullopt;
  constexpr std::string_view kKeys[] = {"pre", "score", "value", "id"};
  std::optional<V> found[std::size(kKeys)];
  members(*result, std::span<const std::string_view>(kKeys), std::span<std::optional<V>>(found));
  if (is_preliminary(found[0])) return std::nullopt;
  auto n = to_roulette_number(found[1]);
  if (!n) n = number_from_value(found[2]);
  if (!n) return std::nullopt;
  if (const std::optional<V>& id = found[3]; id && is_truthy(*id)) {
    const std::string text(strip_text(id_text(*id)));
    if (!text.empty() && !recent_result_ids().remember_if_new(text)) return std::nullopt;
  }
  return n;
}

}  // namespace

std::span<const std::string_view> pragmatic_hints() {
  static const std::span<const std::string_view> hints = reader_hints(PROVIDER_NAME, PRAGMATIC_HINT);
  return hints;
}

bool accepts_url(std::string_view lowered_url) {
  static const TokenSet hints(pragmatic_hints());
  return lowered_url_has_hint(lowered_url, hints);
}

std::optional<int> read_frame(std::string_view data) {
  SharedFrame frame(data);
  return read_shared(frame);
}

std::optional<int> read_shared(SharedFrame& frame) {
  const std::string_view data = frame.text();
  if (data.empty() || data.front() != '{') return std::nullopt;
  if (!frame.may_hold("gameresult")) return std::nullopt;
  return frame.visit<int>(
      [&](const auto& doc) { return read_game_result(doc, frame.root_members<std::decay_t<decltype(doc)>>()); });
}

std::optional<int> parse_frame(std::string_view data, std::string_view url) {
  if (!url.empty() && !accepts_url(lower_text(url))) return std::nullopt;
  return read_frame(data);
}

void reset() { recent_result_ids().reset(); }

}  // namespace kvaro::pragmatic_reader
