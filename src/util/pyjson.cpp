#include "util/pyjson.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "util/digest.hpp"
#include "util/pynum.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes copied as they are in both modes: printable ASCII except " and \.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    for (int b = 0x20; b < 0x7F; ++b) plain[b] = b != '"' && b != '\\';
  }
};
constexpr PlainTable kPlain;

// An output buffer that grows geometrically and is written through a raw
// pointer: appending one character at a time to std::string costs a call and a
// capacity check per character.
class Sink {
 public:
  char* reserve(std::size_t k) {
    if (used_ + k > buf_.size()) [[unlikely]]
      grow(k);
    return buf_.data() + used_;
  }
  void commit(std::size_t k) { used_ += k; }
  Sink& operator+=(char c) {
    *reserve(1) = c;
    ++used_;
    return *this;
  }
  Sink& operator+=(std::string_view t) {
    std::memcpy(reserve(t.size()), t.data(), t.size());
    used_ += t.size();
    return *this;
  }
  void append(std::string_view t) { *this += t; }
  void append(std::size_t count, char c) {
    std::memset(reserve(count), c, count);
    used_ += count;
  }
  std::string take() {
    buf_.resize(used_);
    return std::move(buf_);
  }

 private:
  [[gnu::noinline]] void grow(std::size_t k) { buf_.resize(std::max(buf_.size() * 2, used_ + k + 4096)); }

  std::string buf_;
  std::size_t used_ = 0;
};

void append_u_escape(Sink& out, unsigned unit) {
  const char esc[6] = {
      '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
  out += std::string_view(esc, 6);
}

// A JSON string: the text between quotes, escaped as json.dumps escapes it.
void write_string(Sink& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && kPlain.plain[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s.substr(i, run - i));
    if (run == n) break;
    i = run;
    const auto b = static_cast<unsigned char>(s[i]);
    switch (b) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\b':
        out += "\\b";
        ++i;
        continue;
      case '\f':
        out += "\\f";
        ++i;
        continue;
      default:
        break;
    }
    if (b < 0x20) {
      append_u_escape(out, b);
      ++i;
    } else if (b == 0x7F) {
      if (ensure_ascii)
        append_u_escape(out, b);
      else
        out += '\x7F';
      ++i;
    } else {
      const std::size_t at = i;
      const char32_t cp = utf8::decode(s, i);
      if (cp == utf8::kInvalid) throw std::invalid_argument("text is not valid UTF-8 and cannot be written as JSON");
      if (!ensure_ascii) {
        out.append(s.substr(at, i - at));
      } else if (cp < 0x10000) {
        append_u_escape(out, cp);
      } else {
        const char32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 | (v >> 10));
        append_u_escape(out, 0xDC00 | (v & 0x3FF));
      }
    }
  }
  out += '"';
}

template <class J>
class Writer {
 public:
  Writer(Sink& out, const JsonDumpOptions& o) : out_(out), o_(o) {
    if (o.separators) {
      item_sep_ = o.separators->first;
      key_sep_ = o.separators->second;
    } else {
      item_sep_ = o.indent ? "," : ", ";
      key_sep_ = ": ";
    }
    if (o.indent) indent_ = std::max(0, *o.indent);
  }

