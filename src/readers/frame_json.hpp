#pragma once
// JSON rules shared by the readers of JSON frames: bounded parsing, the roulette
// number conversion, truthiness, the text form of ids, and the memory of emitted ids.
//
// The readers parse a frame with simdjson (a tape, no node per value) and read it
// through FrameValue. A frame whose numbers simdjson cannot hold (integers beyond
// 64 bits, floats beyond the double range) is parsed once more into FrameJson and
// read through FrameJsonValue; both views give the same answers, so a reader is
// written once, as a template over the view.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "readers/frame_text.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

// Documents built for the collector's envelopes and for frames with numbers
// simdjson cannot hold.
using FrameJson = nlohmann::json;

// Deepest nesting of arrays and objects that a frame may have, and the depth at
// which the readers' recursive searches stop.
inline constexpr int kMaxFrameDepth = 32;

// The text as one JSON document, or none: a parse failure, a leading byte-order
// mark, or nesting deeper than kMaxFrameDepth. A repeated key keeps its last value.
std::optional<FrameJson> parse_frame_json(std::string_view text);

// False only when the JSON text cannot hold a text or key equal to literal: it
// lacks the literal and has no escape that could spell it. Lets a reader skip the
// parse of frames that cannot be its own.
bool may_hold_json_text(std::string_view json_text, std::string_view literal);

// What a frame value is. big_integer: an integer literal beyond 64 bits, which
// reads as a float everywhere except in its text (all its digits).
enum class FrameKind { null, boolean, integer, unsigned_integer, floating, big_integer, string, array, object };

// A view of one value of a frame parsed by simdjson; valid while its frame is.
class FrameValue {
 public:
  explicit FrameValue(simdjson::dom::element e) : e_(e) {}

  [[gnu::always_inline]] FrameKind kind() const {
    switch (e_.type()) {
      case simdjson::dom::element_type::ARRAY:
        return FrameKind::array;
      case simdjson::dom::element_type::OBJECT:
        return FrameKind::object;
      case simdjson::dom::element_type::INT64:
        return FrameKind::integer;
      case simdjson::dom::element_type::UINT64:
        return FrameKind::unsigned_integer;
      case simdjson::dom::element_type::DOUBLE:
        return FrameKind::floating;
      case simdjson::dom::element_type::STRING:
        return FrameKind::string;
      case simdjson::dom::element_type::BOOL:
        return FrameKind::boolean;
      default:
        return FrameKind::null;
    }
  }
  bool boolean() const { return e_.get_bool().value_unsafe(); }
  std::int64_t integer() const { return e_.get_int64().value_unsafe(); }
  std::uint64_t unsigned_integer() const { return e_.get_uint64().value_unsafe(); }
  double floating() const { return e_.get_double().value_unsafe(); }
  std::string_view big_integer_text() const { return {}; }
  std::string_view string() const { return e_.get_string().value_unsafe(); }
  // Elements of an array, members of an object; 0 for anything else.
  std::size_t size() const;
  // f(value) for each element of an array, in order, until f gives true.
  template <class F>
  void for_each_item(F&& f) const {
    simdjson::dom::array a;
    if (e_.get_array().get(a) != simdjson::SUCCESS) return;
    for (simdjson::dom::element item : a) {
      if (f(FrameValue(item))) return;
    }
  }
  // f(key, value) for each member of an object, in document order.
  template <class F>
  void for_each_member(F&& f) const {
    simdjson::dom::object o;
    if (e_.get_object().get(o) != simdjson::SUCCESS) return;
    for (simdjson::dom::key_value_pair kv : o) f(kv.key, FrameValue(kv.value));
  }
  // A compact JSON text of an array or object, as FrameJson would write it.
  std::string container_text() const;

 private:
  simdjson::dom::element e_;
};

// The same view over a FrameJson document.
class FrameJsonValue {
 public:
  explicit FrameJsonValue(const FrameJson& j) : j_(&j) {}

