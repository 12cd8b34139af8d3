#pragma once
// The standard normal distribution function and its quantile.
// Pure functions on constants; callable from any thread.

namespace kvaro {

// Φ(x) through erf; never fails.
double norm_cdf(double x);

// Φ⁻¹(p) by Acklam's rational approximation (relative error about 1e-9, no
// refinement). std::invalid_argument unless 0 < p < 1 (NaN included).
double norm_ppf(double p);

}  // namespace kvaro
