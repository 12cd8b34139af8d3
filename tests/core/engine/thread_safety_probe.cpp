// Compiled by clang's thread-safety analysis in verify mode (syntax only): every
// line below calls an engine operation that expects the engine's mutex held,
// without holding it, and each must be reported. A change that hides these
// from the analysis (attributes that expand to nothing, a requirement dropped
// from a declaration) makes the check fail.
#include "core/engine/strategy_manager.hpp"

namespace kvaro {

void calls_without_the_engine_mutex(StrategyManager& m) {
  // expected-warning@+1 {{calling function 'current_recommendation' requires holding mutex 'm.mutex_' exclusively}}
  (void)m.current_recommendation();
  // expected-warning@+1 {{calling function 'any_bet_active' requires holding mutex 'm.mutex_' exclusively}}
  (void)m.any_bet_active();
  // expected-warning@+1 {{calling function 'attempt_admission' requires holding mutex 'm.mutex_' exclusively}}
  m.attempt_admission().attempt_exposure = true;
  // expected-warning@+1 {{calling function 'latch_stop' requires holding mutex 'm.mutex_' exclusively}}
  m.latch_stop("STOP_LOSS");
  // expected-warning@+1 {{calling function 'settle_number' requires holding mutex 'm.mutex_' exclusively}}
  (void)m.settle_number(7);
  // expected-warning@+1 {{calling function 'status_now' requires holding mutex 'm.mutex_' exclusively}}
  (void)m.status_now();
}

// Work done inside with_lock is not followed into the callback by the analysis,
// so the callback's body is judged on its own.
void calls_inside_with_lock(StrategyManager& m) {
  m.with_lock([](StrategyManager& e) {
    // expected-warning@+1 {{calling function 'current_recommendation' requires holding mutex 'e.mutex_' exclusively}}
    return e.current_recommendation();
  });
}

}  // namespace kvaro
