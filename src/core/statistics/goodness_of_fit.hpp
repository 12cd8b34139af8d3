#pragma once
// Pearson's chi-square test and the G test over paired observed and expected
// cell counts. Pure functions; callable from any thread.
#include <span>

#include <nlohmann/json.hpp>

namespace kvaro {

// {"chi2", "dof", "p_value"}. Cells with expected <= 0 add nothing but still
// count in dof (cells − 1). std::invalid_argument when the lengths differ.
nlohmann::ordered_json chi_square_test(std::span<const double> observed, std::span<const double> expected);

// {"g", "dof", "p_value"}: G = 2 Σ O ln(O/E) over cells with O > 0 and E > 0.
nlohmann::ordered_json g_test(std::span<const double> observed, std::span<const double> expected);

}  // namespace kvaro
