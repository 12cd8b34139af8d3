#pragma once
// Corrections for testing many hypotheses at once. Pure functions; callable
// from any thread.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvaro {

// Label → p-value in insertion order; labels must be distinct. The order
// breaks ties between equal p-values.
using LabelledPValues = std::vector<std::pair<std::string, double>>;

// Both return label → {"p", "threshold", "reject"}, labels in ascending order
// of p-value (stable: equal p-values keep their input order).

// Holm–Bonferroni step-down (family-wise error rate): thresholds alpha/(m−i);
// once one hypothesis is kept, every later one is kept.
nlohmann::ordered_json holm_bonferroni(const LabelledPValues& pvalues, double alpha = 0.05);

// Benjamini–Hochberg step-up (false discovery rate): thresholds (k/m)·alpha;
// every rank up to the largest passing rank is rejected.
nlohmann::ordered_json benjamini_hochberg(const LabelledPValues& pvalues, double alpha = 0.05);

}  // namespace kvaro
