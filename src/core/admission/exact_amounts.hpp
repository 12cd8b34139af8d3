#pragma once
// Sums and products of amounts that admission compares. The decimal context
// keeps 28 digits; an amount near 10^26 with cents already uses them all, so a
// sum such as total + reserve could be rounded and then compare equal to a limit
// it is one cent over. Admission never decides on a rounded figure: these give
// no value when the context would change the exact result, and the caller
// refuses as it does for any amount it cannot use.
#include <optional>

#include "util/decimal.hpp"

namespace kvaro {

// a + b, a - b and a x b when the result is exact; no value when rounding
// would change it. Non-finite operands are not rounded: their result is given.
std::optional<Decimal> exact_sum(const Decimal& a, const Decimal& b);
std::optional<Decimal> exact_difference(const Decimal& a, const Decimal& b);
std::optional<Decimal> exact_product(const Decimal& a, const Decimal& b);

}  // namespace kvaro
