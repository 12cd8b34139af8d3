#include "core/statistics/bias_analysis.hpp"

#include <string>
#include <vector>

#include "core/statistics/bias_tests.hpp"
#include "core/statistics/categories.hpp"
#include "core/statistics/descriptive_statistics.hpp"
#include "core/statistics/multiple_testing.hpp"

namespace kvaro {

namespace {

bool flag(const nlohmann::ordered_json& result, const char* key) {
  return result.contains(key) && result[key].get<bool>();
}

}  // namespace

nlohmann::ordered_json analyze(std::span<const int> numbers, double alpha) {
  std::vector<int> valid;
  for (int n : numbers) {
    if (is_valid_number(n)) valid.push_back(n);
  }
  const double n_tests = static_cast<double>(CATEGORY_FUNCS.size() + 1);
  const double alpha_corr = alpha / n_tests;

  nlohmann::ordered_json number_bias = test_number_bias(valid, alpha_corr);
  nlohmann::ordered_json category_bias = nlohmann::ordered_json::object();
  nlohmann::ordered_json cat_counts = nlohmann::ordered_json::object();
  nlohmann::ordered_json streak_summary = nlohmann::ordered_json::object();
  for (const auto& [name, fn] : CATEGORY_FUNCS) {
    const std::string key(name);
    category_bias[key] = test_category_bias(valid, name, alpha_corr);
    cat_counts[key] = category_counts_json(category_counts(valid, name));
    streak_summary[key] = streaks_json(streaks(valid, name));
  }

  nlohmann::ordered_json significant = nlohmann::ordered_json::array();
  if (flag(number_bias, "significant")) significant.push_back("numero");
  LabelledPValues pmap{{"numero", number_bias["p_value"].get<double>()}};
  std::vector<std::pair<std::string, bool>> reliable_map{{"numero", flag(number_bias, "reliable")}};
  for (const auto& [label, result] : category_bias.items()) {
    if (flag(result, "significant")) significant.push_back(label);
    pmap.emplace_back(label, result.value("p_value", 1.0));
    reliable_map.emplace_back(label, flag(result, "reliable"));
  }

  nlohmann::ordered_json holm = holm_bonferroni(pmap, alpha);
  nlohmann::ordered_json significant_holm = nlohmann::ordered_json::array();
  for (const auto& [label, rec] : holm.items()) {
    bool reliable = false;
    for (const auto& [l, r] : reliable_map) {
      if (l == label) reliable = r;
    }
    if (rec["reject"].get<bool>() && reliable) significant_holm.push_back(label);
  }

  std::string verdict = "nenhum viés estatisticamente significativo (consistente com roleta justa)";
  if (!significant.empty()) {
    verdict = "vieses significativos: ";
    for (std::size_t i = 0; i < significant.size(); ++i) {
      if (i > 0) verdict += ", ";
      verdict += significant[i].get<std::string>();
    }
  }

  return {{"n", static_cast<std::int64_t>(valid.size())},
          {"alpha", alpha},
          {"alpha_bonferroni", alpha_corr},
          {"frequency", number_counts_json(frequency(valid))},
          {"category_counts", std::move(cat_counts)},
          {"streaks", std::move(streak_summary)},
          {"number_bias", std::move(number_bias)},
          {"category_bias", std::move(category_bias)},
          {"significant_findings", std::move(significant)},
          {"holm", std::move(holm)},
          {"significant_findings_holm", std::move(significant_holm)},
          {"verdict", verdict}};
}

}  // namespace kvaro
