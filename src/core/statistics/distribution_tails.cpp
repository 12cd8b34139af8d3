#include "core/statistics/distribution_tails.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kvaro {

namespace {

// glibc's lgamma writes the global signgam; lgamma_r keeps it per call.
double log_gamma(double x) {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}

// exp((-x + a ln x) - ln Gamma(a)), evaluated in that order.
double gamma_prefactor(double a, double x) { return std::exp((-x + a * std::log(x)) - log_gamma(a)); }

}  // namespace

namespace detail {

double gamma_series(double a, double x) {
  if (x <= 0) return 0.0;
  double ap = a;
  double delta = 1.0 / a;
  double total = delta;
  for (int i = 0; i < 1000; ++i) {
    ap += 1.0;
    delta *= (x / ap);
    total += delta;
    if (std::fabs(delta) < std::fabs(total) * 1e-14) break;
  }
  return total * gamma_prefactor(a, x);
}

double gamma_continued_fraction(double a, double x) {
  constexpr double FPMIN = 1e-300;
  double b = (x + 1.0) - a;
  double c = 1.0 / FPMIN;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < 1000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < FPMIN) d = FPMIN;
    c = b + an / c;
    if (std::fabs(c) < FPMIN) c = FPMIN;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < 1e-14) break;
  }
  return gamma_prefactor(a, x) * h;
}

}  // namespace detail

double chi2_sf(double x, std::int64_t k) {
  if (k <= 0) return std::numeric_limits<double>::quiet_NaN();
  if (x <= 0) return 1.0;
  const double a = static_cast<double>(k) / 2.0;
  const double xx = x / 2.0;
  if (xx < a + 1.0) return 1.0 - detail::gamma_series(a, xx);
  return detail::gamma_continued_fraction(a, xx);
}

double binom_sf(std::int64_t k, std::int64_t n, double p) {
  if (k <= 0) return 1.0;
  if (k > n) return 0.0;
  if (p <= 0.0) return 0.0;
  if (p >= 1.0) return 1.0;
  const double logp = std::log(p);
  const double log1p = std::log(1.0 - p);
  const double log_n_fact = log_gamma(static_cast<double>(n) + 1);
  double total = 0.0;
  for (std::int64_t j = k; j <= n; ++j) {
    const double jd = static_cast<double>(j);
    const double logpmf = log_n_fact - log_gamma(jd + 1) - log_gamma(static_cast<double>(n - j) + 1) + jd * logp +
                          static_cast<double>(n - j) * log1p;
    const double term = std::exp(logpmf);
    total += term;
    if (j > k && term < total * 1e-15) break;
  }
  return std::min(1.0, total);
}

}  // namespace kvaro
