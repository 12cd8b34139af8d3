#pragma once
// ChromiumBetExecutor: one browser bet turned into clicks inside the table's
// page, as a dry run (nothing clicked, journaled or logged) or as a real bet.
//
// A real bet runs only when real betting is allowed for the run, the plan is
// compiled and authorized, the provider and every locator are cleared for real
// clicks, the bound table still matches its capability map and the amounts
// lie within both caps. Its single-use authorization then becomes an
// execution lease; the page's preflight checks footer and balance; the
// real-bet journal admits one attempt under the active arm; every click is
// journaled before and after the page performs it; the stake is read back
// from the footer. Once the attempt is admitted, every failure leaves it
// uncertain in the journal for manual reconciliation and reaches the caller as
// one ChromiumBetError in state "uncertain".
//
// Thread contract: an executor serves one submission on the thread that
// submits it (never the page thread: the page work runs there while this
// thread waits). It takes no lock of its own; the session's admission guard
// encloses the journal admission and nothing else. Each journal call is its
// own immediate transaction.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "reduvuze_ved/controller/metrics.hpp"
#include "reduvuze_ved/execution/attempt_writer.hpp"
#include "reduvuze_ved/execution/bet_plan.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/table/table_identity_revalidation.hpp"
#include "util/decimal.hpp"

namespace kvaro::execution {

// What the executor asks of the page controller of its table. Every call runs
// its page work on the controller's page thread while the caller waits.
class BetExecutorPage {
 public:
  virtual ~BetExecutorPage() = default;
  // The controller object the plan authorization binds tokens and leases to.
  virtual std::shared_ptr<const plan::PlanController> plan_controller() const = 0;
  // The plan's preflight: true, "insufficient_balance", "footer_not_ready", or false.
  using PreflightAnswer = std::variant<bool, std::string>;
  virtual PreflightAnswer validate_plan_execution(const plan::PlanExecutionLease& execution) = 0;
  // The authorized click of `locator` under `execution`: true only when the
  // native click was performed; false after setting the rejection code. May
  // throw on page or bridge failures.
  virtual bool click_locator(const std::string& locator, const plan::PlanExecutionLease* execution) = 0;
  // The code of the last refused plan click ("" when none).
  virtual std::string last_plan_click_rejection() const = 0;
  // A live probe of the page and frame bound to the map's identity.
  virtual table::TableIdentityRevalidation revalidate_table_identity(const providers::SemanticCapabilityMap& map) = 0;
  // Whether the page can prove a plan's stake from its footer at all.
  virtual bool can_confirm_financial_effect() const { return true; }
  // The footer proof of the plan's stake after its last click, or none.
  virtual std::optional<table::FooterProof> confirm_plan_financial_effect(
      const plan::PlanExecutionLease& execution) = 0;
  // Waits `seconds` unless the controller's run is stopped first: false on a stop.
  virtual bool pause_unless_stopped(double seconds) = 0;
  // Whether the caller is the controller's page thread, where none of the
  // calls above may be made (their page work would wait on itself).
  virtual bool on_page_thread() const { return false; }
};

// Entering the session's admission guard: the returned holder keeps the guard
// entered until it is destroyed. May throw (a stale session, a changed
// recommendation); the failure reaches the executor's caller unchanged.
using AdmissionGuard = std::function<std::shared_ptr<void>()>;
using ClickObserver = std::function<void(std::int64_t index, bool completed)>;
using AfterAdmissionHook = std::function<void(ChromiumBetPlan&)>;

// A number that may arrive as a text ("12.5").
using LooseNumber = std::variant<double, std::int64_t, std::string>;

struct BetExecutorOptions {
  std::string base_chip = "5";
  double click_delay = 0.035;
  bool allow_real = false;
  // The caps of one target's stake and of the plan's total.
  Decimal max_real_amount;
  Decimal max_real_total_amount;
  std::optional<std::string> real_bet_arm_storage_dir;
  std::optional<std::vector<std::string>> denominations;
  // Not given: "playtech". Given as none: none. A text: its canonical provider.
  std::optional<std::optional<std::string>> provider;
  std::string table_id = "single";
  std::string round_id;
  std::optional<std::string> session_id;
  std::shared_ptr<const providers::SemanticCapabilityMap> current_capability_map;
  std::optional<std::string> run_id;
  std::shared_ptr<RealBetJournal> journal;
  // Where the attempt's admission and clicks are written: the session's
  // attempt book; none writes straight onto the journal.
  std::shared_ptr<AttemptWriter> attempt_writer;
  AdmissionGuard admission_guard;
  ClickObserver click_observer;
  // Runs right after the admission, before any click; a failure refuses every click.
  AfterAdmissionHook after_admission;
  // Runs once, before the journal records the start of the plan's first click that
  // counts as a bet target's (the first that can move money); a failure refuses that
  // click and every later one.
  AfterAdmissionHook before_first_target_click;
};

class ChromiumBetExecutor {
 public:
  using Options = BetExecutorOptions;

  explicit ChromiumBetExecutor(std::shared_ptr<BetExecutorPage> controller, Options options = {});

