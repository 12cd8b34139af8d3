// One spin of the play loop's engine work in HYBRID mode: settle the number,
// then ask for the recommendation. Reported time per iteration is per spin.
#include <benchmark/benchmark.h>

#include <random>

#include "core/engine/strategy_manager.hpp"

namespace {

// A HYBRID engine in a session and a seeded wheel.
struct Table {
  kvaro::StrategyManager engine;
  std::mt19937 rng{20240611};
  std::uniform_int_distribution<int> wheel{0, 36};
  Table() { engine.start_session(); }
  int spin() { return wheel(rng); }
};

void BM_ProcessNumberThenRecommendation(benchmark::State& state) {
  Table t;
  for (auto _ : state) {
    const kvaro::NumberResult result = t.engine.process_number(t.spin());
    const kvaro::Recommendation rec = t.engine.get_bet_recommendation();
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(rec);
  }
}
BENCHMARK(BM_ProcessNumberThenRecommendation)->Iterations(1'000'000);

// The same with every BET placed, so that bets settle and sessions stop and restart.
void BM_SpinWithBetsPlaced(benchmark::State& state) {
  Table t;
  kvaro::StrategyManager& m = t.engine;
  for (auto _ : state) {
    const kvaro::NumberResult result = m.process_number(t.spin());
    if (result.should_stop) {
      m.set_bankroll(1500.0);
      m.start_session();
    }
    const kvaro::Recommendation rec = m.get_bet_recommendation();
    if (rec.is_bet()) m.confirm_bet(rec.strategy, rec.bet_size);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SpinWithBetsPlaced)->Iterations(1'000'000);

}  // namespace
