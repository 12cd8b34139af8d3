#pragma once
// Sums and products of amounts that admission compares. The decimal context
// keeps 28 digits; an amount near 10^26 with cents already uses them all, so a
// sum such as total + reserve could be rounded and then compare equal to a limit
// it is one cent over. Admission never decides on a rounded figure: these give
// no value when the context would change the exact result, and the caller
// refuses as it does for any amount it cannot use.
#include <cstdint>
#include <optional>

#include "util/decimal.hpp"

namespace kvaro {

// a + b, a - b and a x b when the result is exact; no value when rounding
// would change it. Non-finite operands are not rounded: their result is given.
std::optional<Decimal> exact_sum(const Decimal& a, const Decimal& b);
std::optional<Decimal> exact_difference(const Decimal& a, const Decimal& b);
std::optional<Decimal> exact_product(const Decimal& a, const Decimal& b);

// The most cents whole_cents gives: sums of a few such amounts stay far inside
// 64 bits and inside the context's 28 digits, so they are never rounded.
inline constexpr std::int64_t MAX_WHOLE_CENTS = 1'000'000'000'000'000;  // R$ 10 trillion
// A finite decimal that is an exact number of cents, at most MAX_WHOLE_CENTS of
// them either way, as that many cents ("2.5" is 250, "-0" is 0); no value for
// every other decimal (a fraction of a cent, a NaN, an infinity, a larger
// amount, or a coefficient beyond 64 bits).
std::optional<std::int64_t> whole_cents(const Decimal& d);
// whole_cents of an amount admission can use: no value for a negative one too.
std::optional<std::int64_t> amount_cents(const Decimal& d);
// whole_cents(Decimal::from_double(x)), without the digits: a double within
// 10^13 either way is a number of cents exactly when that number divided by
// 100 reads back as the double (no two cents round to one such double).
std::optional<std::int64_t> double_cents(double x);

}  // namespace kvaro
