#include "readers/frame_json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "readers/frame_text.hpp"
#include "util/pynum.hpp"

namespace kvaro {
namespace {

// Frames up to this size are parsed by the calling thread's kept parser; larger
// ones by the one process-wide parser kept for them (so no thread keeps megabytes,
// and a large frame does not pay for fresh memory each time), up to the size of
// the largest body a collector takes and a little more.
constexpr std::size_t kKeptParserBytes = 256 * 1024;
constexpr std::size_t kLargeParserBytes = 8 * 1024 * 1024;

// Texts up to this size are searched for a literal without memmem.
constexpr std::size_t kShortSearchBytes = 2048;

// Bytes that matter to the nesting count outside texts (1) and inside them (2).
constexpr std::array<std::uint8_t, 256> kNestingBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (const char c : {'{', '[', '}', ']', '"'}) t[static_cast<unsigned char>(c)] |= 1;
  for (const char c : {'"', '\\'}) t[static_cast<unsigned char>(c)] |= 2;
  return t;
}();

bool nesting_within(std::string_view text, int max_depth) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  int depth = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if ((kNestingBytes[p[i]] & 1) == 0) continue;
    const unsigned char c = p[i];
    if (c == '"') {
      // Skip the text: a backslash escapes the byte after it.
      for (++i; i < n; ++i) {
        if ((kNestingBytes[p[i]] & 2) == 0) continue;
        if (p[i] == '"') break;
        ++i;
      }
    } else if (c == '{' || c == '[') {
      if (++depth > max_depth) return false;
    } else {
      --depth;
    }
  }
  return true;
}

// Builds a FrameJson document in which an integer literal beyond 64 bits keeps its
// digits (as a binary value holding them) instead of becoming a float.
class ExactNumberBuilder {
 public:
  explicit ExactNumberBuilder(FrameJson& root) : root_(root) {}

