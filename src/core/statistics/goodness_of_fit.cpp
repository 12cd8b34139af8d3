#include "core/statistics/goodness_of_fit.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/statistics/distribution_tails.hpp"

namespace kvaro {

namespace {

std::int64_t checked_dof(std::span<const double> observed, std::span<const double> expected) {
  if (observed.size() != expected.size()) {
    throw std::invalid_argument("observed e expected com tamanhos diferentes");
  }
  return static_cast<std::int64_t>(observed.size()) - 1;
}

}  // namespace

nlohmann::ordered_json chi_square_test(std::span<const double> observed, std::span<const double> expected) {
  const std::int64_t dof = checked_dof(observed, expected);
  double chi2 = 0.0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    const double o = observed[i];
    const double e = expected[i];
    if (e > 0) chi2 += (o - e) * (o - e) / e;
  }
  return {{"chi2", chi2}, {"dof", dof}, {"p_value", chi2_sf(chi2, dof)}};
}

nlohmann::ordered_json g_test(std::span<const double> observed, std::span<const double> expected) {
  const std::int64_t dof = checked_dof(observed, expected);
  double g = 0.0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    const double o = observed[i];
    const double e = expected[i];
    if (o > 0 && e > 0) g += o * std::log(o / e);
  }
  g *= 2.0;
  return {{"g", g}, {"dof", dof}, {"p_value", chi2_sf(g, dof)}};
}

}  // namespace kvaro
