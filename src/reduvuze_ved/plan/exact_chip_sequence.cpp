// The fewest chips that compose one target's stake, ties to the larger chips.
//
// Searching layer by layer over every reachable subtotal (one count vector per
// subtotal per click count) answers in minutes and gigabytes for a large amount
// the chips cannot make, on the thread that submits the bet. This search gives
// the same answer within fixed bounds of memory and time:
//  - an amount above the largest usable chip times MAX_CHIP_CLICKS, or off the
//    grid of the chips' common divisor, cannot be composed: refused at once;
//  - in a composition with the fewest chips, the chips smaller than a given
//    chip number fewer than that chip's value in grid units (any that many
//    hold a subset summing to a multiple of it, which fewer of that chip would
//    replace) and at most MAX_CHIP_CLICKS. So what the chips from the i-th
//    largest down add up to stays within range[i] = min(range[i - 1],
//    min(units[i - 1] - 1, MAX_CHIP_CLICKS) * units[i]);
//  - one table of fewest-chip counts (two bytes an entry) covers what the
//    chips from some level down add up to, and the counts of the chips above
//    that level are tried largest first, each within the range its level
//    leaves: the level is the one with the least work whose table fits in
//    kChipSearchLimit entries. Trying the larger chips' counts in descending
//    order and keeping only a strictly smaller total keeps the most of the
//    larger chips on a tie, and walking the table taking the largest chip that
//    keeps the count minimal gives the greatest count vector below.
// The tries are cut off after kChipSearchSteps and the amount is refused: the
// search is exact whenever it finishes, and a finish within the cap is what
// any usual set of chips gives (the fewest-chip problem is hard in general,
// so no search can be both exact and bounded for every set of chips).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "reduvuze_ved/plan/strategy_plan.hpp"

