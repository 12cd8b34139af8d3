#include "core/admission/exact_amounts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// The exponents a result keeps unrounded (the context's Etiny and Etop).
constexpr long ETINY = static_cast<long>(Decimal::EMIN) - Decimal::PRECISION + 1;
constexpr long ETOP = static_cast<long>(Decimal::EMAX) - Decimal::PRECISION + 1;
const unsigned __int128 POW10_PRECISION = [] {
  unsigned __int128 p = 1;
  for (int i = 0; i < Decimal::PRECISION; ++i) p *= 10;
  return p;
}();

// a + zero, for a zero whose exponent is not below a's, when the context
// keeps a as it is: a itself, digits and exponent (the operator's result).
// No value in every other case.
std::optional<Decimal> plus_zero(const Decimal& a, const Decimal& zero) {
  if (!zero.is_zero() || !a.is_finite() || a.is_zero() || zero.exponent() < a.exponent()) return std::nullopt;
  if (a.coefficient() >= POW10_PRECISION || a.exponent() < ETINY || a.exponent() > ETOP) return std::nullopt;
  return a;
}

std::optional<Decimal> checked_sum(const Decimal& a, const Decimal& b, bool subtract) {
  // An amount plus a zero (a reserve or a loss of 0), the commonest sum.
  if (!subtract) {
    if (std::optional<Decimal> same = plus_zero(a, b)) return same;
    if (std::optional<Decimal> same = plus_zero(b, a)) return same;
  }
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

constexpr std::uint64_t POW10_64[] = {1,
                                      10,
                                      100,
                                      1'000,
                                      10'000,
                                      100'000,
                                      1'000'000,
                                      10'000'000,
                                      100'000'000,
                                      1'000'000'000,
                                      10'000'000'000,
                                      100'000'000'000,
                                      1'000'000'000'000,
                                      10'000'000'000'000,
                                      100'000'000'000'000,
                                      1'000'000'000'000'000,
                                      10'000'000'000'000'000,
                                      100'000'000'000'000'000,
                                      1'000'000'000'000'000'000,
                                      10'000'000'000'000'000'000u};

}  // namespace

std::optional<std::int64_t> whole_cents(const Decimal& d) {
  if (!d.is_finite() || d.coefficient() > UINT64_MAX) return std::nullopt;
  std::uint64_t c = static_cast<std::uint64_t>(d.coefficient());
  if (c == 0) return 0;
  constexpr auto max = static_cast<std::uint64_t>(MAX_WHOLE_CENTS);
  const long shift = static_cast<long>(d.exponent()) + 2;  // digits to append for cents
  if (shift >= 0) {
    // c >= 1, so 16 appended digits already pass the largest amount.
    if (shift > 15 || c > max / POW10_64[shift]) return std::nullopt;
    c *= POW10_64[shift];
  } else {
    // Digits below the cent must all be zeros; 20 of them exceed 64 bits.
    if (shift < -19 || c % POW10_64[-shift] != 0) return std::nullopt;
    c /= POW10_64[-shift];
    if (c > max) return std::nullopt;
  }
  const auto cents = static_cast<std::int64_t>(c);
  return d.is_signed() ? -cents : cents;
}

std::optional<std::int64_t> amount_cents(const Decimal& d) {
  const std::optional<std::int64_t> cents = whole_cents(d);
  if (!cents || *cents < 0) return std::nullopt;
  return cents;
}

std::optional<std::int64_t> double_cents(double x) {
  // Within 10^13 a cent is more than 5 units in the last place: one number of
  // cents at most reads back as x, and x * 100 rounds to it. A NaN fails here.
  constexpr double LIMIT = static_cast<double>(MAX_WHOLE_CENTS) / 100;
  if (!(x >= -LIMIT && x <= LIMIT)) return std::nullopt;
  const double cents = std::nearbyint(x * 100.0);
  if (cents / 100.0 != x) return std::nullopt;
  return static_cast<std::int64_t>(cents);
}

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
