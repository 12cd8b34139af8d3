#include "readers/ezugi_reader.hpp"

#include <algorithm>
#include <array>

#include "readers/frame_json.hpp"
#include "readers/frame_text.hpp"
#include "readers/reader_url.hpp"

namespace kvaro::ezugi_reader {
namespace {

constexpr std::array<std::string_view, 5> kNumberKeys = {"WinningNumber", "winningNumber", "WinNumber", "winNumber",
                                                         "number"};
constexpr std::array<std::string_view, 4> kRoundIdKeys = {"roundId", "RoundId", "round_id", "gameId"};
constexpr std::array<std::string_view, 4> kChildKeys = {"data", "result", "payload", "args"};

RecentIds& recent_round_ids() {
  static RecentIds ids(16);
  return ids;
}

// A frame that starts (after white space) with "{".
bool looks_like_object(std::string_view data) { return !data.empty() && lstrip_text(data).starts_with('{'); }

// Frames from this size on are first looked through for a number under a number
// key at any depth (one pass over the parse) before the search walks them; for
// smaller ones the search is as quick.
constexpr std::size_t kNumberPassBytes = 4096;

template <class V>
std::optional<V> history_items(const RootMembers<V>& root) {
  if (const auto h = root.at(root_key("History")); h && is_array(*h)) return h;
  if (const auto data = root.at(root_key("data")); data && is_object(*data)) {
    if (auto h = member(*data, "History"); h && is_array(*h)) return h;
  }
  return std::nullopt;
}

// Whether the search of a root goes below it: only then can a pass over the
// whole frame save time.
template <class V>
bool search_descends(const RootMembers<V>& root) {
  if (const auto list = root.at(root_key("GameResults")); list && is_array(*list) && list->size() != 0) return true;
  return std::any_of(kChildKeys.begin(), kChildKeys.end(), [&](std::string_view k) {
    const auto child = root[k];
    return child && is_object(*child);
  });
}

// The searches of a round event for its number and its id, built once.
template <class V>
struct RoundSearches {
  static constexpr auto read_number = [](const std::optional<V>& v) { return to_roulette_number(v); };
  static constexpr auto read_id = [](const std::optional<V>& v) { return round_id_of(v); };
  ObjectSearch<V, decltype(read_number)> number{"GameResults", kNumberKeys, kChildKeys, read_number};
  ObjectSearch<V, decltype(read_id)> id{"GameResults", kRoundIdKeys, kChildKeys, read_id};
};
template <class V>
const RoundSearches<V>& round_searches() {
  static const RoundSearches<V> searches;
  return searches;
}

template <class V>
std::optional<int> read_round_event(const V& obj, SharedFrame& frame) {
  if (!is_object(obj) || obj.size() == 0) return std::nullopt;
  const RootMembers<V>& root = frame.root_members<V>();
  if (const auto history = history_items(root); history && history->size() != 0) return std::nullopt;
  if (frame.text().size() >= kNumberPassBytes && search_descends(root) && !frame.may_hold_number_under(kNumberKeys)) {
    return std::nullopt;
  }
  const RoundSearches<V>& search = round_searches<V>();
  const auto number = search.number.run(obj, root);
  if (!number) return std::nullopt;
  const std::string id = search.id.run(obj, root).value_or("");
  if (!id.empty() && !recent_round_ids().remember_if_new(id)) return std::nullopt;
  return number;
}

// The snapshot of an object frame; none when the frame is not a non-empty object.
template <class V>
std::optional<std::vector<SnapshotEntry>> read_snapshot(const V& obj) {
  if (!is_object(obj) || obj.size() == 0) return std::nullopt;
  std::vector<SnapshotEntry> out;
  const auto history = history_items(RootMembers<V>(obj));
  if (!history) return out;
  history->for_each_item([&](const V& item) {
    if (!is_object(item)) return false;
    constexpr std::string_view kItemKeys[] = {"WinningNumber", "roundId"};
    std::optional<V> found[2];
    members(item, std::span<const std::string_view>(kItemKeys), std::span<std::optional<V>>(found));
    const auto n = to_roulette_number(found[0]);
    if (!n) return false;
    out.push_back({*n, found[1] && is_truthy(*found[1]) ? id_text(*found[1]) : std::string()});
    return false;
  });
  return out;
}

bool is_regex_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One match of
//   "WinningNumber"\s*:\s*"?(\d{1,2})"?\s*,\s*"roundId"\s*:\s*"?([^",}\]]+)"?
// at text[pos] (which holds the quoted key), with ASCII \s and \d. Gives the end of
// the match, or npos.
std::size_t match_history_item(std::string_view text, std::size_t pos, std::string_view& digits, std::string_view& id) {
  constexpr std::string_view kNumberKey = "\"WinningNumber\"";
  constexpr std::string_view kIdKey = "\"roundId\"";
  std::size_t i = pos + kNumberKey.size();
  const auto skip_space = [&] {
    while (i < text.size() && is_regex_space(text[i])) ++i;
  };
  const auto take = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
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
  if (text.find("WinningNumber") == std::string_view::npos || text.find("roundId") == std::string_view::npos) {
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

bool accepts_url(std::string_view lowered_url) {
  static const TokenSet hints(ezugi_hints());
  return lowered_url_has_hint(lowered_url, hints);
}

std::optional<int> read_frame(std::string_view data) {
  SharedFrame frame(data);
  return read_shared(frame);
}

std::optional<int> read_shared(SharedFrame& frame) {
  if (!looks_like_object(frame.text())) return std::nullopt;
  // Every number key ends in "umber".
  if (!frame.may_hold("umber")) return std::nullopt;
  return frame.visit<int>([&](const auto& obj) { return read_round_event(obj, frame); });
}

std::optional<int> parse_frame(std::string_view data, std::string_view url) {
  if (!url.empty() && !accepts_url(lower_text(url))) return std::nullopt;
  return read_frame(data);
}

std::vector<SnapshotEntry> extract_history_snapshot(std::string_view data, std::string_view url) {
  if (!url_has_hint(url, ezugi_hints())) return {};
  std::optional<std::vector<SnapshotEntry>> snapshot;
  if (looks_like_object(data)) {
    snapshot = with_frame_json<std::optional<std::vector<SnapshotEntry>>>(data, [](const auto& obj) {
                 return read_snapshot(obj);
               }).value_or(std::nullopt);
  }
  if (!snapshot) return history_from_text(data);
  return std::move(*snapshot);
}

void reset() { recent_round_ids().reset(); }

}  // namespace kvaro::ezugi_reader
