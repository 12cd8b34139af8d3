#pragma once
// What the session owner needs of its one browser: start and stop it, hand it
// the window's live number source, detect the table, re-check a bound table's
// identity, read the bound table's round and balance, and switch the footer
// reader's strict Original zero-stake mode. The program's own is the page
// controller with its table probe and footer reader (make_controller_browser);
// tests give their own where the real page cannot produce a case.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/round_state.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/table/detection_parts.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_identity_revalidation.hpp"
#include "util/decimal.hpp"

namespace kvaro {
class LiveNumberSource;
class ReduvuzeVEDController;
struct ControllerPlatform;
}  // namespace kvaro

namespace kvaro::execution {
class BetExecutorPage;
}

namespace kvaro::session {

class SessionBrowser {
 public:
  virtual ~SessionBrowser() = default;
  virtual void attach_live_source(std::shared_ptr<LiveNumberSource> source, bool owns_source) = 0;
  // Launches the browser and waits for it; throws on failure
  // (pinned::BrowserBootstrapError keeps its own reason code).
  virtual void start() = 0;
  // True only when the browser has really stopped (10 s budget).
  virtual bool stop() = 0;
  // The browser went away by itself (killed, crashed) since it was started: nothing
  // on its page can be read or clicked any more. Any thread, without blocking.
  virtual bool lost() const { return false; }
  // The tab of the table last detected was closed since, the browser itself still
  // open: nothing of that table can be read or clicked any more. Any thread.
  virtual bool table_tab_closed() const { return false; }
  // Whether the tab of the table last detected is the tab in front (table::TabView);
  // none: it cannot be told, or no table was detected. May block on the page thread
  // (one page task); never throws.
  virtual std::optional<bool> table_tab_in_front() { return std::nullopt; }
  // When (monotonic seconds) the table's page last left a check of the table
  // unanswered for the check's whole 10 s (a page too busy to answer); none until
  // then. Any thread.
  virtual std::optional<double> table_page_unanswered_at() const { return std::nullopt; }
  // One full detection of the open pages; may throw.
  virtual table::TableDetectionResult detect() = 0;
  // May throw (a page-task time-out included).
  virtual table::TableIdentityRevalidation revalidate(const providers::SemanticCapabilityMap& map) = 0;
  // The table's round state, or none; may throw.
  virtual std::optional<RoundState> read_round_state(const providers::SemanticCapabilityMap& map) = 0;
  // The footer balance, or none; may throw.
  virtual std::optional<Decimal> read_table_balance(const providers::SemanticCapabilityMap& map) = 0;
  virtual void set_original_zero_financial_required(bool required) = 0;
  // The balance proofs of the footer reader. A browser without a footer reader
  // reads no balance and accepts no confirmation.
  virtual std::optional<Decimal> read_original_zero_balance(const providers::SemanticCapabilityMap&) {
    return std::nullopt;
  }
  // Takes the footer reader's marker of an Original-zero preflight of
  // `signal_id` refused by the footer alone on this map and controller
  // generation; true once per refusal.
  virtual bool take_original_zero_preflight_drift(const providers::SemanticCapabilityMap&, const std::string&) {
    return false;
  }
  // By value: the overriders keep the grant (moved in).
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual void set_absent_stake_grant(std::optional<table::AbsentStakeGrant>) {}
  virtual void clear_user_balance_proof() {}
  virtual bool confirm_user_balance(const providers::SemanticCapabilityMap&, const Decimal&) { return false; }
  virtual std::optional<table::BalanceRefusalView> balance_refusal_detail() { return std::nullopt; }
  // Names the table's tab to the live collector with `marker`
  // (LiveNumberSource::bind_table_page): the tab of the table last detected, or
  // before any detection the tab the browser drives; false when it has no such
  // tab. May throw (the detected table's tab closed included).
  virtual bool mark_table_page(const std::string& /*marker*/) { return false; }
  // The page controller behind it, when it is the real one (the bet executor
  // and the plan authorization bind to it).
  virtual std::shared_ptr<ReduvuzeVEDController> controller() { return nullptr; }
  // The bet executor's view of the table's page; none: this browser places no bets.
  virtual std::shared_ptr<execution::BetExecutorPage> bet_page() { return nullptr; }
  // The footer's balance proof still holds for `signal_id` right before the
  // arm is created; false when it cannot be shown. May throw.
  virtual bool validate_original_zero_admission(const providers::SemanticCapabilityMap&, const std::string&,
                                                std::int64_t) {
    return false;
  }
  // The instant of the result the next plan answers (none: no deadline).
  virtual void set_plan_result_monotonic(std::optional<double>) {}
  // Forgets the deadline and every footer proof of the plan that just ran:
  // the result instant, the absent-stake grant, the user's balance proof and
  // the stable proof, in that order.
  virtual void clear_plan_evidence() {}
};

using ControllerFactory = std::function<std::shared_ptr<SessionBrowser>(const ReduvuzeVEDConfig&)>;

// The page controller over `config` with its table probe and footer reader;
// without a platform, the program's own.
std::shared_ptr<SessionBrowser> make_controller_browser(const ReduvuzeVEDConfig& config);
std::shared_ptr<SessionBrowser> make_controller_browser(const ReduvuzeVEDConfig& config,
                                                        const ControllerPlatform& platform);

}  // namespace kvaro::session