  void value(const J& v) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
        out_ += "null";
        break;
      case nlohmann::json::value_t::boolean:
        out_ += *v.template get_ptr<const typename J::boolean_t*>() ? "true" : "false";
        break;
      case nlohmann::json::value_t::number_integer:
        integer(*v.template get_ptr<const typename J::number_integer_t*>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        integer(*v.template get_ptr<const typename J::number_unsigned_t*>());
        break;
      case nlohmann::json::value_t::number_float:
        floating(*v.template get_ptr<const typename J::number_float_t*>());
        break;
      case nlohmann::json::value_t::string:
        string(v.template get_ref<const std::string&>());
        break;
      case nlohmann::json::value_t::array:
        array(v);
        break;
      case nlohmann::json::value_t::object:
        object(v);
        break;
      case nlohmann::json::value_t::binary:
        throw std::invalid_argument("Object of type bytes is not JSON serializable");
      case nlohmann::json::value_t::discarded:
        throw std::invalid_argument("a discarded JSON value cannot be written");
    }
  }

 private:
  template <class Int>
  void integer(Int i) {
    char* p = out_.reserve(24);
    out_.commit(static_cast<std::size_t>(std::to_chars(p, p + 24, i).ptr - p));
  }

  void floating(double d) {
    if (std::isfinite(d)) {
      char* p = out_.reserve(kPyFloatReprMax);
      out_.commit(static_cast<std::size_t>(py_float_repr_to(p, d) - p));
      return;
    }
    if (!o_.allow_nan) throw std::invalid_argument("Out of range float values are not JSON compliant");
    out_ += std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
  }

  void string(const std::string& s) { write_string(out_, s, o_.ensure_ascii); }

  void open_line() {
    ++level_;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level_) * static_cast<std::size_t>(indent_), ' ');
  }

  void close_line() {
    --level_;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level_) * static_cast<std::size_t>(indent_), ' ');
  }

  void separator() {
    out_ += item_sep_;
    if (o_.indent) {
      out_ += '\n';
      out_.append(static_cast<std::size_t>(level_) * static_cast<std::size_t>(indent_), ' ');
    }
  }

  // Entered for each array and object; left by its destructor.
  struct Nesting {
    explicit Nesting(int& depth) : depth_(depth) { check_json_nesting(++depth_); }
    ~Nesting() { --depth_; }
    int& depth_;
  };

  void array(const J& v) {
    const Nesting nesting(depth_);
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    if (o_.indent) open_line();
    bool first = true;
    for (const auto& item : v) {
      if (!first) separator();
      first = false;
      value(item);
    }
    if (o_.indent) close_line();
    out_ += ']';
  }

  void member(const std::string& key, const J& item, bool first) {
    if (!first) separator();
    string(key);
    out_ += key_sep_;
    value(item);
  }

  void object(const J& v) {
    const Nesting nesting(depth_);
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    if (o_.indent) open_line();
    const auto& obj = v.template get_ref<const typename J::object_t&>();
    // A plain json object is a std::map and already in byte (= code point) order.
    constexpr bool already_sorted = std::is_same_v<J, nlohmann::json>;
    if (o_.sort_keys && !already_sorted) {
      std::vector<const typename J::object_t::value_type*> items;
      items.reserve(obj.size());
      for (const auto& kv : obj) items.push_back(&kv);
      std::sort(items.begin(), items.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      bool first = true;
      for (const auto* kv : items) {
        member(kv->first, kv->second, first);
        first = false;
      }
    } else {
      bool first = true;
      for (const auto& [key, item] : obj) {
        member(key, item, first);
        first = false;
      }
    }
    if (o_.indent) close_line();
    out_ += '}';
  }

  Sink& out_;
  const JsonDumpOptions& o_;
  std::string item_sep_;
  std::string key_sep_;
  int indent_ = 0;
  int level_ = 0;
  int depth_ = 0;
};

template <class J>
std::string dumps(const J& value, const JsonDumpOptions& options) {
  Sink out;
  Writer<J>(out, options).value(value);
  return out.take();
}

const JsonDumpOptions& canonical_options() {
  static const JsonDumpOptions o{.indent = std::nullopt,
                                 .separators = std::make_pair(std::string(","), std::string(":")),
                                 .ensure_ascii = true,
                                 .sort_keys = true,
                                 .allow_nan = false};
  return o;
}

}  // namespace

std::string json_dumps(const nlohmann::ordered_json& value, const JsonDumpOptions& options) {
  return dumps(value, options);
}
std::string json_dumps(const nlohmann::json& value, const JsonDumpOptions& options) { return dumps(value, options); }

namespace {
std::string canonical_string(std::string_view s) {
  Sink out;
  write_string(out, s, /*ensure_ascii=*/true);
  return out.take();
}
}  // namespace

void CanonicalObject::text(std::string_view key, std::string_view value) {
  members_.emplace_back(std::string(key), canonical_string(value));
}

void CanonicalObject::integer(std::string_view key, std::int64_t value) {
  members_.emplace_back(std::string(key), std::to_string(value));
}

void CanonicalObject::real(std::string_view key, double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("Out of range float values are not JSON compliant");
  char repr[kPyFloatReprMax];
  members_.emplace_back(std::string(key), std::string(repr, py_float_repr_to(repr, value)));
}

void CanonicalObject::boolean(std::string_view key, bool value) {
  members_.emplace_back(std::string(key), value ? "true" : "false");
}

void CanonicalObject::integers(std::string_view key, const std::vector<int>& value) {
  std::string list = "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i != 0) list += ',';
    list += std::to_string(value[i]);
  }
  list += ']';
  members_.emplace_back(std::string(key), std::move(list));
}

std::string CanonicalObject::take() {
  // By the keys' own texts (byte order is code point order), as canonical_json sorts.
  std::sort(members_.begin(), members_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i != 0) out += ',';
    out += canonical_string(members_[i].first);
    out += ':';
    out += members_[i].second;
  }
  out += '}';
  members_.clear();
  return out;
}

std::string canonical_json(const nlohmann::ordered_json& value) { return dumps(value, canonical_options()); }
std::string canonical_json(const nlohmann::json& value) { return dumps(value, canonical_options()); }

std::string canonical_sha256(const nlohmann::ordered_json& value) { return sha256_hex(canonical_json(value)); }
std::string canonical_sha256(const nlohmann::json& value) { return sha256_hex(canonical_json(value)); }

}  // namespace kvaro
