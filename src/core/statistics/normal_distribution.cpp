#include "core/statistics/normal_distribution.hpp"

#include <cmath>
#include <stdexcept>

#include "core/statistics/python_float_text.hpp"

namespace kvaro {

namespace {

// Acklam's published coefficients, unchanged.
constexpr double A[6] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                         1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
constexpr double B[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02, 6.680131188771972e+01,
                         -1.328068155288572e+01};
constexpr double C[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                         -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
constexpr double D[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00};
constexpr double P_LOW = 0.02425;
constexpr double P_HIGH = 1.0 - P_LOW;

double tail_numerator(double q) { return ((((C[0] * q + C[1]) * q + C[2]) * q + C[3]) * q + C[4]) * q + C[5]; }

double tail_denominator(double q) { return (((D[0] * q + D[1]) * q + D[2]) * q + D[3]) * q + 1.0; }

}  // namespace

double norm_cdf(double x) { return 0.5 * (1.0 + std::erf(x / std::sqrt(2.0))); }

double norm_ppf(double p) {
  if (!(0.0 < p && p < 1.0)) throw std::invalid_argument("p deve estar em (0,1): " + python_float_text(p));
  if (p < P_LOW) {
    const double q = std::sqrt(-2.0 * std::log(p));
    return tail_numerator(q) / tail_denominator(q);
  }
  if (p <= P_HIGH) {
    const double q = p - 0.5;
    const double r = q * q;
    return (((((A[0] * r + A[1]) * r + A[2]) * r + A[3]) * r + A[4]) * r + A[5]) * q /
           (((((B[0] * r + B[1]) * r + B[2]) * r + B[3]) * r + B[4]) * r + 1.0);
  }
  const double q = std::sqrt(-2.0 * std::log(1.0 - p));
  return -tail_numerator(q) / tail_denominator(q);
}

}  // namespace kvaro