  FrameKind kind() const;
  bool boolean() const { return j_->get<bool>(); }
  std::int64_t integer() const { return j_->get<std::int64_t>(); }
  std::uint64_t unsigned_integer() const { return j_->get<std::uint64_t>(); }
  double floating() const;
  std::string_view big_integer_text() const;
  std::string_view string() const { return j_->get_ref<const std::string&>(); }
  std::size_t size() const { return j_->is_array() || j_->is_object() ? j_->size() : 0; }
  template <class F>
  void for_each_item(F&& f) const {
    if (!j_->is_array()) return;
    for (const FrameJson& item : *j_) {
      if (f(FrameJsonValue(item))) return;
    }
  }
  template <class F>
  void for_each_member(F&& f) const {
    if (!j_->is_object()) return;
    for (auto it = j_->begin(); it != j_->end(); ++it) f(std::string_view(it.key()), FrameJsonValue(it.value()));
  }
  std::string container_text() const;

 private:
  const FrameJson* j_;
};

template <class V>
bool is_object(const V& v) {
  return v.kind() == FrameKind::object;
}
template <class V>
bool is_array(const V& v) {
  return v.kind() == FrameKind::array;
}
template <class V>
bool is_string(const V& v) {
  return v.kind() == FrameKind::string;
}
template <class V>
bool is_string_equal(const std::optional<V>& v, std::string_view text) {
  return v && is_string(*v) && v->string() == text;
}

// The member of an object (its last value when the key repeats), or none when
// absent or when value is not an object.
template <class V>
std::optional<V> member(const V& value, std::string_view key) {
  std::optional<V> found;
  value.for_each_member([&](std::string_view k, const V& v) {
    if (same_text(k, key)) found = v;
  });
  return found;
}

// The members under several keys of an object in one pass over it: out[i] is the
// (last) value under keys[i]. out must be as long as keys.
template <class V>
void members(const V& value, std::span<const std::string_view> keys, std::span<std::optional<V>> out) {
  // Keys of a length no wanted key has are passed over at once.
  std::uint64_t lengths = 0;
  for (std::string_view k : keys) lengths |= std::uint64_t{1} << std::min<std::size_t>(k.size(), 63);
  value.for_each_member([&](std::string_view k, const V& v) {
    if ((lengths >> std::min<std::size_t>(k.size(), 63) & 1) == 0) return;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (same_text(k, keys[i])) out[i] = v;
    }
  });
}

// The first element of an array, or none.
template <class V>
std::optional<V> first_item(const V& value) {
  std::optional<V> found;
  value.for_each_item([&](const V& v) {
    found = v;
    return true;
  });
  return found;
}

// The keys the readers look up in the root object of a frame. A frame read by
// several readers is walked once for all of them (SharedFrame::root_members).
inline constexpr std::string_view kRootKeys[] = {
    "type",          "args",          "gameresult", "History",   "data",   "GameResults",
    "WinningNumber", "winningNumber", "WinNumber",  "winNumber", "number", "result",
    "payload",       "roundId",       "RoundId",    "round_id",  "gameId"};
inline constexpr std::size_t kRootKeyCount = std::size(kRootKeys);

namespace frame_json_detail {
// kRootKeys by length: indexes, ended by kRootKeyCount.
inline constexpr std::size_t kRootKeyLengths = 16;
inline constexpr auto kRootKeysByLength = [] {
  std::array<std::array<std::uint8_t, 5>, kRootKeyLengths> t{};
  for (auto& row : t) row.fill(kRootKeyCount);
  for (std::size_t i = 0; i < kRootKeyCount; ++i) {
    auto& row = t[kRootKeys[i].size()];
    std::size_t j = 0;
    while (row[j] != kRootKeyCount) ++j;
    row[j] = static_cast<std::uint8_t>(i);
  }
  return t;
}();
static_assert([] {
  for (std::string_view k : kRootKeys) {
    if (k.size() >= kRootKeyLengths || k.empty()) return false;
  }
  return kRootKeyCount < 255;
}());
}  // namespace frame_json_detail

