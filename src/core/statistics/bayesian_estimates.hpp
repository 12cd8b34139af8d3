#pragma once
// Posterior estimates of proportions and the Wilson score interval.
// Pure functions; callable from any thread.
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

// Confidence level → two-sided standard normal quantile; a level is found by
// exact equality only.
inline constexpr std::array<std::pair<double, double>, 3> Z_BY_CONFIDENCE = {{
    {0.9, 1.6448536269514722},
    {0.95, 1.959963984540054},
    {0.99, 2.5758293035489004},
}};

// Posterior Beta(a, b) after `successes` in `n` trials:
// {"mean", "a", "b", "var"}. std::domain_error when a + b (or the variance's
// divisor) is 0.
nlohmann::ordered_json beta_binomial_posterior(std::int64_t successes, std::int64_t n, double prior_a = 1.0,
                                               double prior_b = 1.0);

// Laplace-smoothed means of the counts, in their order; uniform when the
// smoothed total is not positive, empty for no counts.
std::vector<double> dirichlet_mean(std::span<const double> counts, double prior = 1.0);

// {"p_hat", "low", "high", "z", "n"}. std::invalid_argument for a level not in
// Z_BY_CONFIDENCE (checked before n); std::domain_error when a count outside
// 0..n drives the square root negative.
nlohmann::ordered_json wilson_interval(std::int64_t successes, std::int64_t n, double confidence = 0.95);

}  // namespace kvaro
