#pragma once
// ClickExecutor: the page controller's clicks on the casino table, and the
// preflight of an authorized plan against the live footer.
//
// - click_locator is the one public click. With a plan execution lease it is
//   the authorized plan click, the road of real money: the click is claimed
//   from the lease, one mutating page task re-checks the lease, the bound page
//   and frame and the journal's record of that very click, takes one bounded
//   snapshot of the table frame and checks round, time window, element and
//   footer on it, demands that it be fresh, and performs the native click while
//   the plan authority holds its lock. Without a lease an Evolution chip or bet
//   spot goes to the single-click execution ticket, a locator of any other
//   betting family is refused, and anything else takes the generic locator
//   clicks.
// - validate_plan_execution is the read-only preflight that runs after the
//   plan's authorization is consumed and before its journal admission; it binds
//   the footer it read to the lease as the baseline of every click.
// - The Evolution execution ticket: install, cancel, its two guarded clicks and
//   their checks (the ticket state itself is ExecutionTicketLease).
//
// Thread and lifetime contract. One ClickExecutor per page controller; create
// it with that controller, its table probe and its footer reader. Every public
// function is called from a thread other than the page thread and blocks while
// its page task runs (at most 10.0 s each). A page task that its caller
// stopped waiting for may still run later: everything it touches lives in a
// shared core that the task keeps alive, so the executor may be destroyed
// meanwhile. last_plan_click_rejection is written by the page thread and by
// the caller and sits behind a leaf mutex; the plan-click duration estimate and
// the result instant likewise. Locks, in order: a page task's completion lock,
// then the plan authority's mutex or the ticket's lock; the controller's
// lifecycle lock before the ticket's lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reduvuze_ved/execution/execution_ticket_lease.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"

namespace kvaro {
class ReduvuzeVEDController;
namespace pw {
class JsValue;
class Page;
class ElementHandle;
struct Point;
}  // namespace pw
}  // namespace kvaro
namespace kvaro::table {
class TableProbe;
class FooterReader;
}  // namespace kvaro::table

namespace kvaro::execution {

namespace detail {
struct ClickExecutorCore;
}

// The refusal codes of an authorized plan click, as last_plan_click_rejection
// holds them (the bound frame's own codes are table/plan_frame.hpp's).
inline constexpr std::string_view CLICK_REJECTED_CLAIM_NONE = "click_rejected_claim_none";
inline constexpr std::string_view CLICK_REJECTED_NOT_EXECUTED = "click_rejected_not_executed";
inline constexpr std::string_view CLICK_REJECTED_PLAN_NOT_CURRENT = "click_rejected_plan_not_current";
inline constexpr std::string_view CLICK_REJECTED_AUDIT_MISMATCH = "click_rejected_audit_mismatch";
inline constexpr std::string_view CLICK_REJECTED_FINANCIAL_CONTEXT = "click_rejected_financial_context";
inline constexpr std::string_view CLICK_REJECTED_SNAPSHOT_STALE = "click_rejected_snapshot_stale";
inline constexpr std::string_view CLICK_REJECTED_COMMIT_REFUSED = "click_rejected_commit_refused";
inline constexpr std::string_view CLICK_REJECTED_DOM_TIMEOUT = "click_rejected_dom_timeout";
inline constexpr std::string_view CLICK_REJECTED_SNAPSHOT_INVALID = "click_rejected_snapshot_invalid";
inline constexpr std::string_view CLICK_REJECTED_FRAME_REBOUND = "click_rejected_frame_rebound";
inline constexpr std::string_view CLICK_REJECTED_ROUND_CLOSED = "click_rejected_round_closed";
inline constexpr std::string_view CLICK_REJECTED_ROUND_CLOSING = "click_rejected_round_closing";
inline constexpr std::string_view CLICK_REJECTED_PLAN_WONT_FIT = "click_rejected_plan_wont_fit";
inline constexpr std::string_view CLICK_REJECTED_CHIP_NOT_VISIBLE = "click_rejected_chip_not_visible";
inline constexpr std::string_view CLICK_REJECTED_ELEMENT_NOT_FOUND = "click_rejected_element_not_found";

// The answer of the preflight. The two refusals the caller reports with a
// message of its own are "insufficient_balance" and "footer_not_ready";
// `refused` stands for every other refusal and every error.
enum class PreflightAnswer { passed, insufficient_balance, footer_not_ready, refused };
// "insufficient_balance", "footer_not_ready"; the empty text for the other two.
std::string_view preflight_refusal_code(PreflightAnswer answer);

// A betting-family locator that only a plan lease may click: "chipsPanel.",
// "betPlace.", "pragmatic.bet.", "skywind.", "semantic." (and the Evolution
// chips and bet spots, which the ticket guards).
bool is_betting_family_locator(std::string_view locator);
// True for a text that begins "evolution.chip." or "evolution.bet." (case and
// dot exact).
bool is_evolution_financial_locator(std::string_view locator);

// ---- the per-click checks on one snapshot (pure; any thread) ----

// The round check of the click at `index` of a plan on `provider`'s table,
// given the snapshot's dealer message (null: no message, which counts as closed): "" (go on),
// "click_rejected_round_closed", "click_rejected_round_closing" (last bets at
// the first click) or "click_rejected_plan_wont_fit" (`wont_fit` is asked at
// the first click only). Logs a warning when the first click meets last bets
// or the plan will not fit.
std::string plan_round_refusal(const std::string& provider, std::int64_t index, const pw::JsValue& raw,
                               const std::function<bool()>& wont_fit);
// Whether a plan of `clicks` clicks, each estimated at `per_click` seconds,
// started `now` (monotonic seconds) ends more than 17.0 s after the winning
// number detected at `result_at`; false without a finite result instant. Logs
// the warning when it does not fit.
bool plan_wont_fit(std::optional<double> result_at, std::size_t clicks, double per_click, double now);
// The estimate after one performed click of `seconds`: 0.7 x current + 0.3 x
// seconds, from 0.35 s while there is none.
double next_plan_click_seconds(std::optional<double> current, double seconds);
// Whether the chip `locator` is in the snapshot's evidence exactly once,
// enabled and without a hit (scrolled out of its carousel).
bool plan_chip_out_of_view(const pw::JsValue& evidence, const std::string& locator);

// The centre of `element` in its own coordinates (half its client width and
// height), read within 1.5 s cut to the time left before `deadline`; throws
// table::PlanDomTimeout at once when none is left. Page thread only.
pw::Point plan_click_center_of(pw::ElementHandle& element, std::optional<double> deadline);

class ClickExecutor {
 public:
  ClickExecutor(std::shared_ptr<ReduvuzeVEDController> controller, const table::TableProbe& probe,
                std::shared_ptr<table::FooterReader> reader);
  ~ClickExecutor();
  ClickExecutor(const ClickExecutor&) = delete;
  ClickExecutor& operator=(const ClickExecutor&) = delete;

