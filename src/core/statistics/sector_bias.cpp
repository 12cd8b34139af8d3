#include "core/statistics/sector_bias.hpp"

#include <algorithm>
#include <string>

#include "core/statistics/descriptive_statistics.hpp"
#include "core/statistics/distribution_tails.hpp"
#include "core/statistics/multiple_testing.hpp"
#include "core/statistics/sample_note.hpp"

namespace kvaro {

nlohmann::ordered_json sector_bias(std::span<const int> numbers, std::int64_t arc, double alpha) {
  const NumberCounts cnt = frequency(numbers);
  std::int64_t n = 0;
  for (std::int64_t c : cnt) n += c;
  arc = std::max<std::int64_t>(1, std::min<std::int64_t>(arc, 37));
  const double p0 = static_cast<double>(arc) / 37.0;
  const bool reliable = n >= MIN_SAMPLE_SECTOR;

  std::array<std::int64_t, 37> window{};
  nlohmann::ordered_json window_counts = nlohmann::ordered_json::object();
  LabelledPValues pvalues;
  for (std::size_t i = 0; i < 37; ++i) {
    const int start = WHEEL_ORDER_EU[i];
    std::int64_t k = 0;
    for (std::int64_t j = 0; j < arc; ++j) {
      k += cnt[static_cast<std::size_t>(WHEEL_ORDER_EU[(i + static_cast<std::size_t>(j)) % 37])];
    }
    window[i] = k;
    window_counts[std::to_string(start)] = k;
    if (n > 0) pvalues.emplace_back("arc@" + std::to_string(start), binom_sf(k, n, p0));
  }

  nlohmann::ordered_json bh = n > 0 ? benjamini_hochberg(pvalues, alpha) : nlohmann::ordered_json::object();
  nlohmann::ordered_json significant = nlohmann::ordered_json::array();
  if (reliable) {
    for (const auto& [label, rec] : bh.items()) {
      if (rec["reject"].get<bool>()) significant.push_back(label);
    }
  }
  nlohmann::ordered_json hottest = nullptr;
  if (n > 0)
    hottest = WHEEL_ORDER_EU[static_cast<std::size_t>(std::max_element(window.begin(), window.end()) - window.begin())];

  const std::string note = sample_note(reliable, n, MIN_SAMPLE_SECTOR, "; setor não confiável");
  return {{"n", n},
          {"arc", arc},
          {"p0", p0},
          {"reliable", reliable},
          {"bh", std::move(bh)},
          {"window_counts", std::move(window_counts)},
          {"significant_sectors", std::move(significant)},
          {"hottest_sector_start", hottest},
          {"note", note}};
}

}  // namespace kvaro
