#include "util/pynum.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <locale.h>
#include <unicode/uchar.h>

#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro {

// ---------------------------------------------------------------- float repr

char* py_float_repr_to(char* out, double x) {
  // Python switches to scientific form when the shortest digits' decimal
  // exponent leaves -4..15. Both bounds decide on the double itself: 1e16 is
  // exact, and no double below the one nearest 1e-4 has shortest digits of
  // 1e-4 or more, so one comparison picks the form before any digit is made.
  const double ax = std::fabs(x);
  if (ax >= 1e-4 && ax < 1e16) {
    // Shortest fixed digits go straight into the caller's buffer; a whole
    // float still needs Python's ".0".
    char* const end = std::to_chars(out, out + kPyFloatReprMax, x, std::chars_format::fixed).ptr;
    if (std::memchr(out, '.', static_cast<std::size_t>(end - out)) != nullptr) return end;
    end[0] = '.';
    end[1] = '0';
    return end + 2;
  }
  if (ax == 0) {
    if (std::signbit(x)) *out++ = '-';
    std::copy_n("0.0", 3, out);
    return out + 3;
  }
  if (std::isnan(x)) {
    std::copy_n("nan", 3, out);
    return out + 3;
  }
  // Scientific shortest form: to_chars writes "1e+16", "1e-05" and
  // "1.5e+300" exactly as Python does, infinities as "inf" and "-inf".
  return std::to_chars(out, out + kPyFloatReprMax, x, std::chars_format::scientific).ptr;
}

std::string py_float_repr(double x) {
  char buf[kPyFloatReprMax];
  return std::string(buf, py_float_repr_to(buf, x));
}

// ---------------------------------------------------------------- rounding

namespace {

// Nearest double to a decimal text the caller has already validated (digits,
// optional point, optional exponent; no sign). Overflow gives infinity and
// underflow zero, as C's strtod does; from_chars leaves both to us.
double decimal_text_to_double(const char* first, const char* last, bool* overflow = nullptr) {
  double v = 0;
  const auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (overflow) *overflow = false;
  if (r.ec == std::errc::result_out_of_range) {
    // strtod_l in the "C" locale decides between overflow and underflow.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string text(first, last);
    v = strtod_l(text.c_str(), nullptr, c_locale);
    if (overflow) *overflow = std::isinf(v);
  }
  return v;
}

double round_half_even(double x) {
  double r = std::round(x);  // half away from zero
  if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

[[noreturn]] void throw_round_overflow() { throw std::overflow_error("rounded value too large to represent"); }

// Rounds |x| (finite, at least 1) to a multiple of 10^k, k >= 1, half to even on
// the exact binary value. Returns the decimal text "<digits>e<k>", or "" for 0.
std::string round_to_tens(double ax, int k) {
  const double ip = std::trunc(ax);
  const bool has_fraction = ax != ip;  // ax - ip is exact
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, ip, std::chars_format::fixed, 0);
  const std::string_view digits(buf, static_cast<std::size_t>(r.ptr - buf));
  if (digits.size() < static_cast<std::size_t>(k)) return "";  // below 10^(k-1): rounds to 0
  const std::size_t keep = digits.size() - static_cast<std::size_t>(k);
  std::string head(digits.substr(0, keep));
  const std::string_view dropped = digits.substr(keep);
  bool up;
  if (dropped[0] != '5') {
    up = dropped[0] > '5';
  } else {
    const bool rest_zero = dropped.find_first_not_of('0', 1) == std::string_view::npos;
    if (!rest_zero || has_fraction)
      up = true;
    else
      up = !head.empty() && ((head.back() - '0') & 1);  // a tie: to the even multiple
  }
  if (up) {
    std::size_t i = head.size();
    while (i > 0 && head[i - 1] == '9') head[--i] = '0';
    if (i == 0)
      head.insert(head.begin(), '1');
    else
      ++head[i - 1];
  }
  if (head.empty() || head.find_first_not_of('0') == std::string::npos) return "";
  return head + "e" + std::to_string(k);
}

}  // namespace

