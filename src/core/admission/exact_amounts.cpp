#include "core/admission/exact_amounts.hpp"

#include <algorithm>

namespace kvaro {
namespace {

using u128 = unsigned __int128;

// The context rounds at most one unit of the result's last digit away, so
// when the result's exponent is at most this many digits above the exact
// value's unit, the error is below 2^128 and equality modulo 2^128 proves
// equality.
constexpr long MAX_CHECKED_SPAN = 38;

// 10^k modulo 2^128.
u128 pow10_mod(long k) {
  u128 result = 1;
  u128 base = 10;
  while (k > 0) {
    if (k & 1) result *= base;
    base *= base;
    k >>= 1;
  }
  return result;
}

// A finite decimal in units of 10^unit (unit <= its exponent), modulo 2^128.
u128 units_mod(bool negative, u128 coefficient, long exponent, long unit) {
  const u128 value = coefficient * pow10_mod(exponent - unit);
  return negative ? static_cast<u128>(0) - value : value;
}

u128 units_mod(const Decimal& d, long unit) { return units_mod(d.is_signed(), d.coefficient(), d.exponent(), unit); }

std::optional<Decimal> checked_sum(const Decimal& a, const Decimal& b, bool subtract) {
  // A result the context kept unrounded needs no proof.
  if (std::optional<Decimal> exact = Decimal::fast_exact_sum(a, b, subtract)) return exact;
  const Decimal r = subtract ? a - b : a + b;
  if (!a.is_finite() || !b.is_finite() || !r.is_finite()) return r;
  const long unit =
      std::min({static_cast<long>(a.exponent()), static_cast<long>(b.exponent()), static_cast<long>(r.exponent())});
  if (r.exponent() - unit > MAX_CHECKED_SPAN) return std::nullopt;
  const u128 exact = units_mod(a, unit) + units_mod(b.is_signed() != subtract, b.coefficient(), b.exponent(), unit);
  if (exact != units_mod(r, unit)) return std::nullopt;
  return r;
}

}  // namespace

std::optional<Decimal> exact_sum(const Decimal& a, const Decimal& b) { return checked_sum(a, b, false); }

std::optional<Decimal> exact_difference(const Decimal& a, const Decimal& b) { return checked_sum(a, b, true); }

std::optional<Decimal> exact_product(const Decimal& a, const Decimal& b) {
  if (std::optional<Decimal> exact = Decimal::fast_exact_product(a, b)) return exact;
  const Decimal r = a * b;
  if (!a.is_finite() || !b.is_finite() || !r.is_finite()) return r;
  const long exponent = static_cast<long>(a.exponent()) + b.exponent();
  const long unit = std::min(exponent, static_cast<long>(r.exponent()));
  if (r.exponent() - unit > MAX_CHECKED_SPAN) return std::nullopt;
  const u128 exact = units_mod(a.is_signed() != b.is_signed(), a.coefficient() * b.coefficient(), exponent, unit);
  if (exact != units_mod(r, unit)) return std::nullopt;
  return r;
}

}  // namespace kvaro
