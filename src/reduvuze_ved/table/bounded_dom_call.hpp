#pragma once
// One trip to the table's page with a real time limit, and the time limits of
// the plan click path.
//
// The driver client gives every call a deadline: a call whose answer does not
// come in time fails with pw::TimeoutError, and a late answer is dropped by the
// client (the handles it carried are released there). bounded_dom_call turns
// that into PlanDomTimeout, refuses a limit that has already run out without
// calling, and also drops a result that came back after the limit from a call
// that did not honour its deadline. Page thread only, like every driver call.
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "reduvuze_ved/playwright/deadline.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::table {

// Time limits of one plan click (seconds).
// The page task of one plan click; when it runs out the plan's execution is closed.
inline constexpr double PLAN_CLICK_TIMEOUT_SECONDS = 10.0;
// All page trips of one plan click, counted from the start of its page work.
inline constexpr double PLAN_CLICK_DOM_DEADLINE_SECONDS = 6.0;
// The longest wait for one page trip (each trip of a click snapshot, the size
// of a covered target, and the round state and table balance reads).
inline constexpr double PLAN_DOM_CALL_TIMEOUT_SECONDS = 1.5;
// The wait for the release of each handle one plan click collected.
inline constexpr double PLAN_DOM_DISPOSE_TIMEOUT_SECONDS = 0.5;
// The oldest a snapshot may be when its click is committed.
inline constexpr double PLAN_SNAPSHOT_MAX_AGE_SECONDS = 0.6;
// The starting estimate of one plan click's duration.
inline constexpr double PLAN_CLICK_SECONDS_DEFAULT = 0.35;
// The latest predicted end of a plan, counted from the winning number it answers.
inline constexpr double PLAN_FINISH_DEADLINE_AFTER_RESULT_SECONDS = 17.0;
// The longest snapshot read whose Playtech footer still counts.
inline constexpr double PLAYTECH_PLAN_READ_BUDGET_SECONDS = 0.6;
// The footer re-read budget of one plan attempt.
inline constexpr double PLAYTECH_PLAN_READS_TOTAL_SECONDS = 2.0;
// The pause before a footer is read again.
inline constexpr double PLAYTECH_FINANCIAL_REREAD_INTERVAL = 0.1;

// A trip to the plan's page got no answer within its limit. Not a runtime
// error: a handler of std::runtime_error must not take it for a page failure.
class PlanDomTimeout : public std::exception {
 public:
  const char* what() const noexcept override { return "Ida ao DOM do plano sem resposta dentro do prazo."; }
};

inline pw::Deadline deadline_in_seconds(double seconds) {
  return pw::Deadline::in(std::chrono::duration_cast<pw::Clock::duration>(std::chrono::duration<double>(seconds)));
}

// Makes `call(deadline)`, one driver call, within `timeout` seconds and returns
// its result. Throws PlanDomTimeout when `timeout` is not above 0 (without
// calling), when the call times out, or when its answer came after the limit
// (the result is dropped). Every other failure passes unchanged.
template <class Call>
auto bounded_dom_call(Call&& call, double timeout) -> decltype(call(std::declval<pw::Deadline>())) {
  if (!(timeout > 0)) throw PlanDomTimeout();
  const auto started = steady_now();
  const pw::Deadline deadline = deadline_in_seconds(timeout);
  try {
    if constexpr (std::is_void_v<decltype(call(deadline))>) {
      call(deadline);
      if (std::chrono::duration<double>(steady_now() - started).count() > timeout) throw PlanDomTimeout();
    } else {
      auto result = call(deadline);
      if (std::chrono::duration<double>(steady_now() - started).count() > timeout) throw PlanDomTimeout();
      return result;
    }
  } catch (const pw::TimeoutError&) {
    throw PlanDomTimeout();
  }
}

// `timeout`, cut to the time left before `deadline` (a monotonic instant in
// seconds, or none for no overall deadline).
inline double bounded_trip_seconds(double timeout, std::optional<double> deadline) {
  if (!deadline) return timeout;
  return std::min(timeout, *deadline - monotonic_seconds());
}

}  // namespace kvaro::table
