#include "readers/ezugi_reader.hpp"

#include <array>

#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/reader_url.hpp"

namespace kvaro::ezugi_reader {
namespace {

constexpr std::array<std::string_view, 5> kNumberKeys = {
    "WinningNumber", "winningNumber", "WinNumber", "winNumber", "number"};
constexpr std::array<std::string_view, 4> kRoundIdKeys = {"roundId", "RoundId", "round_id", "gameId"};
constexpr std::array<std::string_view, 4> kChildKeys = {"data", "result", "payload", "args"};

RecentIds& recent_round_ids() {
  static RecentIds ids(16);
  return ids;
}

std::optional<FrameJson> loads(std::string_view data) {
  if (data.empty() || !lstrip_text(data).starts_with('{')) return std::nullopt;
  auto doc = parse_frame_json(data);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

const FrameJson* history_items(const FrameJson& obj) {
  if (const FrameJson* h = member(obj, "History"); h && h->is_array()) return h;
  if (const FrameJson* data = member(obj, "data"); data && data->is_object()) {
    if (const FrameJson* h = member(*data, "History"); h && h->is_array()) return h;
  }
  return nullptr;
}

std::optional<int> find_winning_number(const FrameJson& obj) {
  return search_object(obj, "GameResults", kNumberKeys, kChildKeys,
                       [](const FrameJson* v) { return to_roulette_number(v); });
}

std::string round_id(const FrameJson& obj) {
  return search_object(obj, "GameResults", kRoundIdKeys, kChildKeys, round_id_of).value_or("");
}

bool is_regex_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// One match of
//   "WinningNumber"\s*:\s*"?(\d{1,2})"?\s*,\s*"roundId"\s*:\s*"?([^",}\]]+)"?
// at text[pos] (which holds the quoted key), with ASCII \s and \d. Gives the end of
// the match, or npos.
std::size_t match_history_item(std::string_view text, std::size_t pos, std::string_view& digits,
                               std::string_view& id) {
  constexpr std::string_view kNumberKey = "\"WinningNumber\"";
  constexpr std::string_view kIdKey = "\"roundId\"";
  std::size_t i = pos + kNumberKey.size();
  const auto skip_space = [&] { while (i < text.size() && is_regex_space(text[i])) ++i; };
  const auto take = [&](char c) {
    if (i < text.size() && text[i] == c) { ++i; return true; }
    return false;
  };
  skip_space();
  if (!take(':')) return std::string_view::npos;
  skip_space();
  take('"');
  const std::size_t d0 = i;
  while (i < text.size() && i - d0 < 2 && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == d0) return std::string_view::npos;
  digits = text.substr(d0, i - d0);
  take('"');
  skip_space();
  if (!take(',')) return std::string_view::npos;
  skip_space();
  if (text.substr(i, kIdKey.size()) != kIdKey) return std::string_view::npos;
  i += kIdKey.size();
  skip_space();
  if (!take(':')) return std::string_view::npos;
  skip_space();
  take('"');
  const std::size_t v0 = i;
  while (i < text.size() && text[i] != '"' && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
  if (i == v0) return std::string_view::npos;
  id = text.substr(v0, i - v0);
  take('"');
  return i;
}

std::vector<SnapshotEntry> history_from_text(std::string_view text) {
  std::vector<SnapshotEntry> out;
  if (text.find("WinningNumber") == std::string_view::npos ||
      text.find("roundId") == std::string_view::npos) {
    return out;
  }
  std::size_t pos = 0;
  while ((pos = text.find("\"WinningNumber\"", pos)) != std::string_view::npos) {
    std::string_view digits;
    std::string_view id;
    const std::size_t end = match_history_item(text, pos, digits, id);
    if (end == std::string_view::npos) {
      ++pos;
      continue;
    }
    if (auto n = to_roulette_number(digits)) out.push_back({*n, std::string(id)});
    pos = end;
  }
  return out;
}

}  // namespace

std::span<const std::string_view> ezugi_hints() {
  static const std::span<const std::string_view> hints = reader_hints(PROVIDER_NAME, EZUGI_HINT);
  return hints;
}

std::optional<int> parse_frame(std::string_view data, std::string_view url) {
  if (!url_has_hint(url, ezugi_hints())) return std::nullopt;
  // Every number key ends in "umber".
  if (!may_hold_json_text(data, "umber")) return std::nullopt;
  const auto obj = loads(data);
  if (!obj || obj->empty()) return std::nullopt;
  if (const FrameJson* history = history_items(*obj); history && !history->empty()) {
    return std::nullopt;
  }
  const auto number = find_winning_number(*obj);
  if (!number) return std::nullopt;
  const std::string id = round_id(*obj);
  if (!id.empty() && !recent_round_ids().remember_if_new(id)) return std::nullopt;
  return number;
}

std::vector<SnapshotEntry> extract_history_snapshot(std::string_view data, std::string_view url) {
  if (!url_has_hint(url, ezugi_hints())) return {};
  const auto obj = loads(data);
  if (!obj || obj->empty()) return history_from_text(data);
  std::vector<SnapshotEntry> out;
  const FrameJson* history = history_items(*obj);
  if (history == nullptr) return out;
  for (const FrameJson& item : *history) {
    if (!item.is_object()) continue;
    const auto n = to_roulette_number(member(item, "WinningNumber"));
    if (!n) continue;
    const FrameJson* id = member(item, "roundId");
    out.push_back({*n, id != nullptr && is_truthy(*id) ? value_text(*id) : std::string()});
  }
  return out;
}

void reset() { recent_round_ids().reset(); }

}  // namespace kvaro::ezugi_reader
