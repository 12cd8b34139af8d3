#include "readers/pragmatic_reader.hpp"

#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/reader_url.hpp"

namespace kvaro::pragmatic_reader {
namespace {

RecentIds& recent_result_ids() {
  static RecentIds ids(8);
  return ids;
}

bool is_preliminary(const FrameJson* pre) {
  if (pre == nullptr) return false;
  if (pre->is_boolean()) return pre->get<bool>();
  if (!pre->is_string()) return false;
  return lower_text(strip_text(pre->get_ref<const std::string&>())) == "true";
}

// "30 Red" gives 30: the first word of the trimmed text, cut at U+0020 only.
std::optional<int> number_from_value(const FrameJson* value) {
  std::string text;
  if (value == nullptr) {
    return std::nullopt;
  } else if (value->is_string()) {
    text = value->get<std::string>();
  } else if (value->is_number_integer()) {
    text = value_text(*value);
  } else {
    return std::nullopt;
  }
  std::string_view word = strip_text(text);
  word = word.substr(0, word.find(' '));
  return to_roulette_number(word);
}

}  // namespace

std::span<const std::string_view> pragmatic_hints() {
  static const std::span<const std::string_view> hints = reader_hints(PROVIDER_NAME, PRAGMATIC_HINT);
  return hints;
}

std::optional<int> parse_frame(std::string_view data, std::string_view url) {
  if (!url_has_hint(url, pragmatic_hints())) return std::nullopt;
  if (data.empty() || data.front() != '{') return std::nullopt;
  if (!may_hold_json_text(data, "gameresult")) return std::nullopt;
  const auto doc = parse_frame_json(data);
  if (!doc || !doc->is_object()) return std::nullopt;
  const FrameJson* result = member(*doc, "gameresult");
  if (result == nullptr || !result->is_object()) return std::nullopt;
  if (is_preliminary(member(*result, "pre"))) return std::nullopt;
  auto n = to_roulette_number(member(*result, "score"));
  if (!n) n = number_from_value(member(*result, "value"));
  if (!n) return std::nullopt;
  const FrameJson* id = member(*result, "id");
  if (id != nullptr && is_truthy(*id)) {
    const std::string text(strip_text(value_text(*id)));
    if (!text.empty() && !recent_result_ids().remember_if_new(text)) return std::nullopt;
  }
  return n;
}

void reset() { recent_result_ids().reset(); }

}  // namespace kvaro::pragmatic_reader
