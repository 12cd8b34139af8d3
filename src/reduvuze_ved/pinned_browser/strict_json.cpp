// The strict JSON reader of the pinned browser's files: encoding detection as
// JSON's byte rules give it, then a parse that refuses repeated member names.
#include <set>
#include <vector>

#include "reduvuze_ved/pinned_browser/integrity.hpp"
#include "util/json_input.hpp"
#include "util/utf8.hpp"

namespace kvaro::pinned {

namespace {

unsigned byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

std::string from_utf16(std::string_view s, bool big) {
  if (s.size() % 2) throw JsonReadError("UTF-16 truncado");
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    char32_t u = big ? (byte(s, i) << 8 | byte(s, i + 1)) : (byte(s, i + 1) << 8 | byte(s, i));
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= s.size()) throw JsonReadError("UTF-16 inválido");
      const char32_t lo = big ? (byte(s, i + 2) << 8 | byte(s, i + 3)) : (byte(s, i + 3) << 8 | byte(s, i + 2));
      if (lo < 0xDC00 || lo > 0xDFFF) throw JsonReadError("UTF-16 inválido");
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      throw JsonReadError("UTF-16 inválido");
    }
    utf8::append(out, u);
  }
  return out;
}

std::string from_utf32(std::string_view s, bool big) {
  if (s.size() % 4) throw JsonReadError("UTF-32 truncado");
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    const char32_t u = big ? (byte(s, i) << 24 | byte(s, i + 1) << 16 | byte(s, i + 2) << 8 | byte(s, i + 3))
                           : (byte(s, i + 3) << 24 | byte(s, i + 2) << 16 | byte(s, i + 1) << 8 | byte(s, i));
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) throw JsonReadError("UTF-32 inválido");
    utf8::append(out, u);
  }
  return out;
}

// The text as UTF-8, the way JSON bytes are told apart: byte-order marks first,
// then the pattern of zero bytes at the start.
std::string to_utf8(std::string_view b) {
  const auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
  using namespace std::string_view_literals;
  if (starts("\x00\x00\xFE\xFF"sv)) return from_utf32(b.substr(4), true);
  if (starts("\xFF\xFE\x00\x00"sv)) return from_utf32(b.substr(4), false);
  if (starts("\xFE\xFF"sv)) return from_utf16(b.substr(2), true);
  if (starts("\xFF\xFE"sv)) return from_utf16(b.substr(2), false);
  std::string_view text = b;
  if (starts("\xEF\xBB\xBF"sv)) {
    text = b.substr(3);
  } else if (b.size() >= 4) {
    if (b[0] == 0) return b[1] ? from_utf16(b, true) : from_utf32(b, true);
    if (b[1] == 0) return (b[2] || b[3]) ? from_utf16(b, false) : from_utf32(b, false);
  } else if (b.size() == 2) {
    if (b[0] == 0) return from_utf16(b, true);
    if (b[1] == 0) return from_utf16(b, false);
  }
  std::size_t pos = 0;
  while (pos < text.size())
    if (utf8::decode(text, pos) == utf8::kInvalid) throw JsonReadError("UTF-8 inválido");
  return std::string(text);
}

// Builds the document, refusing a member name seen before in the same object.
class UniqueSax : public nlohmann::json_sax<Json> {
 public:
  Json root;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(v)); }
  bool binary(binary_t&) override { throw JsonReadError("binário"); }
  bool start_object(std::size_t) override {
    deeper();
    open(Json::object());
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) refuse("browser: chave JSON duplicada");
    key_ = k;
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    deeper();
    open(Json::array());
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw JsonReadError(e.what());
  }

 private:
  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    parent[key_] = std::move(v);
    return &parent[key_];
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  void open(Json v) { stack_.push_back(place(std::move(v))); }
  void deeper() const {
    if (stack_.size() >= kMaxInputJsonDepth) throw JsonReadError("JSON aninhado além do limite");
  }

  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
};

}  // namespace

Json json_bytes(std::string_view data) {
  const std::string text = to_utf8(data);
  // The parser would skip a byte-order mark; after decoding, one is an error.
  if (text.starts_with("\xEF\xBB\xBF")) throw JsonReadError("marca de ordem de bytes inesperada");
  UniqueSax sax;
  if (!Json::sax_parse(text, &sax)) throw JsonReadError("JSON inválido");
  return std::move(sax.root);
}

}  // namespace kvaro::pinned
