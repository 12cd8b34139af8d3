#include "core/statistics/goodness_of_fit.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/statistics/distribution_tails.hpp"

namespace kvaro {

namespace {

// The statistic summed cell by cell, left to right, with its degrees of
// freedom (cells − 1, every cell counted) and its chi-square p-value.
template <typename Cell>
nlohmann::ordered_json cell_test(const char* key, std::span<const double> observed, std::span<const double> expected,
                                 double scale, Cell cell) {
  if (observed.size() != expected.size()) {
    throw std::invalid_argument("observed e expected com tamanhos diferentes");
  }
  const auto dof = static_cast<std::int64_t>(observed.size()) - 1;
  double statistic = 0.0;
  for (std::size_t i = 0; i < observed.size(); ++i) statistic += cell(observed[i], expected[i]);
  statistic *= scale;
  return {{key, statistic}, {"dof", dof}, {"p_value", chi2_sf(statistic, dof)}};
}

}  // namespace

nlohmann::ordered_json chi_square_test(std::span<const double> observed, std::span<const double> expected) {
  return cell_test("chi2", observed, expected, 1.0,
                   [](double o, double e) { return e > 0 ? (o - e) * (o - e) / e : 0.0; });
}

nlohmann::ordered_json g_test(std::span<const double> observed, std::span<const double> expected) {
  return cell_test("g", observed, expected, 2.0,
                   [](double o, double e) { return o > 0 && e > 0 ? o * std::log(o / e) : 0.0; });
}

}  // namespace kvaro
