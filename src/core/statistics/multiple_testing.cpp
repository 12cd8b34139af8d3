#include "core/statistics/multiple_testing.hpp"

#include <algorithm>
#include <cstddef>

namespace kvaro {

namespace {

LabelledPValues sorted_by_p(const LabelledPValues& pvalues) {
  LabelledPValues sorted = pvalues;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return sorted;
}

nlohmann::ordered_json record(double p, double threshold, bool reject) {
  return {{"p", p}, {"threshold", threshold}, {"reject", reject}};
}

}  // namespace

nlohmann::ordered_json holm_bonferroni(const LabelledPValues& pvalues, double alpha) {
  const LabelledPValues sorted = sorted_by_p(pvalues);
  const std::size_t m = sorted.size();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  bool still_rejecting = true;
  for (std::size_t i = 0; i < m; ++i) {
    const auto& [label, p] = sorted[i];
    const double threshold = alpha / static_cast<double>(m - i);
    const bool reject = still_rejecting && p <= threshold;
    still_rejecting = reject;
    out[label] = record(p, threshold, reject);
  }
  return out;
}

nlohmann::ordered_json benjamini_hochberg(const LabelledPValues& pvalues, double alpha) {
  const LabelledPValues sorted = sorted_by_p(pvalues);
  const std::size_t m = sorted.size();
  auto threshold = [&](std::size_t rank) { return (static_cast<double>(rank) / static_cast<double>(m)) * alpha; };
  std::size_t max_k = 0;
  for (std::size_t k = 1; k <= m; ++k) {
    if (sorted[k - 1].second <= threshold(k)) max_k = k;
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::size_t k = 1; k <= m; ++k) {
    const auto& [label, p] = sorted[k - 1];
    out[label] = record(p, threshold(k), k <= max_k);
  }
  return out;
}

}  // namespace kvaro
