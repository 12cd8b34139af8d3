// The plan compiler against the part of it every compile must repeat (the
// map's hash, recomputed from its canonical text), and the fewest-chip search
// at its largest: the chips' table at its bound.
//
// Ratio of interest: BM_CompileTwoDozens / BM_RecomputeMapHash.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "reduvuze_ved/plan/strategy_plan.hpp"

namespace {

using namespace kvaro;
using namespace kvaro::plan;

const std::vector<std::string>& target_keys() {
  static const std::vector<std::string> keys = {
      "color.red",  "color.black",  "range.low",    "range.high",   "parity.even", "parity.odd",
      "dozen.1",    "dozen.2",      "dozen.3",      "column.1",     "column.2",    "column.3",
      "street.4-9", "street.10-15", "street.16-21", "street.22-27", "street.28-33"};
  return keys;
}

// A detected table: 17 targets and the given chips.
SemanticCapabilityMap table(const std::vector<std::string>& chips) {
  std::vector<providers::ChipEntry> chip_entries;
  double x = 1;
  for (const std::string& chip : chips) {
    chip_entries.emplace_back(
        Decimal::from_text(chip),
        providers::SemanticTarget("chipsPanel.chip" + chip, providers::TargetBox(x, 650, 32, 32), true, true));
    x += 40;
  }
  std::vector<providers::TargetEntry> targets;
  double y = 1;
  for (const std::string& key : target_keys()) {
    targets.emplace_back(
        key, providers::SemanticTarget("betPlace." + key, providers::TargetBox(100.5, y, 40, 30.25), true, true));
    y += 31;
  }
  return SemanticCapabilityMap::create("playtech", "table-1", "page:1", "frame:1", std::string(64, 'f'),
                                       providers::Viewport(1280, 720, 1), chip_entries, targets, 123456789);
}

const std::vector<std::string> kUsualChips = {"0.5", "1", "2.5", "5", "20", "50", "100", "500", "2000", "5000"};

void BM_RecomputeMapHash(benchmark::State& state) {
  const auto map = table(kUsualChips);
  for (auto _ : state) benchmark::DoNotOptimize(map.recompute_sha256());
}
BENCHMARK(BM_RecomputeMapHash);

void BM_CompileTwoDozens(benchmark::State& state) {
  const auto map = table(kUsualChips);
  const PlanValue rec = PlanValue::map({{"strategy", "ardelo"},
                                        {"dozens", PlanValue::list({1, 3})},
                                        {"bet_per_dozen", Decimal::from_text("12.00")},
                                        {"bet_size", Decimal::from_text("24.00")},
                                        {"signal_id", "bench:1"}});
  for (auto _ : state) benchmark::DoNotOptimize(compile_strategy_plan(rec, map));
}
BENCHMARK(BM_CompileTwoDozens);

void BM_CompileOriginalLevel2(benchmark::State& state) {
  const auto map = table(kUsualChips);
  const PlanValue rec = PlanValue::map({{"strategy", "original"}, {"level", 2}, {"per_line", 180}, {"bet_size", 900}});
  for (auto _ : state) benchmark::DoNotOptimize(compile_strategy_plan(rec, map));
}
BENCHMARK(BM_CompileOriginalLevel2);

void chip_search(benchmark::State& state, const std::vector<std::string>& chips, const char* amount) {
  const auto map = table(chips);
  const Decimal value = Decimal::from_text(amount);
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(exact_chip_sequence(value, map));
    } catch (const StrategyPlanError&) {
      // The refusal is a result here, as much as a composition.
    }
  }
}

// The usual chips: the largest table they need (4,000,000 grid units of 0.50).
void BM_ChipsUsualAtTheCap(benchmark::State& state) { chip_search(state, kUsualChips, "4997000.00"); }
BENCHMARK(BM_ChipsUsualAtTheCap)->Unit(benchmark::kMillisecond);

// The usual chips, an amount they cannot make: refused before any search.
void BM_ChipsUsualOffGrid(benchmark::State& state) { chip_search(state, kUsualChips, "4000000.30"); }
BENCHMARK(BM_ChipsUsualOffGrid);

// Eleven chips on a one-cent grid whose table below the two largest just fits
// the bound (the third chip 167.77: 1,000 x 16,777 = 16,777,000 <= 2^24 entries).
void BM_ChipsAtTheBound(benchmark::State& state) {
  chip_search(state, {"0.01", "0.05", "0.1", "0.25", "0.5", "1", "5", "20", "167.77", "500", "1000"}, "999999.99");
}
BENCHMARK(BM_ChipsAtTheBound)->Unit(benchmark::kMillisecond);

// Twenty-one chips at the same bound: the table's width grows with the chips.
void BM_ChipsAtTheBoundTwentyChips(benchmark::State& state) {
  chip_search(state, {"0.01", "0.02", "0.03", "0.05", "0.1", "0.2", "0.25", "0.5", "1",      "2",
                      "2.5",  "5",    "10",   "20",   "25",  "50",  "100",  "150", "167.77", "1000"},
              "999999.99");
}
BENCHMARK(BM_ChipsAtTheBoundTwentyChips)->Unit(benchmark::kMillisecond);

// A third chip of 200.00 on a one-cent grid: the table starts one chip further
// down, and the counts of the three largest chips are tried.
void BM_ChipsWide(benchmark::State& state) { chip_search(state, {"0.01", "200", "500", "1000"}, "700900.05"); }
BENCHMARK(BM_ChipsWide);

// Six nearly equal chips of about 100,000.00 beside three small ones: no table
// fits below them, the tries run to kChipSearchSteps and the amount is refused.
void BM_ChipsNearlyEqualToTheStepCap(benchmark::State& state) {
  chip_search(state, {"0.01", "0.03", "0.07", "99991", "99993", "99997", "99998", "99999", "100000"}, "89999999.51");
}
BENCHMARK(BM_ChipsNearlyEqualToTheStepCap)->Unit(benchmark::kMillisecond);

}  // namespace
