// Built with ThreadSanitizer: the window's status reads and the browser
// session's callback registrations run on other threads while the mission
// thread settles numbers and places bets.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "core/engine/strategy_manager.hpp"
#include "engine_support.hpp"

namespace kvaro {
namespace {

using namespace engine_test;

TEST(EngineThreads, StatusReadsAndRegistrationsDuringSettlement) {
  TestClock clock;
  StrategyManager m(clock.fn());
  m.start_session();
  std::atomic<bool> done{false};
  std::atomic<long> settled_callbacks{0};

  std::thread mission([&] {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> wheel(0, 36);
    for (int spin = 0; spin < 5000; ++spin) {
      const NumberResult r = m.process_number(wheel(rng));
      if (r.should_stop) m.start_session();
      const Recommendation rec = m.get_bet_recommendation();
      if (!is_bet(rec)) continue;
      bool admitted = false;
      {
        AdmissionGuard guard = m.recommendation_admission(rec);
        admitted = guard.admitted();
      }
      if (admitted && m.confirm_recommendation(rec))
        m.settlements().register_callback(std::string(to_text(rec.strategy)), [&](int) { ++settled_callbacks; });
    }
    done = true;
  });
  std::thread window([&] {
    long reads = 0;
    while (!done) {
      const auto status = m.get_status();
      ASSERT_EQ(status.size(), 90u);
      reads += m.has_original_zero() ? 0 : 1;
      (void)m.status_snapshot()->per_bet_pnl.to_vector();
    }
    EXPECT_GT(reads, 0);
  });
  mission.join();
  window.join();
  EXPECT_GT(settled_callbacks.load(), 0);
}

}  // namespace
}  // namespace kvaro
