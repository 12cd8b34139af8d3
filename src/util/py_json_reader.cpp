#include "util/py_json_reader.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/pynum.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace {

constexpr int kMaxDepth = 500;
// Up to this many members an object finds a repeated name by a plain scan; a larger one
// keeps an index, so that an object of n members reads in time linear in n.
constexpr std::size_t kScannedMembers = 16;

using Object = nlohmann::ordered_json::object_t;
// ordered_map is a vector of its members: appended directly, a new name costs no search.
using Members = std::vector<Object::value_type, Object::allocator_type>;

class Reader {
 public:
  Reader(std::string_view text, std::vector<RepeatedMember>* repeated) : s_(text), repeated_(repeated) {}

  nlohmann::ordered_json document() {
    skip_blanks();
    nlohmann::ordered_json v = value(0);
    skip_blanks();
    if (pos_ != s_.size()) fail("Extra data");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw JsonSyntaxError(what + ": char " + std::to_string(pos_));
  }

  void skip_blanks() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  bool take(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  nlohmann::ordered_json value(int depth) {
    if (depth > kMaxDepth) fail("Nesting too deep");
    if (pos_ >= s_.size()) fail("Expecting value");
    const char c = s_[pos_];
    if (c == '{') return object(depth + 1);
    if (c == '[') return array(depth + 1);
    if (c == '"') return string();
    if (take("null")) return nullptr;
    if (take("true")) return true;
    if (take("false")) return false;
    if (take("NaN")) return std::numeric_limits<double>::quiet_NaN();
    if (take("Infinity")) return std::numeric_limits<double>::infinity();
    if (take("-Infinity")) return -std::numeric_limits<double>::infinity();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    fail("Expecting value");
  }

  nlohmann::ordered_json object(int depth) {
    ++pos_;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    Members& members = static_cast<Members&>(out.get_ref<Object&>());
    std::unordered_map<std::string, std::size_t> index;
    // The place of `key` among the members, or members.size() when it is new.
    const auto place_of = [&](const std::string& key) {
      if (members.size() <= kScannedMembers) {
        for (std::size_t i = 0; i < members.size(); ++i)
          if (members[i].first == key) return i;
        return members.size();
      }
      if (index.empty())
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      const auto found = index.find(key);
      return found == index.end() ? members.size() : found->second;
    };
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return out;
    }
    for (;;) {
      skip_blanks();
      if (pos_ >= s_.size() || s_[pos_] != '"') fail("Expecting property name enclosed in double quotes");
      std::string key = string();
      skip_blanks();
      if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter");
      ++pos_;
      skip_blanks();
      if (repeated_) path_.push_back(key);
      nlohmann::ordered_json member = value(depth);
      if (repeated_) path_.pop_back();
      const std::size_t place = place_of(key);
      if (place < members.size()) {
        // Python's dict: the first place, the last value.
        members[place].second = std::move(member);
        if (repeated_) repeated_->push_back({path_, key});
      } else {
        if (!index.empty()) index.emplace(key, members.size());
        members.emplace_back(std::move(key), std::move(member));
      }
      skip_blanks();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return out;
      }
      fail("Expecting ',' delimiter");
    }
  }

  nlohmann::ordered_json array(int depth) {
    ++pos_;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    skip_blanks();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return out;
    }
    for (std::size_t i = 0;; ++i) {
      skip_blanks();
      if (repeated_) path_.push_back(std::to_string(i));
      out.push_back(value(depth));
      if (repeated_) path_.pop_back();
      skip_blanks();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return out;
      }
      fail("Expecting ',' delimiter");
    }
  }

  unsigned hex4() {
    if (pos_ + 4 > s_.size()) fail("Invalid \\uXXXX escape");
    unsigned v = 0;
    const auto r = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, v, 16);
    if (r.ec != std::errc() || r.ptr != s_.data() + pos_ + 4) fail("Invalid \\uXXXX escape");
    pos_ += 4;
    return v;
  }

  std::string string() {
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) fail("Unterminated string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) fail("Invalid control character");
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) fail("Unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("Unpaired surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            fail("Unpaired surrogate");
          }
          utf8::append(out, cp);
          break;
        }
        default:
          --pos_;
          fail("Invalid \\escape");
      }
    }
  }

  nlohmann::ordered_json number() {
    const std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    const auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') {
      pos_ = start;
      fail("Expecting value");
    }
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      digits();
    }
    bool integral = true;
    // Python's scanner takes a fraction or an exponent only when digits follow;
    // otherwise the number ends before the '.' or the 'e'.
    if (pos_ + 1 < s_.size() && s_[pos_] == '.' && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
      ++pos_;
      digits();
      integral = false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      std::size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') {
        pos_ = p;
        digits();
        integral = false;
      }
    }
    const std::string_view token = s_.substr(start, pos_ - start);
    if (integral) {
      std::int64_t i = 0;
      auto r = std::from_chars(token.data(), token.data() + token.size(), i);
      if (r.ec == std::errc() && r.ptr == token.data() + token.size()) return i;
      std::uint64_t u = 0;
      r = std::from_chars(token.data(), token.data() + token.size(), u);
      if (r.ec == std::errc() && r.ptr == token.data() + token.size()) return u;
      fail("Integer too large");
    }
    const std::optional<double> d = py_float(token);
    if (!d) fail("Invalid number");
    return *d;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<RepeatedMember>* repeated_;
  std::vector<std::string> path_;  // kept only while repeated names are asked for
};

}  // namespace

nlohmann::ordered_json py_json_loads(std::string_view text, std::vector<RepeatedMember>* repeated) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (utf8::decode(text, pos) == utf8::kInvalid)
      throw TextDecodeError("'utf-8' codec can't decode byte at position " + std::to_string(at));
  }
  return Reader(text, repeated).document();
}

}  // namespace kvaro