// The index of key in kRootKeys, or kRootKeyCount. Called for every member of a
// frame's root and for each key a reader asks for: kept inline even where a
// batch of sources makes gcc stop inlining on its own.
[[gnu::always_inline]] inline std::size_t root_key_index(std::string_view key) {
  using namespace frame_json_detail;
  if (key.size() >= kRootKeyLengths) return kRootKeyCount;
  for (const std::uint8_t i : kRootKeysByLength[key.size()]) {
    if (i == kRootKeyCount) break;
    if (key[0] == kRootKeys[i][0] && same_text(key, kRootKeys[i])) return i;
  }
  return kRootKeyCount;
}
// The same for a key known when the program is built.
consteval std::size_t root_key(std::string_view key) {
  for (std::size_t i = 0; i < kRootKeyCount; ++i) {
    if (kRootKeys[i] == key) return i;
  }
  throw "not a root key";
}

// The members of a root object under every key of kRootKeys, found in one pass
// over it; each the last value of a repeated key, none when absent or when the
// root is not an object (as member() gives them).
template <class V>
class RootMembers {
 public:
  explicit RootMembers(const V& root) {
    root.for_each_member([&](std::string_view k, const V& v) {
      if (const std::size_t i = root_key_index(k); i < kRootKeyCount) {
        ::new (static_cast<void*>(&slot_[i].value)) V(v);
        present_ |= std::uint32_t{1} << i;
      }
    });
  }
  // None for a key outside kRootKeys.
  std::optional<V> operator[](std::string_view key) const { return at(root_key_index(key)); }
  std::optional<V> at(std::size_t index) const {
    if (index >= kRootKeyCount || (present_ >> index & 1) == 0) return std::nullopt;
    return slot_[index].value;
  }

 private:
  static_assert(std::is_trivially_copyable_v<V> && kRootKeyCount <= 32);
  // Left unset until found: nothing to clear.
  union Slot {
    V value;
    Slot() {}
  };
  Slot slot_[kRootKeyCount];
  std::uint32_t present_ = 0;
};

// The roulette number a value holds: an integer as is, a float cut toward zero,
// true/false as 1/0, a text of ASCII decimal digits with an optional sign and
// white space around; none for anything else and for numbers outside 0-36.
std::optional<int> to_roulette_number(std::string_view text);
template <class V>
std::optional<int> to_roulette_number(const std::optional<V>& value);
// A null pointer stands for an absent member.
std::optional<int> to_roulette_number(const FrameJson* value);

// Python truthiness: null, false, 0, 0.0, "", [] and {} are false.
template <class V>
bool is_truthy(const V& value);
bool is_truthy(const FrameJson& value);

// The text an id is compared by: a text itself, a number as Python writes it (an
// integer with all its digits, a float as its repr), anything else as its JSON
// text. The same round sent as 12 and as "12" gives one text.
template <class V>
std::string id_text(const V& value);

// Text form of a FrameJson value: a text itself, an integer in decimal, anything
// else as its JSON text.
std::string value_text(const FrameJson& value);

// The member of an object, or nullptr when absent or when value is not an object.
const FrameJson* member(const FrameJson& value, std::string_view key);

// Depth-first search of an object for the first value `read` accepts: first the
// object elements of the list under `list_key` (when not empty), then the members
// under `keys` in order, then the objects under `containers` in order, each
// searched the same way. Stops kMaxFrameDepth levels down. `read` takes an
// std::optional<V> and gives an std::optional, none for an absent member (which
// it is then not asked about). At most 15 keys and containers together.
template <class V, class Read>
class ObjectSearch {
 public:
  using Result = decltype(std::declval<const Read&>()(std::optional<V>()));

  ObjectSearch(std::string_view list_key, std::span<const std::string_view> keys,
               std::span<const std::string_view> containers, const Read& read)
      : has_list_(!list_key.empty()), keys_(keys.size()), containers_(containers.size()), read_(read) {
    if (1 + keys_ + containers_ > kMaxNames) throw std::length_error("ObjectSearch: chaves demais");
    names_[0] = has_list_ ? list_key : std::string_view("\0list", 5);
    count_ = 1;
    for (std::string_view k : keys) names_[count_++] = k;
    for (std::string_view k : containers) names_[count_++] = k;
    for (std::size_t i = 0; i < count_; ++i) {
      lengths_ |= std::uint64_t{1} << std::min<std::size_t>(names_[i].size(), 63);
      root_index_[i] = root_key_index(names_[i]);
      if (root_index_[i] == kRootKeyCount && (i > 0 || has_list_)) root_names_ = false;
    }
  }

