#pragma once
// Text measured and cut by code point as Python's str does, and the number
// texts shown to the user. Pure functions, safe on any thread, independent of
// the process locale.
//
// Texts are UTF-8. A byte that is not part of a well-formed sequence counts as
// one character of its own and is kept as it is, so nothing is ever lost.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro {

// len(s).
std::size_t py_len(std::string_view s);

// " ".join(s.split()): every run of Python's white space (str.isspace: the
// ASCII controls \t..\r and \x1c..\x1f, the blank, U+0085, the no-break space,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) becomes one
// blank, with none at either end.
std::string py_split_join(std::string_view s);

// c.isspace() for one code point: the white space listed above. The one home of
// Python's white space: every strip and split of the tree asks it.
constexpr bool py_isspace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// c is one of the ASCII digits 0..9, whatever the process locale says.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// s.strip(): the same white space removed at both ends.
std::string py_strip(std::string_view s);
// The same, as a view into s: for callers that keep their place in the text.
std::string_view py_strip_view(std::string_view s);

// s[start:stop] with Python's rules: negative indices count from the end, out of
// range indices are clipped, std::nullopt is an omitted bound.
std::string py_slice(std::string_view s, std::optional<std::int64_t> start, std::optional<std::int64_t> stop);

// s.ljust(width, fill), s.rjust(width, fill), s.center(width, fill). fill is one
// code point; a surrogate or a value above U+10FFFF throws std::invalid_argument.
std::string py_ljust(std::string_view s, std::int64_t width, char32_t fill = U' ');
std::string py_rjust(std::string_view s, std::int64_t width, char32_t fill = U' ');
std::string py_center(std::string_view s, std::int64_t width, char32_t fill = U' ');

// format(x, ".<decimals>f") and, with thousands, format(x, ",.<decimals>f"):
// correctly rounded from the exact binary value, ties to even ("2.67" for 2.675),
// "-0.00" for small negatives, "nan", "inf", "-inf". decimals < 0 throws
// std::invalid_argument.
std::string py_format_fixed(double x, int decimals, bool thousands = false);

// The money text shown in the window: "R$ 1.234,56". The amount is rounded to
// `decimals` places as py_format_fixed does, "." groups thousands and "," comes
// before the decimals (none when decimals is 0). A negative amount is written
// "-R$ 1.500,00"; with `sign` a positive one "+R$ 1.500,00"; an amount that
// rounds to zero carries no sign. No amount, NaN or an infinity give "R$ —".
// A text is read as Python's float() reads it ("1500", " 1e3 "; not "1.500,00").
// JSON values: numbers and numeric texts; null, booleans and anything else give
// "R$ —". decimals < 0 throws std::invalid_argument.
std::string brl(double value, int decimals = 2, bool sign = false);
std::string brl(std::optional<double> value, int decimals = 2, bool sign = false);
std::string brl(std::string_view text, int decimals = 2, bool sign = false);
std::string brl(const std::string& text, int decimals = 2, bool sign = false);
template <std::size_t N>
std::string brl(const char (&text)[N], int decimals = 2, bool sign = false) {
  return brl(std::string_view(text), decimals, sign);
}
std::string brl(const nlohmann::ordered_json& value, int decimals = 2, bool sign = false);
std::string brl(const nlohmann::json& value, int decimals = 2, bool sign = false);

}  // namespace kvaro
