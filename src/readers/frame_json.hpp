#pragma once
// JSON rules shared by the readers of JSON frames: bounded parsing, the roulette
// number conversion, truthiness, the text form of ids, and the memory of emitted ids.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro {

// Frames are parsed into nlohmann::json (a sorted map): the readers only look keys
// up, and a map keeps a hostile frame of many keys from costing quadratic time.
using FrameJson = nlohmann::json;

// Deepest nesting of arrays and objects that a frame may have, and the depth at
// which the readers' recursive searches stop.
inline constexpr int kMaxFrameDepth = 32;

// The text as one JSON document, or none: a parse failure, a leading byte-order
// mark, or nesting deeper than kMaxFrameDepth.
std::optional<FrameJson> parse_frame_json(std::string_view text);

// False only when the JSON text cannot hold a text or key equal to literal: it
// lacks the literal and has no escape that could spell it. Lets a reader skip the
// parse of frames that cannot be its own.
bool may_hold_json_text(std::string_view json_text, std::string_view literal);

// The roulette number a value holds: an integer as is, a float cut toward zero,
// true/false as 1/0, a text of ASCII decimal digits with an optional sign and
// white space around; none for anything else and for numbers outside 0-36.
// A null pointer stands for an absent member.
std::optional<int> to_roulette_number(const FrameJson* value);
std::optional<int> to_roulette_number(std::string_view text);

// Python truthiness: null, false, 0, 0.0, "", [] and {} are false.
bool is_truthy(const FrameJson& value);

// Text form of a value: a text itself, an integer in decimal, anything else as its
// JSON text (a stable form used only to compare ids).
std::string value_text(const FrameJson& value);

// The member of an object, or nullptr when absent or when value is not an object.
const FrameJson* member(const FrameJson& value, std::string_view key);

// Depth-first search of an object for the first value `read` accepts: first the
// object elements of the list under `list_key` (when not empty), then the members
// under `keys` in order, then the objects under `containers` in order, each
// searched the same way. Stops kMaxFrameDepth levels down.
template <class Read>
auto search_object(const FrameJson& obj, std::string_view list_key, std::span<const std::string_view> keys,
                   std::span<const std::string_view> containers, const Read& read, int depth = 1)
    -> decltype(read(static_cast<const FrameJson*>(nullptr))) {
  if (depth > kMaxFrameDepth) return std::nullopt;
  if (const FrameJson* list = list_key.empty() ? nullptr : member(obj, list_key); list && list->is_array()) {
    for (const FrameJson& item : *list) {
      if (!item.is_object()) continue;
      if (auto hit = search_object(item, list_key, keys, containers, read, depth + 1)) return hit;
    }
  }
  for (std::string_view key : keys) {
    if (auto hit = read(member(obj, key))) return hit;
  }
  for (std::string_view key : containers) {
    const FrameJson* child = member(obj, key);
    if (child == nullptr || !child->is_object()) continue;
    if (auto hit = search_object(*child, list_key, keys, containers, read, depth + 1)) return hit;
  }
  return std::nullopt;
}

// The round id a member holds for search_object: none when absent, null or "".
std::optional<std::string> round_id_of(const FrameJson* value);

// A bounded first-in first-out memory of emitted ids, shared by the request threads
// of every collector. Thread-safe.
class RecentIds {
 public:
  explicit RecentIds(std::size_t capacity) : capacity_(capacity) {}
  RecentIds(const RecentIds&) = delete;
  RecentIds& operator=(const RecentIds&) = delete;

  // Atomically: false when the id is held; otherwise remembers it (dropping the
  // oldest when full) and gives true.
  bool remember_if_new(const std::string& id);
  void reset();

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<std::string> ids_;
};

}  // namespace kvaro
