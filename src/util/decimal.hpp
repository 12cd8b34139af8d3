#pragma once
// Exact base-10 numbers that behave like Python's decimal.Decimal in its default
// context (28 significant digits, ROUND_HALF_EVEN, Emax 999999, Emin -999999).
//
// A value is a sign, a coefficient of at most 38 digits and an exponent; its
// exponent is kept as written ("5.000" stays "5.000", "1E+2" stays "1E+2").
// Construction is exact; +, -, *, / and unary minus/abs round to 28 digits as
// the default context does. Conditions Python traps by default (invalid
// operation, division by zero, overflow) throw; values this type cannot hold
// (a coefficient beyond 38 digits, an exponent beyond +/-999999999) throw
// DecimalRangeError instead of wrapping. Values are immutable; every function
// is safe to call from any thread.
#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kvaro {

// Base of every failure raised by Decimal.
class DecimalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Python's InvalidOperation: unreadable text, 0/0, Inf-Inf, a quantize result
// that does not fit 28 digits, any operation on a signalling NaN, ordering a NaN.
class DecimalInvalidOperation : public DecimalError {
 public:
  using DecimalError::DecimalError;
};
// Python's DivisionByZero: a non-zero finite value divided by zero.
class DecimalDivisionByZero : public DecimalError {
 public:
  using DecimalError::DecimalError;
};
// Python's Overflow: a result whose adjusted exponent exceeds 999999.
class DecimalOverflow : public DecimalError {
 public:
  using DecimalError::DecimalError;
};
// A value Python could hold but this type cannot (see the header comment), or
// an integer conversion beyond 64 bits.
class DecimalRangeError : public DecimalError {
 public:
  using DecimalError::DecimalError;
};
// A NaN or an infinity where a finite value is required.
class DecimalNotFinite : public DecimalError {
 public:
  using DecimalError::DecimalError;
};

enum class Rounding { HALF_EVEN, HALF_UP, CEILING, FLOOR, DOWN, UP };
inline constexpr Rounding ROUND_HALF_EVEN = Rounding::HALF_EVEN;
inline constexpr Rounding ROUND_HALF_UP = Rounding::HALF_UP;
inline constexpr Rounding ROUND_CEILING = Rounding::CEILING;
inline constexpr Rounding ROUND_FLOOR = Rounding::FLOOR;
inline constexpr Rounding ROUND_DOWN = Rounding::DOWN;
inline constexpr Rounding ROUND_UP = Rounding::UP;

class Decimal {
 public:
  static constexpr int PRECISION = 28;
  static constexpr int EMAX = 999999;
  static constexpr int EMIN = -999999;
  static constexpr int MAX_COEFFICIENT_DIGITS = 38;

  // Zero ("0").
  Decimal() = default;
  // An integer, exactly (Decimal(5) is "5"). Booleans are not numbers here.
  template <std::integral T>
  requires(!std::same_as<T, bool>) explicit Decimal(T value) {
    if constexpr (std::is_signed_v<T>) {
      negative_ = value < 0;
      coefficient_ = negative_ ? static_cast<unsigned __int128>(-static_cast<__int128>(value))
                               : static_cast<unsigned __int128>(value);
    } else {
      coefficient_ = value;
    }
  }

  // Decimal(text): Python's accepted forms (surrounding Unicode white space, a
  // sign, digits with an optional point, an exponent, underscores anywhere,
  // "Inf"/"Infinity"/"NaN"/"sNaN" in any case, a NaN payload). Only ASCII digits
  // are accepted. Throws DecimalInvalidOperation on anything else and
  // DecimalRangeError on a value beyond this type.
  static Decimal from_text(std::string_view text);
  // As from_text, but unreadable text gives no value (DecimalRangeError still throws).
  static std::optional<Decimal> parse(std::string_view text);
  // Decimal(repr(x)): the shortest round-trip text of the double, exponent as
  // repr writes it (100.0 -> "100.0", 1e16 -> "1E+16", nan -> "NaN").
  static Decimal from_double(double x);
  // sign * coefficient * 10^exponent, exactly.
  static Decimal from_parts(bool negative, unsigned __int128 coefficient, int exponent);

  static Decimal infinity(bool negative = false);
  static Decimal nan();