  // ---- the public click ----
  // With `execution`: the authorized plan click; true means the element was
  // clicked and the lease moved on; false means no click was made, with the
  // reason in last_plan_click_rejection (the lease is then revoked). Errors it
  // lets through, each after the claimed click was finished and its TIMING
  // line logged: PageTaskTimeout (the lease was closed before it reached the
  // caller; the click may still have been made), LifecycleStoppedError, and
  // an error of the native click or of the page work. Without a lease: the
  // ticket click for an Evolution chip or bet spot, false with a warning and
  // no page task for another betting-family locator, else the generic clicks;
  // a page task that times out ends that road with false (outcome unknown),
  // never a second try.
  bool click_locator(const std::string& locator, const std::optional<plan::PlanExecutionLease>& execution = {});

  // The reason code of the last refused authorized click: "" from the start of
  // each authorized click until its first refusal. Any thread.
  std::string last_plan_click_rejection() const;

  // ---- the preflight ----
  // One read-only page task of 10.0 s. Never throws: an error or a time-out
  // answers `refused`.
  PreflightAnswer validate_plan_execution(const plan::PlanExecutionLease& execution);

  // ---- the bet submission's result instant and the click estimate ----
  // The monotonic instant (seconds, util/steady_clock.hpp) at which the
  // winning number the running plan answers was detected; none when unknown.
  void set_plan_result_monotonic(std::optional<double> at);
  std::optional<double> plan_result_monotonic() const;
  // The running estimate of one plan click (none until the first click made).
  std::optional<double> plan_click_seconds() const;

  // ---- the Evolution execution ticket ----
  // Installs a ticket for one chip of 5 and one click on red, bound to the
  // footer, live results and journal arm given. Returns the ticket id; throws
  // std::runtime_error "evolution_financial_snapshot_invalid",
  // "evolution_execution_ticket_invalid" or "chromium_lifecycle_stopped".
  struct TicketInstall {
    std::string provider, table_id, arm_id, page_token, frame_token, balance_signal_id, stake_signal_id, balance_text,
        stake_text;
    std::int64_t result_count = 0;
    std::optional<int> last_number;
  };
  std::string install_evolution_execution_ticket(const TicketInstall& install);
  // Removes the installed ticket when its id is `ticket_id`; never fails.
  void cancel_evolution_execution_ticket(const std::string& ticket_id);
  // The ticket state (tests and diagnostics).
  const ExecutionTicketLease& ticket_state() const;

  // The page-thread checks of a ticket click (page thread only, inside the
  // ticket click's page task; public for their tests).
  bool evolution_execution_ticket_claim_is_current(const TicketRef& ticket, std::int64_t index) const;
  bool evolution_execution_ticket_context_is_current(const TicketRef& ticket, std::int64_t index,
                                                     const std::shared_ptr<pw::Page>& page);
  bool evolution_execution_ticket_arm_is_current(const EvolutionExecutionTicket& ticket, std::int64_t index) const;

  // Tests only: `hook` runs on the page thread right before each plan click's
  // commit (the seam where a lease can close between the last check and the
  // click).
  void TEST_set_before_commit(std::function<void()> hook);
  // Tests only: the footer kind every plan click's snapshot reads from now on
  // (none: no footer), in place of the plan's own, until cleared.
  void TEST_plant_footer_kind(std::optional<std::string> kind);
  void TEST_clear_footer_kind();

 private:
  bool click_authorized_plan_locator(const std::string& locator, const plan::PlanExecutionLease& execution);
  bool click_evolution_execution_ticket(const std::string& locator);

  std::shared_ptr<detail::ClickExecutorCore> core_;
};

}  // namespace kvaro::execution
