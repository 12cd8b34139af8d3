// A million seeded random spins through a HYBRID engine, every bet placed as the
// play loop places it, checking the engine's invariants after every spin.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "core/engine/strategy_manager.hpp"
#include "engine_support.hpp"

namespace kvaro {
namespace {

using namespace engine_test;

int open_bets(StrategyManager& m) {
  int open = 0;
  const StrategyObjects& st = strategies_of(m);
  for (const Strategy* s : {static_cast<const Strategy*>(&st.original), static_cast<const Strategy*>(&st.ardelo),
                            static_cast<const Strategy*>(&st.rerive), static_cast<const Strategy*>(&st.divu),
                            static_cast<const Strategy*>(&st.rirudi), static_cast<const Strategy*>(&st.reraza)})
    open += s->bet_active.load() ? 1 : 0;
  return open;
}

TEST(EngineSoak, MillionSeededSpinsKeepTheInvariants) {
  constexpr int SPINS = 1'000'000;
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> wheel(0, 36);
  TestClock clock;
  StrategyManager m(clock.fn());
  m.start_session();

  double start_bankroll = 1500.0;  // the bankroll when the session started
  double settled = 0.0;
  std::optional<std::string> latched;
  int spins_since_stop = 0;
  long bets = 0, sessions = 1;
  for (int spin = 0; spin < SPINS; ++spin) {
    const NumberResult result = m.process_number(wheel(rng));
    ASSERT_FALSE(result.settlement_failed) << result.to_json().dump();
    for (const auto& [key, profit] : StrategyManager::iter_settled(result)) settled += profit;
    const auto status = m.status_snapshot();
    ASSERT_NEAR(status->bankroll, start_bankroll + settled, 1e-6) << "spin " << spin;
    ASSERT_EQ(open_bets(m), 0) << "spin " << spin;  // every open bet settles on the next number

    const Recommendation rec = m.get_bet_recommendation();
    if (latched) {
      // A stop stays final: the same reason on every later number and request.
      ASSERT_EQ(status->stop_reason, latched) << "spin " << spin;
      ASSERT_EQ(rec, engine_stop(*latched)) << "spin " << spin;
      if (++spins_since_stop == 3) {
        m.start_session();
        start_bankroll = m.status_snapshot()->bankroll;
        if (start_bankroll < 100) {
          m.set_bankroll(1500.0);
          start_bankroll = 1500.0;
        }
        settled = 0.0;
        latched.reset();
        ++sessions;
      }
      continue;
    }
    if (rec.is_stop()) {
      latched = rec.reason;
      spins_since_stop = 0;
      continue;
    }
    if (!is_bet(rec)) continue;

    // Every BET is one the admission would take: it fits the balance and the
    // session's loss budget (10 % of the stop-loss reference, rounded up to the cent).
    const double stake = rec.bet_size;
    const auto now = m.status_snapshot();
    const double settled_loss = std::max(0.0, -now->session_profit);
    ASSERT_LE(stake, now->bankroll) << rec;
    ASSERT_LE(settled_loss + stake, std::ceil(now->initial_bankroll * 0.1 * 100 - 1e-9) / 100 + 1e-9) << rec;
    {
      AdmissionGuard guard = m.recommendation_admission(rec);
      ASSERT_TRUE(guard.admitted()) << rec;
    }
    ASSERT_TRUE(m.confirm_recommendation(rec)) << rec;
    ASSERT_EQ(open_bets(m), 1);
    ASSERT_EQ(m.get_bet_recommendation(), open_bet_skip());
    ++bets;
  }
  EXPECT_GT(bets, 10'000);
  EXPECT_GT(sessions, 10);
}

}  // namespace
}  // namespace kvaro