  bool null() { return put(FrameJson(nullptr)); }
  bool boolean(bool v) { return put(FrameJson(v)); }
  bool number_integer(FrameJson::number_integer_t v) { return put(FrameJson(v)); }
  bool number_unsigned(FrameJson::number_unsigned_t v) { return put(FrameJson(v)); }
  bool number_float(FrameJson::number_float_t v, const FrameJson::string_t& text) {
    if (text.find_first_of(".eE") == std::string::npos) {
      return put(FrameJson::binary(FrameJson::binary_t::container_type(text.begin(), text.end())));
    }
    return put(FrameJson(v));
  }
  bool string(FrameJson::string_t& v) { return put(FrameJson(std::move(v))); }
  bool binary(FrameJson::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(FrameJson::object()); }
  bool key(FrameJson::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(FrameJson::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  FrameJson* place(FrameJson&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    FrameJson& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    FrameJson& slot = top[key_];  // a repeated key keeps its last value
    slot = std::move(v);
    return &slot;
  }
  bool put(FrameJson&& v) {
    place(std::move(v));
    return true;
  }
  bool open(FrameJson&& v) {
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  FrameJson& root_;
  std::vector<FrameJson*> stack_;
  std::string key_;
};

std::optional<FrameJson> parse_exact_numbers(std::string_view text) {
  FrameJson root;
  ExactNumberBuilder builder(root);
  if (!FrameJson::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return root;
}

struct KeptParser {
  simdjson::dom::parser parser{kKeptParserBytes};
  bool busy = false;
};

KeptParser& kept_parser() {
  thread_local KeptParser kept;
  return kept;
}

struct LargeParser {
  AnnotatedMutex mutex;
  // Reached through the pointer a FrameParse keeps while its large_lock_ holds the
  // mutex, which the analysis cannot follow; the guard says the rule.
  simdjson::dom::parser parser KVARO_GUARDED_BY(mutex){kLargeParserBytes};
};

// Two, so that a large frame read inside a large envelope (the collector's
// posts) takes a kept parser too instead of fresh memory each time. The second
// one takes memory only once a nested large frame has been parsed.
constexpr std::size_t kLargeParsers = 2;

LargeParser& large_parser(std::size_t i) {
  static LargeParser large[kLargeParsers];
  return large[i];
}

bool is_frame_prefix_refused(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") || !nesting_within(text, kMaxFrameDepth);
}

// simdjson's own depth limit bounds a frame's nesting during the parse, so the
// fast path needs no byte-by-byte scan first. A limit of n takes n - 1 levels.
constexpr std::size_t kParserDepthLimit = kMaxFrameDepth + 1;

// Gives `parser` the frame depth limit before its first parse (growing it later
// keeps the limit). False when it cannot be allocated: the frame is refused.
bool depth_bounded(simdjson::dom::parser& parser, std::size_t frame_size) {
  if (parser.max_depth() == kParserDepthLimit) return true;
  return parser.allocate(std::max<std::size_t>(frame_size, simdjson::dom::MINIMAL_DOCUMENT_CAPACITY),
                         kParserDepthLimit) == simdjson::SUCCESS;
}

// The readers read simdjson's tape directly (FrameParse::may_hold_number_under)
// and rely on its documents' string buffers being padded (inside_live_document):
// both as simdjson 3 lays them out.
static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3);

thread_local FrameParse* newest_live_parse = nullptr;

}  // namespace

bool FrameParse::inside_live_document(std::string_view text) {
  for (const FrameParse* p = newest_live_parse; p != nullptr; p = p->older_live_) {
    const simdjson::dom::document& doc = p->parser_->doc;
    // The string buffer holds at least capacity() + SIMDJSON_PADDING bytes.
    const char* begin = reinterpret_cast<const char*>(doc.string_buf.get());
    if (begin != nullptr && text.data() >= begin && text.data() + text.size() <= begin + doc.capacity()) return true;
  }
  return false;
}

FrameParse::FrameParse(std::string_view text, bool padded) {
  // Python's UTF-8 decoding keeps a byte-order mark, which its JSON parser refuses.
  if (text.starts_with("\xEF\xBB\xBF")) return;
  KeptParser& kept = kept_parser();
  if (text.size() <= kKeptParserBytes && !kept.busy) {
    kept.busy = true;
    borrowed_ = true;
    parser_ = &kept.parser;
  } else if (text.size() > kKeptParserBytes && text.size() <= kLargeParserBytes) {
    for (std::size_t i = 0; i < kLargeParsers && parser_ == nullptr; ++i) {
      large_lock_ = std::unique_lock(large_parser(i).mutex, std::try_to_lock);
      if (large_lock_.owns_lock()) parser_ = &large_parser(i).parser;
    }
  }
  if (parser_ == nullptr) {
    own_ = std::make_unique<simdjson::dom::parser>(std::max<std::size_t>(text.size(), 1));
    parser_ = own_.get();
  }
  if (!depth_bounded(*parser_, text.size())) return;
  const bool in_place = padded || inside_live_document(text);
  const simdjson::error_code error = parser_->parse(text.data(), text.size(), !in_place).get(root_);
  if (error == simdjson::SUCCESS) {
    state_ = State::simd;
    older_live_ = newest_live_parse;
    newest_live_parse = this;
    live_ = true;
  } else if ((error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) &&
             nesting_within(text, kMaxFrameDepth)) {
    // Possibly a number beyond simdjson's range in an otherwise valid frame; the
    // number stopped simdjson before it saw all the nesting, so it is counted here.
    fallback_ = parse_exact_numbers(text);
    if (fallback_) state_ = State::fallback;
  }
}

FrameParse::~FrameParse() {
  if (live_) {
    // Parses end in the reverse order of their start, but any order is safe.
    FrameParse** p = &newest_live_parse;
    while (*p != nullptr && *p != this) p = &(*p)->older_live_;
    if (*p == this) *p = older_live_;
  }
  if (borrowed_) kept_parser().busy = false;
}

bool FrameParse::may_hold_number_under(std::span<const std::string_view> keys) const {
  if (state_ != State::simd) return true;
  std::uint64_t lengths = 0;
  for (std::string_view k : keys) lengths |= std::uint64_t{1} << std::min<std::size_t>(k.size(), 63);
  const simdjson::dom::document& doc = parser_->doc;
  const std::uint64_t* tape = doc.tape.get();
  const std::uint8_t* strings = doc.string_buf.get();
  const auto type_of = [&](std::size_t i) { return static_cast<char>(tape[i] >> 56); };
  const auto text_of = [&](std::size_t i) {
    const std::uint8_t* at = strings + (tape[i] & simdjson::internal::JSON_VALUE_MASK);
    std::uint32_t size;
    std::memcpy(&size, at, sizeof size);
    return std::string_view(reinterpret_cast<const char*>(at + sizeof size), size);
  };
  // The root word says where the tape ends.
  const std::size_t end = tape[0] & simdjson::internal::JSON_VALUE_MASK;
  for (std::size_t i = 1; i < end; ++i) {
    const char type = type_of(i);
    if (type == 'l' || type == 'u' || type == 'd') {
      ++i;  // the number's own word
      continue;
    }
    if (type != '"') continue;
    const std::string_view key = text_of(i);
    if ((lengths >> std::min<std::size_t>(key.size(), 63) & 1) == 0) continue;
    if (std::none_of(keys.begin(), keys.end(), [&](std::string_view k) { return same_text(key, k); })) continue;
    // A member's value follows its key on the tape; anything else that follows a
    // text only makes this answer true more often.
    if (i + 1 >= end) break;
    switch (type_of(i + 1)) {
      case 't':
      case 'f':
        return true;
      case 'l': {
        std::int64_t n;
        std::memcpy(&n, &tape[i + 2], sizeof n);
        if (n >= 0 && n <= 36) return true;
        break;
      }
      case 'u':
        if (tape[i + 2] <= 36) return true;
        break;
      case 'd': {
        double d;
        std::memcpy(&d, &tape[i + 2], sizeof d);
        if (d > -1.0 && d < 37.0) return true;
        break;
      }
      case '"':
        if (to_roulette_number(text_of(i + 1))) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

std::size_t FrameValue::size() const {
  simdjson::dom::array a;
  if (e_.get_array().get(a) == simdjson::SUCCESS) return a.size();
  simdjson::dom::object o;
  if (e_.get_object().get(o) == simdjson::SUCCESS) return o.size();
  return 0;
}

std::string FrameValue::container_text() const {
  // As FrameJson writes it: members in key order, a repeated key once.
  const FrameJson j = FrameJson::parse(simdjson::to_string(e_), nullptr, false);
  return j.dump(-1, ' ', false, FrameJson::error_handler_t::replace);
}

FrameKind FrameJsonValue::kind() const {
  switch (j_->type()) {
    case FrameJson::value_t::boolean:
      return FrameKind::boolean;
    case FrameJson::value_t::number_integer:
      return FrameKind::integer;
    case FrameJson::value_t::number_unsigned:
      return FrameKind::unsigned_integer;
    case FrameJson::value_t::number_float:
      return FrameKind::floating;
    case FrameJson::value_t::binary:
      return FrameKind::big_integer;
    case FrameJson::value_t::string:
      return FrameKind::string;
    case FrameJson::value_t::array:
      return FrameKind::array;
    case FrameJson::value_t::object:
      return FrameKind::object;
    default:
      return FrameKind::null;
  }
}

double FrameJsonValue::floating() const { return j_->get<double>(); }

std::string_view FrameJsonValue::big_integer_text() const {
  if (!j_->is_binary()) return {};
  const auto& bytes = j_->get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string FrameJsonValue::container_text() const {
  return j_->dump(-1, ' ', false, FrameJson::error_handler_t::replace);
}

std::string float_id_text(double value) { return py_float_repr(value); }

std::optional<FrameJson> parse_frame_json(std::string_view text) {
  if (is_frame_prefix_refused(text)) return std::nullopt;
  FrameJson value = FrameJson::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool may_hold_json_text(std::string_view json_text, std::string_view literal) {
  return json_text.find('\\') != std::string_view::npos || SharedFrame::holds_literal(json_text, literal);
}

bool SharedFrame::holds_literal(std::string_view text, std::string_view literal) {
  if (literal.empty()) return true;
  if (text.size() < literal.size()) return false;
  if (text.size() > kShortSearchBytes)
    return ::memmem(text.data(), text.size(), literal.data(), literal.size()) != nullptr;
  // A short frame: memmem's set-up costs more than the search.
  const char* at = text.data();
  const char* const last = text.data() + (text.size() - literal.size());
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, literal[0], static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return false;
    if (std::memcmp(at + 1, literal.data() + 1, literal.size() - 1) == 0) return true;
    ++at;
  }
  return false;
}

std::optional<int> to_roulette_number(std::string_view text) {
  // A text with a digit at each end has no white space to strip (nearly all).
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || !digit(text.front()) || !digit(text.back())) text = strip_text(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return 0;
  text.remove_prefix(first);
  if (negative || text.size() > 2) return std::nullopt;
  const int n = text.size() == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
  if (n > 36) return std::nullopt;
  return n;
}

std::optional<int> to_roulette_number(const FrameJson* value) {
  if (value == nullptr) return std::nullopt;
  return to_roulette_number(std::optional<FrameJsonValue>(FrameJsonValue(*value)));
}

bool is_truthy(const FrameJson& value) {
  if (value.is_discarded()) return false;
  return is_truthy(FrameJsonValue(value));
}

std::string value_text(const FrameJson& value) {
  switch (value.type()) {
    case FrameJson::value_t::string:
      return value.get<std::string>();
    case FrameJson::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case FrameJson::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    default:
      return value.dump(-1, ' ', false, FrameJson::error_handler_t::replace);
  }
}

const FrameJson* member(const FrameJson& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool RecentIds::remember_if_new(const std::string& id) {
  AnnotatedLock lock(mutex_);
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return false;
  ids_.push_back(id);
  while (ids_.size() > capacity_) ids_.pop_front();
  return true;
}

void RecentIds::reset() {
  AnnotatedLock lock(mutex_);
  ids_.clear();
}

}  // namespace kvaro