  // Every entry point below refuses, before anything is admitted, journaled or
  // clicked, when called on the page thread ("page_thread_call").
  //
  // Verifies a compiled plan again, builds its click record and runs it; the
  // mode must be exactly a boolean. Returns the record as execute_plan left it.
  ChromiumBetPlan execute_strategy_plan(const std::shared_ptr<const plan::StrategyExecutionPlan>& plan,
                                        const PlanValue& dry_run = PlanValue(true),
                                        std::shared_ptr<const plan::PlanAuthorizationToken> authorization = nullptr,
                                        std::optional<plan::PlanSessionBinding> session_binding = std::nullopt);
  // The older road: a plan built from a recommendation's parts (dry runs only).
  ChromiumBetPlan build_plan(const PlanValue& strategy, const PlanValue& target = {},
                             const PlanValue& amount = PlanValue(5.0), const PlanValue& level = {},
                             bool dry_run = true) const;
  ChromiumBetPlan dry_run(const PlanValue& strategy, const PlanValue& target = {},
                          const PlanValue& amount = PlanValue(5.0), const PlanValue& level = {});
  // Runs `plan` (the caller's record, changed in place and returned).
  ChromiumBetPlan& execute_plan(ChromiumBetPlan& plan, std::optional<bool> dry_run = std::nullopt,
                                std::optional<bool> allow_real = std::nullopt,
                                const std::optional<LooseNumber>& max_real_amount = std::nullopt,
                                const std::optional<LooseNumber>& max_real_total_amount = std::nullopt);

  // ---- the real path's parts ----
  using GateResult = std::variant<plan::PlanExecutionLease, std::string>;
  GateResult _validate_real_execution(const ChromiumBetPlan& plan, bool allow_real, const Decimal& max_real_amount,
                                      const Decimal& max_real_total_amount = Decimal(), bool acquire_execution = false);
  AttemptContext _attempt_context(const ChromiumBetPlan& plan,
                                  const std::optional<std::vector<BetClick>>& expanded_clicks = std::nullopt) const;
  std::string _canonical_plan_sha256(const std::string& strategy, const std::string& target_contract,
                                     const std::string& amount_per_target, const std::string& total_amount,
                                     const std::vector<BetClick>& expanded_clicks) const;
  ChromiumBetPlan& _execute_journal_plan(ChromiumBetPlan& plan, const plan::PlanExecutionLease& execution,
                                         StageTimer* timer = nullptr);
  std::optional<table::FooterProof> _confirm_financial_effect(const ChromiumBetPlan& plan,
                                                              const plan::PlanExecutionLease& execution);
  void _journaled_click(AttemptWriter& writer, BetExecutorPage& page, const std::string& attempt_id,
                        const BetClick& entry, std::int64_t index, const plan::PlanExecutionLease& execution,
                        ChromiumBetPlan& plan, const std::function<void(std::int64_t, bool)>& observe,
                        std::string& click_rejection);
  static bool _fail_started_click(AttemptWriter& writer, const std::string& attempt_id, std::int64_t click_index,
                                  const std::string& reason_code);
  std::pair<std::shared_ptr<RealBetJournal>, std::string> _journal_and_active_arm();
  // The writer of this executor's attempt transitions: the one it was given
  // (a session's attempt book's), else the plain writer onto `journal`.
  std::shared_ptr<AttemptWriter> _attempt_writer(std::shared_ptr<RealBetJournal> journal) const;
  bool _consume_arm_pointer() const;
  static ChromiumBetError _journal_error(const JournalResult& result);
  // Throws ChromiumBetError "page_thread_call" when called on the page thread.
  void _refuse_on_page_thread() const;

  // ---- settings ----
  const std::optional<std::string>& provider() const { return provider_; }
  const std::string& table_id() const { return table_id_; }
  const std::vector<std::string>& denominations() const { return denominations_; }
  const std::string& base_chip() const { return base_chip_; }
  double click_delay() const { return click_delay_; }
  const AdmissionGuard& admission_guard() const { return admission_guard_; }
  // The journal the real path writes to: the one given, else the one it opened.
  const std::shared_ptr<RealBetJournal>& journal() const { return journal_; }

 private:
  std::shared_ptr<BetExecutorPage> controller_;
  std::string base_chip_;
  double click_delay_;  // seconds between two clicks
  bool allow_real_;
  Decimal max_real_amount_;
  Decimal max_real_total_amount_;
  std::optional<std::string> real_bet_arm_storage_dir_;
  std::optional<std::string> provider_;
  std::vector<std::string> denominations_;
  std::string table_id_;
  std::string round_id_;
  std::optional<std::string> session_id_;
  std::shared_ptr<const providers::SemanticCapabilityMap> current_capability_map_;
  std::optional<std::string> run_id_;
  std::shared_ptr<RealBetJournal> journal_;
  std::shared_ptr<AttemptWriter> attempt_writer_;
  AdmissionGuard admission_guard_;
  AfterAdmissionHook after_admission_hook_;
  AfterAdmissionHook before_first_target_click_hook_;
  ClickObserver click_observer_;
};

// The reason code of a failure caught after admission: "execution_interrupted"
// for an interruption, the code of exactly a PostAdmissionFailure, else
// `fallback`. Nothing else of a failure ever becomes a code.
RefusalCode _sanitized_failure_code(const std::exception_ptr& exc,
                                    RefusalCode fallback = RefusalCode::execution_exception);
// The steady clock in seconds: the instant of a plan's first target click.
double _target_click_instant();

// --- a seam for the crash tests: runs after each journal write and each
// native click of a real plan; nothing runs unless a test set it ---
namespace testing {
struct BetExecutorSeamGrant;  // defined only by the tests' support library
}
class BetExecutorSeamKey {
  BetExecutorSeamKey() = default;
  friend struct testing::BetExecutorSeamGrant;
};
// `hook(point)` with point "journal_write" or "native_click"; an empty
// function removes it.
void set_bet_executor_seam(BetExecutorSeamKey key, std::function<void(std::string_view point)> hook);

}  // namespace kvaro::execution
