#pragma once
// Shared helpers of the engine tests: an engine on a hand-driven clock and the
// number runs that arm the strategies.
#include <atomic>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "core/engine/strategy_manager.hpp"

namespace kvaro {

// Test-only access to the engine's private state. Only for a test that owns
// the engine alone (no other thread uses it meanwhile).
struct StrategyManagerTestAccess {
  static StrategyObjects& strategies(StrategyManager& m) KVARO_NO_THREAD_SAFETY_ANALYSIS { return m.strategies_; }
  // Books a settled bet as a number's settlement does.
  static void record_bet_result(StrategyManager& m, std::string_view key, bool won, double profit) {
    m.with_lock([&](StrategyManager& e) KVARO_NO_THREAD_SAFETY_ANALYSIS { e.record_bet_result(key, won, profit, 0); });
  }
  // Books a placed bet without asking whether it is the current recommendation.
  static void book_bet(StrategyManager& m, std::string_view key, double bet_size) {
    m.with_lock([&](StrategyManager& e) KVARO_NO_THREAD_SAFETY_ANALYSIS { e.book_bet(key, bet_size); });
  }
};

}  // namespace kvaro

namespace kvaro::engine_test {

inline StrategyObjects& strategies_of(StrategyManager& m) { return StrategyManagerTestAccess::strategies(m); }

// Five reds that are also low and odd: Divu (target black), Rirudi (target high)
// and Reraza (target even) all become due; 1, 5, 7 and 9 also arm the Original.
inline constexpr std::initializer_list<int> FIVE_REDS{1, 3, 5, 7, 9};
inline constexpr int BLACK = 2;  // black, low, even: wins Divu's bet on black
inline constexpr int RED = 1;    // red, low, odd: loses it

struct TestClock {
  std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(1000.0);
  StrategyManager::Clock fn() const {
    return [n = now] { return n->load(); };
  }
  void advance(double seconds) { now->store(now->load() + seconds); }
};

inline NumberResult feed(StrategyManager& m, std::initializer_list<int> numbers) {
  NumberResult last;
  for (int n : numbers) last = m.process_number(n);
  return last;
}

// Places the engine's current BET; returns it (a non-BET is returned unplaced).
inline Recommendation place_current(StrategyManager& m) {
  Recommendation rec = m.get_bet_recommendation();
  if (is_bet(rec)) m.confirm_recommendation(rec);
  return rec;
}

}  // namespace kvaro::engine_test
