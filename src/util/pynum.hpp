#pragma once
// Python number semantics that stored figures and shown texts depend on:
// float repr, round(), // and %, float()/int() of a text, and str(), truthiness
// and == of JSON values. Everything here is independent of the process locale
// and safe to call from any thread.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro {

// repr(x) of a Python float: the shortest digits that read back as x, positional
// for decimal exponents -4..15 ("100.0", "0.0001"), otherwise "1e+16", "1e-05",
// "1.5e+300"; "inf", "-inf", "nan", "-0.0".
std::string py_float_repr(double x);
// The same text written at out, which must have room for kPyFloatReprMax
// characters; returns the end of the text. For writers of long texts.
inline constexpr std::size_t kPyFloatReprMax = 32;
char* py_float_repr_to(char* out, double x);

// round(x): half to even; returns the integer. Throws std::domain_error for NaN
// and infinity, std::overflow_error when the result does not fit 64 bits.
std::int64_t py_round(double x);

// round(x, ndigits) for every ndigits, negative included: the exact binary value
// of x rounded half to even at that decimal place (round(2.675, 2) == 2.67,
// round(25.0, -1) == 20.0), then the nearest double. NaN and infinities come
// back unchanged. Throws std::overflow_error when the result is too large
// (round(1.7e308, -308)).
double py_round(double x, int ndigits);

// a // b and a % b of Python ints: floor division, remainder with the sign of b.
// Throw std::domain_error when b is 0, std::overflow_error for INT64_MIN // -1.
std::int64_t py_floordiv_int(std::int64_t a, std::int64_t b);
std::int64_t py_mod_int(std::int64_t a, std::int64_t b);
// a // b and a % b of Python floats (5.0 % -3.0 == -1.0, -0.0 results kept,
// 5.0 % -inf == -inf). Throw std::domain_error when b is 0.
double py_floordiv(double a, double b);
double py_mod(double a, double b);
// Integer arguments of any signed width take the integer forms.
template <std::signed_integral A, std::signed_integral B>
std::int64_t py_floordiv(A a, B b) {
  return py_floordiv_int(a, b);
}
template <std::signed_integral A, std::signed_integral B>
std::int64_t py_mod(A a, B b) {
  return py_mod_int(a, b);
}

// float(text) and int(text) of Python 3.11: surrounding whitespace (Unicode
// whitespace included), a sign, underscores only between digits, Unicode decimal
// digits; for float also "inf", "infinity" and "nan" in any case, and values
// beyond the double range become +-inf or 0 as in Python. Anything Python
// refuses with ValueError gives std::nullopt (refusals are never exceptions
// here); py_int also gives std::nullopt for an integer outside int64.
// Malformed UTF-8 is refused.
std::optional<double> py_float(std::string_view text);
std::optional<std::int64_t> py_int(std::string_view text);

// Arrays and objects nested deeper than this are refused by the JSON writer,
// repr, str and == with std::invalid_argument (Python raises RecursionError
// there) instead of exhausting the stack.
inline constexpr int kMaxJsonNesting = 1000;

// Throws std::invalid_argument when `depth` exceeds kMaxJsonNesting.
void check_json_nesting(int depth);

// True when the JSON text nests arrays and objects deeper than `limit`
// (strings skipped): checked before parsing untrusted text, so that no step of
// parsing, copying or freeing the value recurses deeper than the limit.
bool json_text_nests_deeper_than(std::string_view text, int limit);

// repr() of a Python str: quotes chosen as Python does ('a' or "it's"),
// \n \r \t \\ and \xNN/\uNNNN/\UNNNNNNNN escapes for non-printable characters.
// A byte that is not valid UTF-8 shows as the surrogate escape '\udcNN'.
std::string py_repr_text(std::string_view text);

// repr() and str() of the Python value a JSON value loads as: None, True, False,
// ints, float repr, 'text' (str() gives a text without quotes), [a, b] and
// {'k': v} with their items in repr form.
std::string py_repr(const nlohmann::ordered_json& value);
std::string py_repr(const nlohmann::json& value);
std::string py_str(const nlohmann::ordered_json& value);
std::string py_str(const nlohmann::json& value);

// bool(value): None, False, 0, 0.0, "", [] and {} are false; everything else
// (NaN included) is true.
bool py_truthy(const nlohmann::ordered_json& value);
bool py_truthy(const nlohmann::json& value);

// a == b as Python compares the loaded values: ints and floats by exact value
// (5 == 5.0, True == 1, but 2**53 + 1 != 2.0**53), lists item by item, dicts by
// their key sets and values regardless of order; a text never equals a number.
// NaN equals nothing, itself included.
bool py_equal(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);
bool py_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace kvaro