  Result run(const V& obj, int depth = 1) const {
    if (depth > kMaxFrameDepth) return std::nullopt;
    // One pass over the object finds every key this level looks at (the last value
    // of a repeated key).
    Slots slots;
    obj.for_each_member([&](std::string_view k, const V& v) {
      if ((lengths_ >> std::min<std::size_t>(k.size(), 63) & 1) == 0) return;
      for (std::size_t i = 0; i < count_; ++i) {
        if (same_text(k, names_[i])) slots.put(i, v);
      }
    });
    return search(slots, depth);
  }

  // run(obj), with the root level's members taken from root, the members of obj.
  Result run(const V& obj, const RootMembers<V>& root) const {
    if (!root_names_) return run(obj);
    Slots slots;
    for (std::size_t i = has_list_ ? 0 : 1; i < count_; ++i) {
      if (const std::optional<V> v = root.at(root_index_[i])) slots.put(i, *v);
    }
    return search(slots, 1);
  }

 private:
  static constexpr std::size_t kMaxNames = 16;

  // The members found at one level, left unset until found: no clearing per level.
  struct Slots {
    union Slot {
      V value;
      Slot() {}
    };
    Slot slot[kMaxNames];
    std::uint32_t present = 0;
    void put(std::size_t i, const V& v) {
      ::new (static_cast<void*>(&slot[i].value)) V(v);
      present |= std::uint32_t{1} << i;
    }
    const V* get(std::size_t i) const { return (present >> i & 1) ? &slot[i].value : nullptr; }
  };

  Result search(const Slots& slots, int depth) const {
    if (has_list_) {
      if (const V* list = slots.get(0); list && is_array(*list)) {
        Result hit;
        list->for_each_item([&](const V& item) {
          if (!is_object(item)) return false;
          hit = run(item, depth + 1);
          return hit.has_value();
        });
        if (hit) return hit;
      }
    }
    for (std::size_t i = 0; i < keys_; ++i) {
      const V* value = slots.get(1 + i);
      if (value == nullptr) continue;  // read gives none for an absent member
      if (auto hit = read_(std::optional<V>(*value))) return hit;
    }
    for (std::size_t i = 0; i < containers_; ++i) {
      const V* child = slots.get(1 + keys_ + i);
      if (child == nullptr || !is_object(*child)) continue;
      if (auto hit = run(*child, depth + 1)) return hit;
    }
    return std::nullopt;
  }

  std::string_view names_[kMaxNames];
  std::size_t root_index_[kMaxNames] = {};  // of names_[i] in kRootKeys
  bool root_names_ = true;                  // every name is one of kRootKeys
  std::size_t count_ = 0;
  std::uint64_t lengths_ = 0;  // bit n: a name of n bytes (63: of 63 or more)
  bool has_list_;
  std::size_t keys_;
  std::size_t containers_;
  const Read& read_;
};

template <class V, class Read>
auto search_object(const V& obj, std::string_view list_key, std::span<const std::string_view> keys,
                   std::span<const std::string_view> containers, const Read& read) {
  return ObjectSearch<V, Read>(list_key, keys, containers, read).run(obj);
}

// The round id a member holds for search_object: none when absent, null or "".
template <class V>
std::optional<std::string> round_id_of(const std::optional<V>& value) {
  if (!value || value->kind() == FrameKind::null) return std::nullopt;
  std::string id = id_text(*value);
  if (id.empty()) return std::nullopt;
  return id;
}