std::int64_t py_round(double x) {
  if (std::isnan(x)) throw std::domain_error("cannot convert float NaN to integer");
  if (std::isinf(x)) throw std::domain_error("cannot convert float infinity to integer");
  const double r = round_half_even(x);
  // 2^63 is exact as a double; every double below it in magnitude fits.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0)
    throw std::overflow_error("rounded value does not fit a 64-bit integer");
  return static_cast<std::int64_t>(r);
}

double py_round(double x, int ndigits) {
  if (!std::isfinite(x)) return x;
  // Beyond these every double is unchanged, or rounds to a signed zero.
  if (ndigits > 323) return x;
  if (ndigits < -308) return std::copysign(0.0, x);
  if (x == 0.0) return x;
  const double ax = std::fabs(x);
  double result;
  if (ndigits >= 0) {
    // to_chars with a precision prints the exact binary value rounded half to
    // even, as Python's dtoa mode 3 does.
    char buf[700];
    const auto r = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::fixed, ndigits);
    result = decimal_text_to_double(buf, r.ptr);
  } else if (ax < 1.0) {
    result = 0.0;
  } else {
    const std::string text = round_to_tens(ax, -ndigits);
    bool overflow = false;
    result = text.empty() ? 0.0 : decimal_text_to_double(text.data(), text.data() + text.size(), &overflow);
    if (overflow) throw_round_overflow();
  }
  return std::copysign(result, x);
}

// ---------------------------------------------------------------- // and %

