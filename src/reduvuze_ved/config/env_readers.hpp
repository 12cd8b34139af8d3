#pragma once
// Readers of the REDUVUZE_VED_ environment variables and of the values the
// browser configuration holds. The environment is read at every call; nothing
// is cached. "Set" means defined, whatever its value (the empty text included).
// Numbers follow Python's float()/int() syntax (util/pynum). No reader fails on
// a variable's content. Safe on any thread as far as the environment is not
// changed concurrently.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/admission/setting_value.hpp"
#include "util/pytext.hpp"  // py_strip

namespace kvaro {

// The variable's value, or no value when it is not defined.
std::optional<std::string> env_lookup(std::string_view name);

// Unset: `def`. Set: true exactly for "1", "true", "yes", "on", "sim" after
// trimming and lower-casing; anything else (the empty text included) is false.
bool _env_bool(std::string_view name, bool def = false);

// Unset or blank: a copy of `def`. Otherwise line feeds become ";", the text is
// split at "||" when it holds one, else at ";" when it holds one, else at ",";
// pieces are trimmed and empty ones dropped.
std::vector<std::string> _env_list(std::string_view name, const std::vector<std::string>& def = {});

// Unset: `def`. Set: the value as a float (inf and nan pass), 0.0 when it is no
// number (the empty text included).
double _env_cap(std::string_view name, double def);

// Unset: `def`. Set: the value as a float (inf and nan pass) or an integer
// (no fraction, no exponent); `def` when it does not convert.
double _env_float(std::string_view name, double def);
std::int64_t _env_int(std::string_view name, std::int64_t def);

// int(value) when that is greater than 0, else no value: integers as they are,
// truth values as 1/0, floats cut toward zero, texts by the integer syntax.
std::optional<std::int64_t> _positive_int_or_none(const SettingValue& value);

// The entry at `index` of `values` through _positive_int_or_none; no value for
// an index past the end, a negative index or one that does not convert.
std::optional<std::int64_t> _indexed_positive_int(const std::vector<SettingValue>& values, const SettingValue& index);

// The page region read by recognition: x, y, width, height in screenshot pixels.
struct Roi {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const Roi&, const Roi&) = default;
};

// "x, y, w, h": four integers, x and y >= 0, width and height > 0; anything else
// (and no value or the empty text) gives no region.
std::optional<Roi> _parse_roi(const std::optional<std::string>& text);

}  // namespace kvaro
