#pragma once
// Descriptive statistics of a number history (oldest spin first). Elements
// outside 0 to 36 are skipped. Pure functions; callable from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/statistics/categories.hpp"

namespace kvaro {

// Indexed by number 0 to 36.
using NumberCounts = std::array<std::int64_t, 37>;

// Class → count, in order of first appearance.
using CategoryCounts = std::vector<std::pair<CategoryValue, std::int64_t>>;

// From-class → (to-class → count), both levels in order of first appearance.
using TransitionMatrix = std::vector<std::pair<CategoryValue, CategoryCounts>>;

struct StreakSummary {
  // Run length → number of runs, lengths in order of first recording.
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  std::int64_t max_run = 0;
};

// Hits of every number.
NumberCounts frequency(std::span<const int> numbers);

// Spins since each number last came up; a number never seen has the whole
// length of the history (every element counts as a spin, valid or not).
NumberCounts current_gaps(std::span<const int> numbers);

// The category functions are looked up before the history is read: an
// unknown name throws std::out_of_range even for an empty history.
CategoryCounts category_counts(std::span<const int> numbers, std::string_view category);
StreakSummary streaks(std::span<const int> numbers, std::string_view category);
TransitionMatrix transitions(std::span<const int> numbers, std::string_view category);

// JSON forms as Python's json.dumps writes the dictionaries: keys become text
// ("5", "red", "1"), insertion order kept.
nlohmann::ordered_json number_counts_json(const NumberCounts& counts);
nlohmann::ordered_json category_counts_json(const CategoryCounts& counts);
nlohmann::ordered_json streaks_json(const StreakSummary& summary);
nlohmann::ordered_json transitions_json(const TransitionMatrix& matrix);

}  // namespace kvaro
