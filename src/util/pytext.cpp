#include "util/pytext.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "util/pynum.hpp"
#include "util/utf8.hpp"

namespace kvaro {
namespace {

// Byte offset reached after skipping `count` characters from byte `pos`.
std::size_t skip_chars(std::string_view s, std::size_t pos, std::size_t count) {
  while (count > 0 && pos < s.size()) {
    utf8::decode(s, pos);
    --count;
  }
  return pos;
}

std::size_t clip_index(std::optional<std::int64_t> index, std::size_t fallback, std::size_t n) {
  if (!index) return fallback;
  std::int64_t i = *index;
  if (i < 0) {
    i += static_cast<std::int64_t>(n);
    if (i < 0) i = 0;
  }
  return static_cast<std::size_t>(i) > n ? n : static_cast<std::size_t>(i);
}

std::string fill_text(char32_t fill, std::int64_t count) {
  if (fill > 0x10FFFF || (fill >= 0xD800 && fill <= 0xDFFF))
    throw std::invalid_argument("the fill character must be one Unicode scalar value");
  std::string one;
  utf8::append(one, fill);
  std::string out;
  if (count > 0) {
    out.reserve(one.size() * static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) out += one;
  }
  return out;
}

// Characters missing to reach width (Python compares len(s) with width).
std::int64_t margin(std::string_view s, std::int64_t width) { return width - static_cast<std::int64_t>(py_len(s)); }

const std::string kNoAmount = "R$ \u2014";

}  // namespace

std::string_view py_strip_view(std::string_view s) {
  std::size_t first = s.size(), last = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t c = utf8::decode(s, pos);
    if (c != utf8::kInvalid && py_isspace(c)) continue;
    if (first == s.size()) first = start;
    last = pos;
  }
  return first == s.size() ? std::string_view() : s.substr(first, last - first);
}

std::string py_strip(std::string_view s) { return std::string(py_strip_view(s)); }

std::string py_split_join(std::string_view s) {
  const auto is_space = py_isspace;
  std::string out;
  bool pending = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    const char32_t c = utf8::decode(s, pos);
    if (c != utf8::kInvalid && is_space(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.append(s.substr(start, pos - start));
  }
  return out;
}

std::size_t py_len(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) utf8::decode(s, pos);
  return n;
}

std::string py_slice(std::string_view s, std::optional<std::int64_t> start, std::optional<std::int64_t> stop) {
  const bool needs_length = (start && *start < 0) || (stop && *stop < 0);
  // Without negative bounds the byte count is a large enough stand-in for the
  // length: skipping characters stops at the end of the text by itself.
  const std::size_t n = needs_length ? py_len(s) : s.size();
  const std::size_t b = clip_index(start, 0, n);
  const std::size_t e = clip_index(stop, n, n);
  if (e <= b) return {};
  const std::size_t from = skip_chars(s, 0, b);
  const std::size_t to = skip_chars(s, from, e - b);
  return std::string(s.substr(from, to - from));
}

std::string py_ljust(std::string_view s, std::int64_t width, char32_t fill) {
  const std::int64_t m = margin(s, width);
  return std::string(s) + fill_text(fill, m);
}

std::string py_rjust(std::string_view s, std::int64_t width, char32_t fill) {
  const std::int64_t m = margin(s, width);
  return fill_text(fill, m) + std::string(s);
}

std::string py_center(std::string_view s, std::int64_t width, char32_t fill) {
  const std::int64_t m = margin(s, width);
  if (m <= 0) {
    fill_text(fill, 0);  // the fill is checked even when unused, as Python does
    return std::string(s);
  }
  // CPython's split of the margin: the odd blank goes left only for odd widths.
  const std::int64_t left = m / 2 + (m & width & 1);
  return fill_text(fill, left) + std::string(s) + fill_text(fill, m - left);
}

std::string py_format_fixed(double x, int decimals, bool thousands) {
  if (decimals < 0) throw std::invalid_argument("a negative number of decimals");
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string buf(static_cast<std::size_t>(decimals) + 320, '\0');
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  if (!thousands) return buf;
  const std::size_t first = buf[0] == '-' ? 1 : 0;
  std::size_t int_end = buf.find('.');
  if (int_end == std::string::npos) int_end = buf.size();
  std::string out(buf, 0, first);
  for (std::size_t i = first; i < int_end; ++i) {
    if (i > first && (int_end - i) % 3 == 0) out += ',';
    out += buf[i];
  }
  out.append(buf, int_end);
  return out;
}

std::string brl(double value, int decimals, bool sign) {
  if (decimals < 0) throw std::invalid_argument("a negative number of decimals");
  if (!std::isfinite(value)) return kNoAmount;
  std::string digits = py_format_fixed(std::fabs(value), decimals, true);
  for (char& c : digits) c = c == ',' ? '.' : c == '.' ? ',' : c;
  const bool zero_like = digits.find_first_not_of("0.,") == std::string::npos;
  const char* prefix = "";
  if (!zero_like && value < 0)
    prefix = "-";
  else if (!zero_like && sign && value > 0)
    prefix = "+";
  return prefix + std::string("R$ ") + digits;
}

std::string brl(std::optional<double> value, int decimals, bool sign) {
  if (!value) return brl(std::nan(""), decimals, sign);
  return brl(*value, decimals, sign);
}

std::string brl(std::string_view text, int decimals, bool sign) { return brl(py_float(text), decimals, sign); }

std::string brl(const std::string& text, int decimals, bool sign) {
  return brl(std::string_view(text), decimals, sign);
}

namespace {
template <class J>
std::string brl_of(const J& value, int decimals, bool sign) {
  if (value.is_number()) return brl(value.template get<double>(), decimals, sign);
  if (value.is_string()) return brl(std::string_view(value.template get_ref<const std::string&>()), decimals, sign);
  return brl(std::optional<double>{}, decimals, sign);
}
}  // namespace

std::string brl(const nlohmann::ordered_json& value, int decimals, bool sign) { return brl_of(value, decimals, sign); }
std::string brl(const nlohmann::json& value, int decimals, bool sign) { return brl_of(value, decimals, sign); }

}  // namespace kvaro