// Parses text and calls visit with the root view of the frame (a FrameValue, or a
// FrameJsonValue for frames with numbers simdjson cannot hold); none without a
// call when the text is not one JSON document (as parse_frame_json refuses it).
// The views are valid only inside visit. Exceptions of visit pass through.
// padded: as for FrameParse.
class FrameParse;
template <class Result, class Visit>
std::optional<Result> with_frame_json(std::string_view text, Visit&& visit, bool padded = false);

// One frame text that several readers read: parsed at most once, by the first
// reader that asks for its JSON value, and kept for the others. Not thread-safe:
// one caller's frame, read by one thread.
class SharedFrame;

// A bounded first-in first-out memory of emitted ids, shared by the request threads
// of every collector. Thread-safe.
class RecentIds {
 public:
  explicit RecentIds(std::size_t capacity) : capacity_(capacity) {}
  RecentIds(const RecentIds&) = delete;
  RecentIds& operator=(const RecentIds&) = delete;

  // Atomically: false when the id is held; otherwise remembers it (dropping the
  // oldest when full) and gives true.
  bool remember_if_new(const std::string& id) KVARO_EXCLUDES(mutex_);
  void reset() KVARO_EXCLUDES(mutex_);

 private:
  const std::size_t capacity_;
  AnnotatedMutex mutex_;
  std::deque<std::string> ids_ KVARO_GUARDED_BY(mutex_);
};

// --- implementation ---

// One parsed frame. Small frames use a parser kept by the calling thread; large
// ones one of the two parsers kept for them that is free; a small parse inside
// another, or a large one while both large parsers are busy, a parser of its own.
class FrameParse {
 public:
  // padded: at least simdjson::SIMDJSON_PADDING readable bytes follow the text, so
  // that it is parsed in place. A text held by the document of a parse still
  // alive on this thread (a frame read inside its envelope) is parsed in place too.
  explicit FrameParse(std::string_view text, bool padded = false);
  ~FrameParse();
  FrameParse(const FrameParse&) = delete;
  FrameParse& operator=(const FrameParse&) = delete;

  bool ok() const { return state_ != State::invalid; }
  bool uses_fallback() const { return state_ == State::fallback; }
  FrameValue root() const { return FrameValue(root_); }
  FrameJsonValue fallback_root() const { return FrameJsonValue(*fallback_); }

  // False only when no text of the document equal to one of keys is followed by
  // a value to_roulette_number takes: then no member under those keys, at any
  // depth, holds a roulette number. One pass over simdjson's tape, no walk of the
  // tree; true for a fallback document. ok() must hold.
  bool may_hold_number_under(std::span<const std::string_view> keys) const;

 private:
  enum class State { invalid, simd, fallback };
  // Whether text lies in the string buffer of a parse alive on this thread, with
  // the padding simdjson reads beyond a text.
  static bool inside_live_document(std::string_view text);
  State state_ = State::invalid;
  simdjson::dom::parser* parser_ = nullptr;
  bool borrowed_ = false;
  // Holds a shared large parser's mutex, when that parser is the one in use, for
  // as long as this parse lives.
  std::unique_lock<AnnotatedMutex> large_lock_;
  std::unique_ptr<simdjson::dom::parser> own_;
  simdjson::dom::element root_;
  std::optional<FrameJson> fallback_;
  // The parses of this thread whose documents are alive, newest first.
  FrameParse* older_live_ = nullptr;
  bool live_ = false;
};

template <class Result, class Visit>
std::optional<Result> with_frame_json(std::string_view text, Visit&& visit, bool padded) {
  const FrameParse parse(text, padded);
  if (!parse.ok()) return std::nullopt;
  if (parse.uses_fallback()) return visit(parse.fallback_root());
  return visit(parse.root());
}

class SharedFrame {
 public:
  explicit SharedFrame(std::string_view text) : text_(text) {}
  SharedFrame(const SharedFrame&) = delete;
  SharedFrame& operator=(const SharedFrame&) = delete;

  std::string_view text() const { return text_; }

  // Whether text holds literal as bytes.
  static bool holds_literal(std::string_view text, std::string_view literal);
  static constexpr std::size_t kLiteralFirstBytes = 2048;

