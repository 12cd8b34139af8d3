#include "core/history/report_text.hpp"

#include <unicode/uchar.h>

#include <cmath>

#include "util/pytext.hpp"
#include "util/utf8.hpp"

namespace kvaro::report_text {
using ojson = nlohmann::ordered_json;

std::string fixed(double x, int decimals) {
  // glibc would write "-nan" for a NaN with its sign bit set; Python writes "nan".
  if (std::isnan(x)) return "nan";
  return py_format_fixed(x, decimals);
}

std::string signed_fixed(double x, int decimals) {
  std::string text = fixed(x, decimals);
  if (text.front() != '-') text.insert(text.begin(), '+');
  return text;
}

std::string capitalize(std::string_view text) {
  std::string out;
  bool first = true;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf8::decode(text, pos);
    if (cp == utf8::kInvalid) {
      out.append(text.substr(start, pos - start));
    } else {
      const UChar32 mapped = first ? u_totitle(static_cast<UChar32>(cp)) : u_tolower(static_cast<UChar32>(cp));
      utf8::append(out, static_cast<char32_t>(mapped));
    }
    first = false;
  }
  return out;
}

ojson get(const ojson& map, const char* key, ojson fallback) {
  if (!map.is_object()) return fallback;
  const auto it = map.find(key);
  return it != map.end() ? *it : fallback;
}

const ojson& map_at(const ojson& map, const char* key) {
  static const ojson empty = ojson::object();
  if (!map.is_object()) return empty;
  const auto it = map.find(key);
  return it != map.end() && !it->is_null() ? *it : empty;
}

double number(const ojson& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  return value.get<double>();
}

}  // namespace kvaro::report_text
