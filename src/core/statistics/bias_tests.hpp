#pragma once
// Tests of a number history against a fair single-zero wheel. A result below
// its sample minimum is marked unreliable and is never significant.
// Pure functions; callable from any thread.
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvaro {

inline constexpr std::int64_t MIN_SAMPLE_NUMBER_BIAS = 370;
inline constexpr std::int64_t MIN_SAMPLE_CATEGORY = 50;

// The 37 numbers against equal frequencies: {"n", "chi2", "dof", "p_value",
// "alpha", "significant", "reliable", "hottest", "coldest", "note"};
// "hottest"/"coldest" are null when no valid number was seen.
nlohmann::ordered_json test_number_bias(std::span<const int> numbers, double alpha = 0.05);

// One category against equal shares among all its non-zero classes (zeros are
// left out; a class that never came up is a cell with count 0). Full form:
// {"n", "category", "classes", "counts", "chi2", "dof", "p_value", "alpha",
// "significant", "reliable", "note"}. With no non-zero spin, the short form
// {"n", "classes", "p_value", "significant", "reliable", "note"}.
// std::out_of_range for an unknown category, before the history is read.
nlohmann::ordered_json test_category_bias(std::span<const int> numbers, std::string_view category, double alpha = 0.05);

}  // namespace kvaro
