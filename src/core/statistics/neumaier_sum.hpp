#pragma once
// Neumaier's compensated sum in series order: the float sum of Python 3.12's
// built-in sum(). Compensation is added only when nonzero and finite, so an
// overflowed or infinite sum is not turned into NaN.
#include <cmath>

namespace kvaro {

template <typename Range, typename Map>
double neumaier_sum(const Range& values, Map&& map) {
  double s = 0.0;
  double c = 0.0;
  for (const auto& v : values) {
    const double x = map(v);
    const double t = s + x;
    if (std::fabs(s) >= std::fabs(x)) {
      c += (s - t) + x;
    } else {
      c += (x - t) + s;
    }
    s = t;
  }
  if (c != 0.0 && std::isfinite(c)) return s + c;
  return s;
}

template <typename Range>
double neumaier_sum(const Range& values) {
  return neumaier_sum(values, [](double x) { return x; });
}

}  // namespace kvaro
