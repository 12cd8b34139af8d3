// The fewest chips that compose one target's stake, ties to the larger chips.
//
// Searching layer by layer over every reachable subtotal (one count vector per
// subtotal per click count) answers in minutes and gigabytes for a large amount
// the chips cannot make, on the thread that submits the bet. This search gives
// the same answer within a fixed bound:
//  - an amount above the largest usable chip times MAX_CHIP_CLICKS, or off the
//    grid of the chips' common divisor, cannot be composed: refused at once;
//  - in a composition with the fewest chips, the chips other than the largest
//    number fewer than the largest chip's value in grid units (any that many
//    hold a subset summing to a multiple of the largest chip, which fewer
//    largest chips would replace) and at most MAX_CHIP_CLICKS, so what they add
//    up to stays below min(largest - 1, MAX_CHIP_CLICKS) times the second chip;
//  - one table of fewest-chip counts over that range (two bytes an entry)
//    answers every candidate remainder; the composition with the most largest
//    chips has the smallest remainder, and walking the table taking the largest
//    chip that keeps the count minimal gives the greatest count vector.
// A range beyond kChipSearchLimit grid units is refused: it needs a second chip
// worth more than kChipSearchLimit / MAX_CHIP_CLICKS grid units and an amount
// at least that large, which no table of usual chips comes near.
#include <cstdint>
#include <numeric>
#include <vector>

#include "reduvuze_ved/plan/strategy_plan.hpp"

namespace kvaro::plan {
namespace {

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

struct Denomination {
  std::int64_t cents;
  const Decimal* value;
};

}  // namespace

std::vector<ChipCount> exact_chip_sequence(const Decimal& amount, const SemanticCapabilityMap& capability_map) {
  const unsigned __int128 target = exact_cents(amount);
  std::vector<Denomination> denominations;
  for (const auto& [value, chip_target] : capability_map.chips()) {
    const unsigned __int128 cents = exact_cents(value);  // every chip is checked, also those not used
    if (cents <= target) denominations.push_back({static_cast<std::int64_t>(cents), &value});
  }
  if (denominations.empty()) refuse();
  std::sort(denominations.begin(), denominations.end(),
            [](const Denomination& a, const Denomination& b) { return a.cents > b.cents; });
  const std::int64_t largest = denominations.front().cents;
  if (target > static_cast<unsigned __int128>(largest) * MAX_CHIP_CLICKS) refuse();
  std::int64_t grid = 0;
  for (const Denomination& d : denominations) grid = std::gcd(grid, d.cents);
  const auto total_cents = static_cast<std::int64_t>(target);
  if (total_cents % grid != 0) refuse();

  const std::size_t width = denominations.size();
  std::vector<std::int64_t> units(width);
  for (std::size_t i = 0; i < width; ++i) units[i] = denominations[i].cents / grid;
  const std::int64_t total = total_cents / grid;
  std::vector<std::int64_t> counts(width, 0);

  if (width == 1) {
    counts[0] = total / units[0];  // on the grid of one chip, and within the cap checked above
  } else {
    const std::int64_t others_cap = std::min<std::int64_t>(units[0] - 1, MAX_CHIP_CLICKS);
    const std::int64_t range = std::min(total, others_cap * units[1]);
    if (range > kChipSearchLimit) refuse();
    constexpr std::uint16_t kNone = 0xFFFF;
    // fewest[x]: the fewest chips other than the largest that make x (kNone:
    // none within MAX_CHIP_CLICKS).
    std::vector<std::uint16_t> fewest(static_cast<std::size_t>(range) + 1, kNone);
    fewest[0] = 0;
    for (std::int64_t x = 1; x <= range; ++x) {
      unsigned best = kNone;
      for (std::size_t i = 1; i < width; ++i) {
        if (units[i] > x) continue;
        const unsigned before = fewest[static_cast<std::size_t>(x - units[i])];
        if (before != kNone && before + 1 < best) best = before + 1;
      }
      fewest[static_cast<std::size_t>(x)] = best > MAX_CHIP_CLICKS ? kNone : static_cast<std::uint16_t>(best);
    }
    std::int64_t best_total = MAX_CHIP_CLICKS + 1;
    std::int64_t best_rest = -1;
    for (std::int64_t rest = total % units[0]; rest <= range; rest += units[0]) {
      const std::uint16_t others = fewest[static_cast<std::size_t>(rest)];
      if (others == kNone) continue;
      const std::int64_t chips = (total - rest) / units[0] + others;
      if (chips < best_total) {
        best_total = chips;
        best_rest = rest;
      }
    }
    if (best_rest < 0) refuse();
    counts[0] = (total - best_rest) / units[0];
    for (std::int64_t x = best_rest; x > 0;) {
      const std::uint16_t need = fewest[static_cast<std::size_t>(x)];
      for (std::size_t i = 1; i < width; ++i) {
        if (units[i] <= x && fewest[static_cast<std::size_t>(x - units[i])] + 1 == need) {
          ++counts[i];
          x -= units[i];
          break;
        }
      }
    }
  }

  std::vector<ChipCount> sequence;
  for (std::size_t i = 0; i < width; ++i) {
    if (counts[i] > 0) sequence.emplace_back(detail::chip_text(*denominations[i].value), counts[i]);
  }
  return sequence;
}

}  // namespace kvaro::plan
