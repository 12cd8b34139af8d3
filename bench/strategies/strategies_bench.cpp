// 1,000,000 random spins through the six strategies in the engine's order:
// expire, settle the open bet, record, signal; then, as the engine does, when no
// bet is open the first due strategy in priority order places its bet with the
// stake its details give.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "core/strategies/ardelo_strategy.hpp"
#include "core/strategies/divu_strategy.hpp"
#include "core/strategies/original_strategy.hpp"
#include "core/strategies/reraza_strategy.hpp"
#include "core/strategies/rerive_strategy.hpp"
#include "core/strategies/rirudi_strategy.hpp"

namespace {

constexpr std::size_t SPINS = 1'000'000;

const std::vector<int>& spins() {
  static const std::vector<int> numbers = [] {
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> pocket(0, 36);
    std::vector<int> v(SPINS);
    for (int& n : v) n = pocket(rng);
    return v;
  }();
  return numbers;
}

void BM_SixStrategiesSettleThenSignal(benchmark::State& state) {
  using namespace kvaro;
  const std::vector<int>& numbers = spins();
  const double bankroll = 1500.0;
  long last_bets = 0;
  for (auto _ : state) {
    DivuStrategy divu;
    RirudiStrategy rirudi;
    RerazaStrategy reraza;
    ArdeloStrategy ardelo;
    ReriveStrategy rerive;
    OriginalStrategy original;
    const std::array<StreakSignalExpiry*, 5> streak{&divu, &rirudi, &reraza, &ardelo, &rerive};
    const std::array<Strategy*, 6> all{&divu, &rirudi, &reraza, &ardelo, &rerive, &original};
    double profit = 0.0;
    long bets = 0;
    for (int n : numbers) {
      for (Strategy* s : all) s->expire_signal();
      for (StreakSignalExpiry* s : streak)
        if (s->bet_active) profit += s->settle(n).profit;
      for (StreakSignalExpiry* s : streak) s->record_number(n);
      if (original.bet_active) {
        const OriginalSettlement r = original.process_number(n);
        profit += r.profit;
        if (r.circuit_breaker) {  // as in a continuous mission
          original.circuit_breaker_active = false;
          original.last_level_arrivals = 0;
        }
      }
      bool open = false;
      for (Strategy* s : all) {
        s->detect_signal(n);
        open = open || s->bet_active;
      }
      if (open) continue;
      for (Strategy* s : all) {
        if (!s->bet_due()) continue;
        const double stake =
            s == &original ? original.get_total_bet()
                           : static_cast<StreakSignalExpiry*>(s)->bet_details(bankroll)["total_bet"].get<double>();
        s->confirm_placed(stake);
        ++bets;
        break;
      }
    }
    benchmark::DoNotOptimize(profit);
    benchmark::DoNotOptimize(bets);
    last_bets = bets;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * SPINS));
  // Seconds per spin (shown with an SI prefix: "250n" is 250 ns).
  state.counters["time_per_spin"] = benchmark::Counter(
      static_cast<double>(SPINS), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bets_per_spin"] = static_cast<double>(last_bets) / SPINS;
}
BENCHMARK(BM_SixStrategiesSettleThenSignal)->Unit(benchmark::kMillisecond);

}  // namespace