namespace kvaro::plan {
namespace {

using Wide = __int128;

[[noreturn]] void refuse() { throw StrategyPlanError("missing_chip_capability"); }

// The value in cents when it is a finite amount above zero exact to the cent.
unsigned __int128 exact_cents(const Decimal& value) {
  if (!value.is_finite() || value <= Decimal()) refuse();
  Decimal cents;
  try {
    cents = value.quantize_exponent(-2);
  } catch (const DecimalError&) {
    refuse();  // too large for 28 digits in cents
  }
  if (!(cents == value)) refuse();
  return cents.coefficient();
}

unsigned __int128 gcd_wide(unsigned __int128 a, unsigned __int128 b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

struct Denomination {
  unsigned __int128 cents;
  const Decimal* value;
};

constexpr std::uint16_t kUnreachable = 0xFFFF;

class ChipSearch {
 public:
  ChipSearch(std::vector<Wide> units, Wide total) : units_(std::move(units)), total_(total) {
    const std::size_t width = units_.size();
    range_.assign(width + 1, 0);
    range_[0] = total_;
    for (std::size_t i = 1; i < width; ++i) {
      range_[i] = std::min(range_[i - 1], std::min<Wide>(units_[i - 1] - 1, MAX_CHIP_CLICKS) * units_[i]);
    }
  }

  // The level whose table fits and whose table plus tries are estimated cheapest.
  std::size_t cheapest_level() const {
    const std::size_t width = units_.size();
    std::size_t chosen = width;
    double chosen_cost = -1;
    double tries = 1;  // the most count vectors of the levels above j
    for (std::size_t j = 0; j <= width; ++j) {
      if (range_[j] < kChipSearchLimit) {
        const double cost = tries + static_cast<double>(range_[j] + 1) * static_cast<double>(width - j);
        if (chosen_cost < 0 || cost < chosen_cost) {
          chosen = j;
          chosen_cost = cost;
        }
      }
      if (j < width) {
        const Wide by_range = range_[j] / units_[j];
        const Wide by_below = range_[j + 1] / units_[j] + 1;
        tries *= static_cast<double>(std::min(by_range, by_below) + 1);
      }
    }
    return chosen;
  }

  // The count of each chip, largest first; refuses when no composition within
  // MAX_CHIP_CLICKS exists or the tries run out.
  std::vector<Wide> run(std::size_t table_level) {
    table_level_ = std::min(table_level, units_.size());
    if (range_[table_level_] >= kChipSearchLimit) refuse();
    fill_table();
    counts_.assign(units_.size(), 0);
    descend(0, total_, 0);
    if (out_of_steps_ || best_ > MAX_CHIP_CLICKS) refuse();
    std::vector<Wide> result = best_counts_;
    for (auto x = static_cast<std::size_t>(best_rest_); x > 0;) {
      const std::uint16_t need = fewest_[x];
      for (std::size_t i = table_level_; i < units_.size(); ++i) {
        const auto unit = static_cast<std::size_t>(units_[i]);
        if (unit <= x && fewest_[x - unit] + 1 == need) {
          ++result[i];
          x -= unit;
          break;
        }
      }
    }
    return result;
  }

 private:
  // fewest_[x]: the fewest chips from the table level down that make x (kUnreachable:
  // none within MAX_CHIP_CLICKS). One sequential pass per chip; a count that
  // would pass the cap stays kUnreachable, so the two bytes never wrap.
  void fill_table() {
    fewest_.assign(static_cast<std::size_t>(range_[table_level_]) + 1, kUnreachable);
    fewest_[0] = 0;
    for (std::size_t i = table_level_; i < units_.size(); ++i) {
      const auto step = static_cast<std::size_t>(units_[i]);
      for (std::size_t x = step; x < fewest_.size(); ++x) {
        const std::uint16_t before = fewest_[x - step];
        if (before < MAX_CHIP_CLICKS && before + 1 < fewest_[x]) fewest_[x] = static_cast<std::uint16_t>(before + 1);
      }
    }
  }

  // The fewest chips that could still make `rest` at `level` and below.
  Wide lower_bound(std::size_t level, Wide rest) const {
    if (level == units_.size()) return rest == 0 ? 0 : Wide{MAX_CHIP_CLICKS} + 1;
    return (rest + units_[level] - 1) / units_[level];
  }

  // `rest`: what the chips from `level` down must make; `used`: chips above.
  void descend(std::size_t level, Wide rest, Wide used) {
    if (level == table_level_) {
      if (rest > range_[level]) return;
      const std::uint16_t below = fewest_[static_cast<std::size_t>(rest)];
      if (below != kUnreachable && used + below < best_) {
        best_ = used + below;
        best_counts_ = counts_;
        best_rest_ = rest;
      }
      return;
    }
    const Wide unit = units_[level];
    const Wide lowest = rest > range_[level + 1] ? (rest - range_[level + 1] + unit - 1) / unit : 0;
    for (Wide k = rest / unit; k >= lowest; --k) {
      // Fewer of this chip leaves more for the smaller ones, so the bound only
      // grows from here: nothing further down this loop can do better.
      if (used + k + lower_bound(level + 1, rest - k * unit) >= best_) break;
      if (--steps_left_ < 0) {
        out_of_steps_ = true;
        return;
      }
      counts_[level] = k;
      descend(level + 1, rest - k * unit, used + k);
      if (out_of_steps_) return;
    }
    counts_[level] = 0;
  }

  std::vector<Wide> units_;
  Wide total_;
  std::vector<Wide> range_;
  std::size_t table_level_ = 0;
  std::vector<std::uint16_t> fewest_;
  std::vector<Wide> counts_;
  std::vector<Wide> best_counts_;
  Wide best_ = Wide{MAX_CHIP_CLICKS} + 1;
  Wide best_rest_ = 0;
  std::int64_t steps_left_ = kChipSearchSteps;
  bool out_of_steps_ = false;
};

std::vector<ChipCount> compose_chips(const Decimal& amount, const SemanticCapabilityMap& capability_map,
                                     std::optional<std::size_t> table_level) {
  const unsigned __int128 target = exact_cents(amount);
  std::vector<Denomination> denominations;
  for (const auto& [value, chip_target] : capability_map.chips()) {
    const unsigned __int128 cents = exact_cents(value);  // every chip is checked, also those not used
    if (cents <= target) denominations.push_back({cents, &value});
  }
  if (denominations.empty()) refuse();
  std::sort(denominations.begin(), denominations.end(),
            [](const Denomination& a, const Denomination& b) { return a.cents > b.cents; });
  // Both below 10^28, so neither the product nor the sums below overflow.
  if (target > denominations.front().cents * MAX_CHIP_CLICKS) refuse();
  unsigned __int128 grid = 0;
  for (const Denomination& d : denominations) grid = gcd_wide(grid, d.cents);
  if (target % grid != 0) refuse();

  std::vector<Wide> units;
  units.reserve(denominations.size());
  for (const Denomination& d : denominations) units.push_back(static_cast<Wide>(d.cents / grid));
  ChipSearch search(std::move(units), static_cast<Wide>(target / grid));
  const std::vector<Wide> counts = search.run(table_level ? *table_level : search.cheapest_level());

  std::vector<ChipCount> sequence;
  for (std::size_t i = 0; i < denominations.size(); ++i) {
    if (counts[i] > 0) {
      sequence.emplace_back(detail::chip_text(*denominations[i].value), static_cast<std::int64_t>(counts[i]));
    }
  }
  return sequence;
}

}  // namespace

std::vector<ChipCount> exact_chip_sequence(const Decimal& amount, const SemanticCapabilityMap& capability_map) {
  return compose_chips(amount, capability_map, std::nullopt);
}

namespace detail {
std::vector<ChipCount> exact_chip_sequence_with_table_level(const Decimal& amount,
                                                            const SemanticCapabilityMap& capability_map,
                                                            std::size_t table_level) {
  return compose_chips(amount, capability_map, table_level);
}
}  // namespace detail

}  // namespace kvaro::plan
