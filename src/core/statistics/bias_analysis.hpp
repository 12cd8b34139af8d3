#pragma once
// One-call report of patterns and biases over a number history, with the
// Bonferroni and Holm corrections side by side and a Portuguese verdict.
// Pure function; callable from any thread.
#include <span>

#include <nlohmann/json.hpp>

namespace kvaro {

// {"n", "alpha", "alpha_bonferroni", "frequency", "category_counts",
// "streaks", "number_bias", "category_bias", "significant_findings", "holm",
// "significant_findings_holm", "verdict"}. Test labels: "numero" and the
// category names. Elements outside 0 to 36 are dropped first.
nlohmann::ordered_json analyze(std::span<const int> numbers, double alpha = 0.05);

}  // namespace kvaro
