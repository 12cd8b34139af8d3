#include "core/statistics/bias_tests.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/statistics/categories.hpp"
#include "core/statistics/descriptive_statistics.hpp"
#include "core/statistics/goodness_of_fit.hpp"
#include "core/statistics/sample_note.hpp"

namespace kvaro {

nlohmann::ordered_json test_number_bias(std::span<const int> numbers, double alpha) {
  const NumberCounts counts = frequency(numbers);
  std::int64_t n = 0;
  for (std::int64_t c : counts) n += c;

  double chi2 = 0.0;
  std::int64_t dof = 36;
  double p_value = 1.0;
  nlohmann::ordered_json hottest = nullptr;
  nlohmann::ordered_json coldest = nullptr;
  if (n > 0) {
    const std::vector<double> observed(counts.begin(), counts.end());
    const std::vector<double> expected(37, static_cast<double>(n) / 37.0);
    const auto test = chi_square_test(observed, expected);
    chi2 = test["chi2"].get<double>();
    dof = test["dof"].get<std::int64_t>();
    p_value = test["p_value"].get<double>();
    // max_element / min_element keep the first extreme: the lowest number wins ties.
    hottest = std::max_element(counts.begin(), counts.end()) - counts.begin();
    coldest = std::min_element(counts.begin(), counts.end()) - counts.begin();
  }
  const bool reliable = n >= MIN_SAMPLE_NUMBER_BIAS;
  const std::string note = sample_note(reliable, n, MIN_SAMPLE_NUMBER_BIAS, "; resultado não confiável");
  return {{"n", n},
          {"chi2", chi2},
          {"dof", dof},
          {"p_value", p_value},
          {"alpha", alpha},
          {"significant", reliable && p_value < alpha},
          {"reliable", reliable},
          {"hottest", hottest},
          {"coldest", coldest},
          {"note", note}};
}

nlohmann::ordered_json test_category_bias(std::span<const int> numbers, std::string_view category, double alpha) {
  const CategoryFunction fn = category_function(category);
  // Every non-zero class is a cell, also one that never came up: leaving an
  // absent class out would report 100 reds and no black as no bias at all.
  const std::vector<CategoryValue> classes = nonzero_classes(category);
  std::vector<double> observed(classes.size(), 0.0);
  std::int64_t total = 0;
  for (int n : numbers) {
    if (!is_valid_number(n)) continue;
    const CategoryValue v = fn(n);
    if (is_zero_class(v)) continue;
    const auto cell = std::find(classes.begin(), classes.end(), v) - classes.begin();
    observed[static_cast<std::size_t>(cell)] += 1.0;
    ++total;
  }

  if (total == 0) {
    return {{"n", total},        {"classes", nlohmann::ordered_json::array()}, {"p_value", 1.0}, {"significant", false},
            {"reliable", false}, {"note", "categoria sem classes suficientes"}};
  }

  const auto k = static_cast<double>(classes.size());
  const std::vector<double> expected(classes.size(), static_cast<double>(total) / k);
  const auto test = chi_square_test(observed, expected);
  const double p_value = test["p_value"].get<double>();
  const bool reliable = total >= MIN_SAMPLE_CATEGORY;

  nlohmann::ordered_json class_list = nlohmann::ordered_json::array();
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < classes.size(); ++i) {
    class_list.push_back(category_json(classes[i]));
    counts[category_text(classes[i])] = static_cast<std::int64_t>(observed[i]);
  }
  const std::string note = sample_note(reliable, total, MIN_SAMPLE_CATEGORY, "");
  return {{"n", total},
          {"category", std::string(category)},
          {"classes", std::move(class_list)},
          {"counts", std::move(counts)},
          {"chi2", test["chi2"]},
          {"dof", test["dof"]},
          {"p_value", p_value},
          {"alpha", alpha},
          {"significant", reliable && p_value < alpha},
          {"reliable", reliable},
          {"note", note}};
}

}  // namespace kvaro