  // str(d): Python's to-scientific-string ("5.000", "1E+2", "0E-8", "-0", "NaN").
  std::string to_string() const;
  // format(d, ".{places}f"): plain notation rounded half-even to `places`
  // decimals, any size, sign kept ("-0.00"). Throws DecimalNotFinite for NaN/inf.
  std::string to_fixed(int places) const;
  // float(d): the nearest double; NaN and infinities map to their doubles;
  // a signalling NaN throws DecimalNotFinite.
  double to_double() const;
  // int(d): truncated toward zero. Throws DecimalNotFinite for NaN/inf and
  // DecimalRangeError beyond 64 bits.
  std::int64_t to_int64() const;

  bool is_finite() const { return kind_ == Kind::finite; }
  bool is_infinite() const { return kind_ == Kind::infinite; }
  bool is_nan() const { return kind_ == Kind::nan || kind_ == Kind::snan; }
  bool is_snan() const { return kind_ == Kind::snan; }
  // The sign bit (true for "-0" too).
  bool is_signed() const { return negative_; }
  bool is_zero() const { return kind_ == Kind::finite && coefficient_ == 0; }
  // Finite with no fractional part (5.000 and 1E+2 are integral).
  bool is_integral() const;
  // Throws DecimalNotFinite naming `what` when the value is NaN or infinite.
  const Decimal& require_finite(std::string_view what = "valor") const;

  // The stored triple (the NaN payload for NaNs).
  unsigned __int128 coefficient() const { return coefficient_; }
  int exponent() const { return exponent_; }
  // exponent + digits - 1 of a finite value.
  long adjusted() const;

  // d.quantize(exp, rounding): the value with `exp`'s exponent, rounded with
  // `rounding`; throws DecimalInvalidOperation when the result needs more than
  // 28 digits or the exponent is out of the context's range.
  Decimal quantize(const Decimal& exp, Rounding rounding = ROUND_HALF_EVEN) const;
  // quantize to 10^exponent (quantize_exponent(-2) is quantize(Decimal("0.01"))).
  Decimal quantize_exponent(int exponent, Rounding rounding = ROUND_HALF_EVEN) const;

  Decimal operator-() const;
  Decimal abs() const;
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  friend Decimal operator/(const Decimal& a, const Decimal& b);
  Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
  Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
  Decimal& operator*=(const Decimal& b) { return *this = *this * b; }
  Decimal& operator/=(const Decimal& b) { return *this = *this / b; }

  // Comparison by value (1.0 == 1, -0 == 0). == with a NaN is false; ordering
  // a NaN, or comparing a signalling NaN at all, throws DecimalInvalidOperation.
  friend bool operator==(const Decimal& a, const Decimal& b);
  friend bool operator<(const Decimal& a, const Decimal& b) { return compare(a, b) < 0; }
  friend bool operator>(const Decimal& a, const Decimal& b) { return compare(a, b) > 0; }
  friend bool operator<=(const Decimal& a, const Decimal& b) { return compare(a, b) <= 0; }
  friend bool operator>=(const Decimal& a, const Decimal& b) { return compare(a, b) >= 0; }
  // -1, 0 or 1 by value; throws DecimalInvalidOperation if either is a NaN.
  static int compare(const Decimal& a, const Decimal& b);

  // a + b (a - b with `subtract`) and a * b of finite operands when the result
  // is found exact without digit strings: the very value the operator gives,
  // which the context did not round. No value otherwise (the result may then
  // still be exact, or rounded).
  static std::optional<Decimal> fast_exact_sum(const Decimal& a, const Decimal& b, bool subtract = false);
  static std::optional<Decimal> fast_exact_product(const Decimal& a, const Decimal& b);

  // The same triple (sign, coefficient, exponent): "2.50" and "2.5" differ.
  bool same_representation(const Decimal& other) const {
    return kind_ == other.kind_ && negative_ == other.negative_ && coefficient_ == other.coefficient_ &&
           exponent_ == other.exponent_;
  }

 private:
  enum class Kind : std::uint8_t { finite, infinite, nan, snan };
  unsigned __int128 coefficient_ = 0;
  int exponent_ = 0;
  bool negative_ = false;
  Kind kind_ = Kind::finite;

  friend struct DecimalOps;
};

}  // namespace kvaro
