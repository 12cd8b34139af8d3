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
//    largest chips would replace) and at most MAX_CHIP_CLICKS; so what they
//    add up to (R) stays below min(largest - 1, MAX_CHIP_CLICKS) times the
//    second chip, and, by the same argument one chip down, what the chips
//    below the second add up to within R (R2) stays below min(second - 1,
//    MAX_CHIP_CLICKS) times the third;
//  - one table of fewest-chip counts over R2's range (two bytes an entry),
//    with at most MAX_CHIP_CLICKS + 1 candidates for R and as many counts of
//    the second chip for each, answers every candidate. The most largest chips
//    means the smallest R, then the most second chips the smallest R2, and
//    walking the table taking the largest chip that keeps the count minimal
//    gives the greatest count vector for R2.
// A range of R2 beyond kChipSearchLimit grid units is refused: it needs a
// third-largest usable chip worth more than kChipSearchLimit / MAX_CHIP_CLICKS
// grid units (167.77 on a one-cent grid, 8,388.60 on the 0.50 grid) and an
// amount at least that many grid units, which no table of usual chips comes
// near.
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
    // R: what the chips other than the largest add up to; R2: what the chips
    // other than the two largest add up to within R.
    const std::int64_t range1 = std::min(total, std::min<std::int64_t>(units[0] - 1, MAX_CHIP_CLICKS) * units[1]);
    const std::int64_t range2 =
        width > 2 ? std::min(range1, std::min<std::int64_t>(units[1] - 1, MAX_CHIP_CLICKS) * units[2]) : 0;
    if (range2 > kChipSearchLimit) refuse();
    constexpr std::uint16_t kNone = 0xFFFF;
    // fewest[x]: the fewest chips below the two largest that make x (kNone:
    // none within MAX_CHIP_CLICKS). One sequential pass per chip; a count that
    // would pass the cap stays kNone, so the two bytes never wrap.
    std::vector<std::uint16_t> fewest(static_cast<std::size_t>(range2) + 1, kNone);
    fewest[0] = 0;
    for (std::size_t i = 2; i < width; ++i) {
      const auto step = static_cast<std::size_t>(units[i]);
      for (std::size_t x = step; x < fewest.size(); ++x) {
        const std::uint16_t before = fewest[x - step];
        if (before < MAX_CHIP_CLICKS && before + 1 < fewest[x]) fewest[x] = static_cast<std::uint16_t>(before + 1);
      }
    }
    // The fewest chips below the largest that make `rest`, and with them the
    // most second-largest chips; at most MAX_CHIP_CLICKS + 1 tries.
    const auto split = [&](std::int64_t rest, std::int64_t& second) {
      std::int64_t best = MAX_CHIP_CLICKS + 1;
      const std::int64_t lowest = rest > range2 ? (rest - range2 + units[1] - 1) / units[1] : 0;
      for (std::int64_t k = rest / units[1]; k >= lowest; --k) {
        const std::uint16_t others = fewest[static_cast<std::size_t>(rest - k * units[1])];
        if (others != kNone && k + others < best) {
          best = k + others;
          second = k;
        }
      }
      return best;
    };
    std::int64_t best_total = MAX_CHIP_CLICKS + 1;
    std::int64_t best_rest = -1;
    std::int64_t best_second = 0;
    for (std::int64_t rest = total % units[0]; rest <= range1; rest += units[0]) {
      std::int64_t second = 0;
      const std::int64_t below = split(rest, second);
      if (below > MAX_CHIP_CLICKS) continue;
      // Ascending remainders: on a tie the first one kept has the most largest chips.
      const std::int64_t chips = (total - rest) / units[0] + below;
      if (chips < best_total) {
        best_total = chips;
        best_rest = rest;
        best_second = second;
      }
    }
    if (best_rest < 0 || best_total > MAX_CHIP_CLICKS) refuse();
    counts[0] = (total - best_rest) / units[0];
    counts[1] = best_second;
    for (std::int64_t x = best_rest - best_second * units[1]; x > 0;) {
      const std::uint16_t need = fewest[static_cast<std::size_t>(x)];
      for (std::size_t i = 2; i < width; ++i) {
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