  // may_hold_json_text(text(), literal), with the search for an escape made once
  // for all readers.
  bool may_hold(std::string_view literal) {
    if (has_escape_ == 1) return true;
    // A short frame is searched for the literal first, so that a result needs no
    // escape search; a long one for an escape first, which spares the long
    // searches for literals whenever it holds one.
    if (text_.size() <= kLiteralFirstBytes && holds_literal(text_, literal)) return true;
    if (has_escape_ < 0) has_escape_ = text_.find('\\') != std::string_view::npos;
    if (has_escape_ == 1) return true;
    return text_.size() > kLiteralFirstBytes && holds_literal(text_, literal);
  }

  // As with_frame_json(text(), visit), the text parsed on the first call only.
  template <class Result, class Visit>
  std::optional<Result> visit(Visit&& visit) {
    if (!parse_) parse_.emplace(text_);
    if (!parse_->ok()) return std::nullopt;
    if (parse_->uses_fallback()) return visit(parse_->fallback_root());
    return visit(parse_->root());
  }

  // The root's members under kRootKeys, found by the first reader that asks; for
  // use inside visit, with the view type visit was given.
  template <class V>
  const RootMembers<V>& root_members() {
    if constexpr (std::is_same_v<V, FrameValue>) {
      if (!simd_root_) simd_root_.emplace(parse_->root());
      return *simd_root_;
    } else {
      if (!fallback_root_) fallback_root_.emplace(parse_->fallback_root());
      return *fallback_root_;
    }
  }

  // FrameParse::may_hold_number_under of the parsed text; for use inside visit.
  bool may_hold_number_under(std::span<const std::string_view> keys) const {
    return parse_->may_hold_number_under(keys);
  }

 private:
  std::string_view text_;
  int has_escape_ = -1;  // unknown
  std::optional<FrameParse> parse_;
  std::optional<RootMembers<FrameValue>> simd_root_;
  std::optional<RootMembers<FrameJsonValue>> fallback_root_;
};

template <class V>
std::optional<int> to_roulette_number(const std::optional<V>& value) {
  if (!value) return std::nullopt;
  switch (value->kind()) {
    case FrameKind::boolean:
      return value->boolean() ? 1 : 0;
    case FrameKind::integer: {
      const auto n = value->integer();
      if (n < 0 || n > 36) return std::nullopt;
      return static_cast<int>(n);
    }
    case FrameKind::unsigned_integer: {
      const auto n = value->unsigned_integer();
      if (n > 36) return std::nullopt;
      return static_cast<int>(n);
    }
    case FrameKind::floating: {
      const double d = value->floating();
      if (!(d > -1.0 && d < 37.0)) return std::nullopt;  // NaN and infinities too
      return static_cast<int>(d);                        // cut toward zero
    }
    case FrameKind::string:
      return to_roulette_number(value->string());
    default:  // a big integer is beyond 36; null, arrays and objects hold none
      return std::nullopt;
  }
}

template <class V>
bool is_truthy(const V& value) {
  switch (value.kind()) {
    case FrameKind::null:
      return false;
    case FrameKind::boolean:
      return value.boolean();
    case FrameKind::integer:
      return value.integer() != 0;
    case FrameKind::unsigned_integer:
      return value.unsigned_integer() != 0;
    case FrameKind::floating:
      return value.floating() != 0.0;
    case FrameKind::big_integer:
      return true;
    case FrameKind::string:
      return !value.string().empty();
    default:
      return value.size() != 0;
  }
}

std::string float_id_text(double value);

template <class V>
std::string id_text(const V& value) {
  switch (value.kind()) {
    case FrameKind::string:
      return std::string(value.string());
    case FrameKind::integer:
      return std::to_string(value.integer());
    case FrameKind::unsigned_integer:
      return std::to_string(value.unsigned_integer());
    case FrameKind::big_integer:
      return std::string(value.big_integer_text());
    case FrameKind::floating:
      return float_id_text(value.floating());
    case FrameKind::null:
      return "null";
    case FrameKind::boolean:
      return value.boolean() ? "true" : "false";
    default:
      return value.container_text();
  }
}

}  // namespace kvaro
