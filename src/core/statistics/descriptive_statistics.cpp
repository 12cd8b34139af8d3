#include "core/statistics/descriptive_statistics.hpp"

#include <algorithm>
#include <string>

namespace kvaro {

namespace {

template <typename Key, typename Value>
Value& entry(std::vector<std::pair<Key, Value>>& tally, const Key& key) {
  auto it = std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return e.first == key; });
  if (it == tally.end()) {
    tally.emplace_back(key, Value{});
    return tally.back().second;
  }
  return it->second;
}

}  // namespace

NumberCounts frequency(std::span<const int> numbers) {
  NumberCounts counts{};
  for (int n : numbers) {
    if (is_valid_number(n)) ++counts[static_cast<std::size_t>(n)];
  }
  return counts;
}

NumberCounts current_gaps(std::span<const int> numbers) {
  const auto total = static_cast<std::int64_t>(numbers.size());
  NumberCounts gaps;
  gaps.fill(total);
  for (std::int64_t pos = 0; pos < total; ++pos) {
    const int n = numbers[static_cast<std::size_t>(pos)];
    if (is_valid_number(n)) gaps[static_cast<std::size_t>(n)] = total - 1 - pos;
  }
  return gaps;
}

CategoryCounts category_counts(std::span<const int> numbers, std::string_view category) {
  const CategoryFunction fn = category_function(category);
  CategoryCounts counts;
  for (int n : numbers) {
    if (is_valid_number(n)) ++entry(counts, fn(n));
  }
  return counts;
}

StreakSummary streaks(std::span<const int> numbers, std::string_view category) {
  const CategoryFunction fn = category_function(category);
  StreakSummary summary;
  std::optional<CategoryValue> current;
  std::int64_t length = 0;
  auto close_run = [&] {
    if (length > 0) ++entry(summary.runs, length);
  };
  for (int n : numbers) {
    if (!is_valid_number(n)) continue;
    CategoryValue v = fn(n);
    if (is_zero_class(v)) {
      close_run();
      current.reset();
      length = 0;
      continue;
    }
    if (current && *current == v) {
      ++length;
    } else {
      close_run();
      current = std::move(v);
      length = 1;
    }
    summary.max_run = std::max(summary.max_run, length);
  }
  close_run();
  return summary;
}

TransitionMatrix transitions(std::span<const int> numbers, std::string_view category) {
  const CategoryFunction fn = category_function(category);
  TransitionMatrix matrix;
  std::optional<CategoryValue> previous;
  for (int n : numbers) {
    if (!is_valid_number(n)) continue;
    CategoryValue v = fn(n);
    if (previous) ++entry(entry(matrix, *previous), v);
    previous = std::move(v);
  }
  return matrix;
}

nlohmann::ordered_json number_counts_json(const NumberCounts& counts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < counts.size(); ++i) out[std::to_string(i)] = counts[i];
  return out;
}

nlohmann::ordered_json category_counts_json(const CategoryCounts& counts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [value, count] : counts) out[category_text(value)] = count;
  return out;
}

nlohmann::ordered_json streaks_json(const StreakSummary& summary) {
  nlohmann::ordered_json runs = nlohmann::ordered_json::object();
  for (const auto& [length, count] : summary.runs) runs[std::to_string(length)] = count;
  return {{"runs", std::move(runs)}, {"max_run", summary.max_run}};
}

nlohmann::ordered_json transitions_json(const TransitionMatrix& matrix) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [from, row] : matrix) out[category_text(from)] = category_counts_json(row);
  return out;
}

}  // namespace kvaro