std::int64_t py_floordiv_int(std::int64_t a, std::int64_t b) {
  if (b == 0) throw std::domain_error("integer division or modulo by zero");
  if (a == std::numeric_limits<std::int64_t>::min() && b == -1)
    throw std::overflow_error("integer division result does not fit 64 bits");
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t py_mod_int(std::int64_t a, std::int64_t b) {
  if (b == 0) throw std::domain_error("integer division or modulo by zero");
  if (b == -1) return 0;  // also avoids INT64_MIN % -1
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// CPython's float floor division and modulo, step for step.
double py_floordiv(double a, double b) {
  if (b == 0.0) throw std::domain_error("float floor division by zero");
  double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0.0) {
    if ((b < 0) != (mod < 0)) div -= 1.0;
  }
  double floordiv;
  if (div != 0.0) {
    floordiv = std::floor(div);
    if (div - floordiv > 0.5) floordiv += 1.0;
  } else {
    floordiv = std::copysign(0.0, a / b);
  }
  return floordiv;
}

double py_mod(double a, double b) {
  if (b == 0.0) throw std::domain_error("float modulo");
  double mod = std::fmod(a, b);
  if (mod != 0.0) {
    if ((b < 0) != (mod < 0)) mod += b;
  } else {
    mod = std::copysign(0.0, b);
  }
  return mod;
}

// ---------------------------------------------------------------- float(), int()

namespace {

// Python's str.isspace() set beyond ASCII.
bool is_unicode_space(char32_t c) { return c >= 0x80 && py_isspace(c); }

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// What CPython does before parsing a number: every non-ASCII whitespace becomes
// a blank and every Unicode decimal digit its ASCII digit; any other non-ASCII
// character, a NUL or malformed UTF-8 makes the text unreadable. Then the ASCII
// whitespace around it is stripped.
std::optional<std::string> ascii_number_text(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8::decode(text, pos);
    if (c == 0 || c == utf8::kInvalid) return std::nullopt;
    if (c < 0x7F) {
      s += static_cast<char>(c);
    } else if (is_unicode_space(c)) {
      s += ' ';
    } else if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
      s += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c)));
    } else {
      return std::nullopt;
    }
  }
  std::size_t b = 0, e = s.size();
  while (b < e && is_ascii_space(s[b])) ++b;
  while (e > b && is_ascii_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Removes underscores that sit between two digits; any other underscore makes
// the text unreadable.
std::optional<std::string> strip_digit_underscores(const std::string& s) {
  if (s.find('_') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      if (i == 0 || !is_ascii_digit(s[i - 1]) || i + 1 == s.size() || !is_ascii_digit(s[i + 1])) return std::nullopt;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The text CPython hands to its number parser, with the sign split off.
struct NumberText {
  std::string plain;
  bool negative = false;
  bool has_sign = false;
  std::string_view unsigned_part() const { return std::string_view(plain).substr(has_sign ? 1 : 0); }
};

std::optional<NumberText> number_text(std::string_view text) {
  const auto ascii = ascii_number_text(text);
  if (!ascii || ascii->empty()) return std::nullopt;
  auto plain = strip_digit_underscores(*ascii);
  if (!plain) return std::nullopt;
  NumberText t{std::move(*plain)};
  if (t.plain[0] == '+' || t.plain[0] == '-') {
    t.has_sign = true;
    t.negative = t.plain[0] == '-';
  }
  return t;
}

}  // namespace

std::optional<double> py_float(std::string_view text) {
  const auto number = number_text(text);
  if (!number) return std::nullopt;
  const std::string_view s = number->unsigned_part();
  const bool negative = number->negative;
  double v;
  if (equals_ignore_case(s, "inf") || equals_ignore_case(s, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (equals_ignore_case(s, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    // digits [. digits] [e [sign] digits], at least one mantissa digit.
    std::size_t i = 0, mantissa_digits = 0;
    while (i < s.size() && is_ascii_digit(s[i])) ++i, ++mantissa_digits;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && is_ascii_digit(s[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      const std::size_t exp_start = i;
      while (i < s.size() && is_ascii_digit(s[i])) ++i;
      if (i == exp_start) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    v = decimal_text_to_double(s.data(), s.data() + s.size());
  }
  return negative ? -v : v;
}

std::optional<std::int64_t> py_int(std::string_view text) {
  const auto number = number_text(text);
  if (!number) return std::nullopt;
  const std::string_view s = number->unsigned_part();
  const bool negative = number->negative;
  if (s.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned so that INT64_MIN is reachable.
  std::uint64_t mag = 0;
  const std::uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (const char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (mag > (limit - d) / 10) return std::nullopt;
    mag = mag * 10 + d;
  }
  if (negative) return mag == 0 ? 0 : -static_cast<std::int64_t>(mag - 1) - 1;
  return static_cast<std::int64_t>(mag);
}

// ---------------------------------------------------------------- repr, str, bool, ==

namespace {

bool is_printable(char32_t c) {
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_hex(std::string& out, std::uint32_t v, int width) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(v >> shift) & 0xF];
}

void append_repr_text(std::string& out, std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  out += quote;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t c = utf8::decode(text, pos);
    if (c == utf8::kInvalid) {  // shown as Python's surrogate escape of the byte
      out += "\\udc";
      append_hex(out, static_cast<unsigned char>(text[at]), 2);
    } else if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < ' ' || c == 0x7F) {
      out += "\\x";
      append_hex(out, c, 2);
    } else if (c < 0x7F || is_printable(c)) {
      out.append(text.substr(at, pos - at));
    } else if (c < 0x100) {
      out += "\\x";
      append_hex(out, c, 2);
    } else if (c < 0x10000) {
      out += "\\u";
      append_hex(out, c, 4);
    } else {
      out += "\\U";
      append_hex(out, c, 8);
    }
  }
  out += quote;
}

template <class J>
void append_repr(std::string& out, const J& v, int depth = 0) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out += "None";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "True" : "False";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float: {
      char buf[kPyFloatReprMax];
      out.append(buf, py_float_repr_to(buf, v.template get<double>()));
    } break;
    case nlohmann::json::value_t::string:
      append_repr_text(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      check_json_nesting(depth + 1);
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, item, depth + 1);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      check_json_nesting(depth + 1);
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.template get_ref<const typename J::object_t&>()) {
        if (!first) out += ", ";
        first = false;
        append_repr_text(out, key);
        out += ": ";
        append_repr(out, item, depth + 1);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::binary: {
      out += "b'";
      for (const auto byte : v.get_binary()) {
        if (byte == '\'' || byte == '\\') {
          out += '\\';
          out += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
          out += static_cast<char>(byte);
        } else {
          out += "\\x";
          append_hex(out, byte, 2);
        }
      }
      out += '\'';
      break;
    }
    case nlohmann::json::value_t::discarded:
      throw std::invalid_argument("a discarded JSON value has no Python form");
  }
}

template <class J>
std::string repr_of(const J& v) {
  std::string out;
  append_repr(out, v);
  return out;
}

template <class J>
std::string str_of(const J& v) {
  if (v.is_string()) return v.template get<std::string>();
  return repr_of(v);
}

template <class J>
bool truthy_of(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return false;
    case nlohmann::json::value_t::boolean:
      return v.template get<bool>();
    case nlohmann::json::value_t::number_integer:
      return v.template get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
      return v.template get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
      return v.template get<double>() != 0.0;  // NaN is true
    case nlohmann::json::value_t::string:
      return !v.template get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::binary:
      return !v.get_binary().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return !v.empty();
  }
  return false;
}

// A Python number seen exactly: an integer of up to 65 bits with its sign, or a
// float. Booleans are the integers 0 and 1.
struct PyNumber {
  bool is_float = false;
  double f = 0;
  bool negative = false;
  std::uint64_t magnitude = 0;
};

template <class J>
std::optional<PyNumber> as_number(const J& v) {
  PyNumber n;
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      n.magnitude = v.template get<bool>() ? 1 : 0;
      return n;
    case nlohmann::json::value_t::number_integer: {
      const auto i = v.template get<std::int64_t>();
      n.negative = i < 0;
      n.magnitude = n.negative ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
      return n;
    }
    case nlohmann::json::value_t::number_unsigned:
      n.magnitude = v.template get<std::uint64_t>();
      return n;
    case nlohmann::json::value_t::number_float:
      n.is_float = true;
      n.f = v.template get<double>();
      return n;
    default:
      return std::nullopt;
  }
}

bool numbers_equal(const PyNumber& a, const PyNumber& b) {
  if (a.is_float && b.is_float) return a.f == b.f;
  if (!a.is_float && !b.is_float) return a.magnitude == b.magnitude && (a.negative == b.negative || a.magnitude == 0);
  const PyNumber& fl = a.is_float ? a : b;
  const PyNumber& in = a.is_float ? b : a;
  // Exact comparison: the float must be a whole number of the same magnitude.
  if (!std::isfinite(fl.f) || std::trunc(fl.f) != fl.f) return false;
  const double mag = std::fabs(fl.f);
  if (mag >= 18446744073709551616.0) return false;  // 2^64: beyond every JSON integer
  if (in.magnitude == 0) return mag == 0.0;
  return (fl.f < 0) == in.negative && static_cast<std::uint64_t>(mag) == in.magnitude;
}

template <class J>
bool equal_of(const J& a, const J& b, int depth = 0) {
  const auto na = as_number(a);
  const auto nb = as_number(b);
  if (na || nb) return na && nb && numbers_equal(*na, *nb);
  if (a.type() != b.type()) return false;
  if (a.is_structured()) check_json_nesting(depth + 1);
  switch (a.type()) {
    case nlohmann::json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!equal_of(a[i], b[i], depth + 1)) return false;
      return true;
    }
    case nlohmann::json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (const auto& [key, item] : a.template get_ref<const typename J::object_t&>()) {
        const auto it = b.find(key);
        if (it == b.end() || !equal_of(item, *it, depth + 1)) return false;
      }
      return true;
    }
    default:
      return a == b;  // null, string, binary
  }
}

}  // namespace

void check_json_nesting(int depth) {
  if (depth > kMaxJsonNesting) throw std::invalid_argument("JSON value nested too deeply");
}

std::string py_repr_text(std::string_view text) {
  std::string out;
  append_repr_text(out, text);
  return out;
}

std::string py_repr(const nlohmann::ordered_json& value) { return repr_of(value); }
std::string py_repr(const nlohmann::json& value) { return repr_of(value); }
std::string py_str(const nlohmann::ordered_json& value) { return str_of(value); }
std::string py_str(const nlohmann::json& value) { return str_of(value); }
bool py_truthy(const nlohmann::ordered_json& value) { return truthy_of(value); }
bool py_truthy(const nlohmann::json& value) { return truthy_of(value); }
bool py_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b) { return equal_of(a, b); }
bool py_equal(const nlohmann::json& a, const nlohmann::json& b) { return equal_of(a, b); }

// True when `text` nests arrays and objects deeper than `limit` (strings skipped).
// Checked before parsing, so that no step of parsing, copying or freeing the
// value recurses deeper than the limit.
bool json_text_nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace kvaro
