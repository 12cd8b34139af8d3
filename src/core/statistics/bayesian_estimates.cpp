#include "core/statistics/bayesian_estimates.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/statistics/neumaier_sum.hpp"
#include "core/statistics/python_float_text.hpp"

namespace kvaro {

namespace {

double divide(double a, double b) {
  if (b == 0.0) throw std::domain_error("float division by zero");
  return a / b;
}

}  // namespace

nlohmann::ordered_json beta_binomial_posterior(std::int64_t successes, std::int64_t n, double prior_a, double prior_b) {
  const double a = static_cast<double>(successes) + prior_a;
  const double b = static_cast<double>(n - successes) + prior_b;
  const double mean = divide(a, a + b);
  const double var = divide(a * b, (a + b) * (a + b) * (a + b + 1));
  return {{"mean", mean}, {"a", a}, {"b", b}, {"var", var}};
}

std::vector<double> dirichlet_mean(std::span<const double> counts, double prior) {
  const std::size_t k = counts.size();
  if (k == 0) return {};
  const double total = neumaier_sum(counts) + static_cast<double>(k) * prior;
  if (total <= 0) return std::vector<double>(k, 1.0 / static_cast<double>(k));
  std::vector<double> means;
  means.reserve(k);
  for (double c : counts) means.push_back((c + prior) / total);
  return means;
}

nlohmann::ordered_json wilson_interval(std::int64_t successes, std::int64_t n, double confidence) {
  const auto it = std::find_if(Z_BY_CONFIDENCE.begin(), Z_BY_CONFIDENCE.end(),
                               [&](const auto& e) { return e.first == confidence; });
  if (it == Z_BY_CONFIDENCE.end()) {
    throw std::invalid_argument("confidence não suportado: " + python_float_text(confidence) +
                                " (use [0.9, 0.95, 0.99])");
  }
  const double z = it->second;
  if (n <= 0) {
    return {{"p_hat", 0.0}, {"low", 0.0}, {"high", 1.0}, {"z", z}, {"n", 0}};
  }
  const double nd = static_cast<double>(n);
  const double p_hat = static_cast<double>(successes) / nd;
  const double z2 = z * z;
  const double denom = 1 + z2 / nd;
  const double center = (p_hat + z2 / (2.0 * nd)) / denom;
  const double radicand = p_hat * (1 - p_hat) / nd + z2 / ((4.0 * nd) * nd);
  if (radicand < 0) throw std::domain_error("math domain error");
  const double margin = (z / denom) * std::sqrt(radicand);
  return {{"p_hat", p_hat},
          {"low", std::max(0.0, center - margin)},
          {"high", std::min(1.0, center + margin)},
          {"z", z},
          {"n", n}};
}

}  // namespace kvaro
