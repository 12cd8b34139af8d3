#include "util/pynum.hpp"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kvaro {

std::int64_t py_round(double x) {
  if (!std::isfinite(x)) throw std::domain_error("cannot round a non-finite float to an integer");
  // nearbyint follows the current rounding mode, which is round-half-even by default.
  return static_cast<std::int64_t>(std::nearbyint(x));
}

double py_round(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0) return x;
  if (ndigits > 323) return x;
  if (ndigits < -308) return std::copysign(0.0, x);
  if (ndigits >= 0) {
    // glibc prints the exact binary value rounded half-even: the same digits
    // Python's dtoa mode 3 gives.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", ndigits, x);
    double r = std::strtod(buf, nullptr);
    return r == 0.0 ? std::copysign(0.0, x) : r;
  }
  // Negative digits: round to a multiple of 10^-ndigits.
  const double pow10 = std::pow(10.0, -ndigits);
  const double y = std::nearbyint(x / pow10) * pow10;
  return y == 0.0 ? std::copysign(0.0, x) : y;
}

}  // namespace kvaro
