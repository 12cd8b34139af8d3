#pragma once
// Chi-square and binomial tail probabilities, computed here in double
// precision (series / continued fraction and a log-space sum).
// Pure functions; callable from any thread (log-gamma through lgamma_r).
#include <cstdint>

namespace kvaro {

// P(chi2_k >= x): NaN when k <= 0 (checked first), 1.0 when x <= 0.
double chi2_sf(double x, std::int64_t k);

// P(X >= k) for X ~ Binomial(n, p), never above 1.0.
double binom_sf(std::int64_t k, std::int64_t n, double p);

namespace detail {
// Regularised lower incomplete gamma P(a, x) by its power series (x < a + 1).
double gamma_series(double a, double x);
// Regularised upper incomplete gamma Q(a, x) by Lentz's continued fraction (x >= a + 1).
double gamma_continued_fraction(double a, double x);
}  // namespace detail

}  // namespace kvaro
