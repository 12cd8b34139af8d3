#include "core/statistics/categories.hpp"

#include <algorithm>
#include <stdexcept>

namespace kvaro {

namespace {

// Python's floor division and modulo by a positive divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

}  // namespace

CategoryValue color(int n) {
  if (n == 0) return std::string("zero");
  const bool red = std::find(RED_NUMBER_LIST.begin(), RED_NUMBER_LIST.end(), n) != RED_NUMBER_LIST.end();
  return std::string(red ? "red" : "black");
}

CategoryValue dozen(int n) {
  if (n == 0) return 0;
  return static_cast<int>(floor_div(static_cast<std::int64_t>(n) - 1, 12) + 1);
}

CategoryValue column(int n) {
  if (n == 0) return 0;
  return static_cast<int>(floor_mod(static_cast<std::int64_t>(n) - 1, 3) + 1);
}

CategoryValue parity(int n) {
  if (n == 0) return std::string("zero");
  return std::string(floor_mod(n, 2) == 0 ? "even" : "odd");
}

CategoryValue highlow(int n) {
  if (n == 0) return std::string("zero");
  return std::string(n <= 18 ? "low" : "high");
}

CategoryFunction category_function(std::string_view name) {
  for (const auto& entry : CATEGORY_FUNCS) {
    if (entry.name == name) return entry.function;
  }
  throw std::out_of_range(std::string(name));
}

std::vector<CategoryValue> nonzero_classes(std::string_view name) {
  const CategoryFunction fn = category_function(name);
  std::vector<CategoryValue> classes;
  for (int n = 1; n <= 36; ++n) {
    CategoryValue v = fn(n);
    if (std::find(classes.begin(), classes.end(), v) == classes.end()) classes.push_back(std::move(v));
  }
  std::stable_sort(classes.begin(), classes.end(),
                   [](const CategoryValue& a, const CategoryValue& b) { return category_text(a) < category_text(b); });
  return classes;
}

bool is_zero_class(const CategoryValue& v) {
  if (const int* i = std::get_if<int>(&v)) return *i == 0;
  return std::get<std::string>(v) == "zero";
}

std::string category_text(const CategoryValue& v) {
  if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
  return std::get<std::string>(v);
}

nlohmann::ordered_json category_json(const CategoryValue& v) {
  if (const int* i = std::get_if<int>(&v)) return *i;
  return std::get<std::string>(v);
}

}  // namespace kvaro
