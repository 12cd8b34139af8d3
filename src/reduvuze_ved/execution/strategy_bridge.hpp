#pragma once
// ChromiumStrategyBridge: a second road from one engine recommendation to the
// bet executor, beside the table session's. It reads the recommendation's
// strategy, target, stake per target and total, checks them against its own
// gate and the configuration's real-bet caps, and hands the bet to an executor
// built for that one call: with a capability map the recommendation is
// compiled and only simulated (a real run of a compiled plan needs the table
// session); without one the executor's own plan building runs, dry or real
// (and the executor refuses every real plan that is not compiled). Its
// observation side routes the settlement evidence of a real attempt to the
// real-bet journal, one observation at a time.
//
// No failure escapes execute_recommendation or record_real_observation: both
// answer with a result record. The bridge takes no lock and starts no thread;
// nothing in the program builds one.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/execution/bet_executor.hpp"

namespace kvaro::execution {

struct ChromiumStrategyBridgeResult {
  bool ok = false;
  // The compiled plan (compiled-plan road) or the executor's plan, on success.
  std::variant<std::monostate, std::shared_ptr<const plan::StrategyExecutionPlan>, ChromiumBetPlan> plan;
  std::string reason;
  std::string reason_code;
  std::string attempt_id;
  std::optional<journal::AttemptState> state;
};

class ChromiumStrategyBridge {
 public:
  struct Options {
    std::string base_chip = "5";
    double click_delay = 0.035;
    bool dry_run_default = true;
    std::optional<std::optional<std::string>> provider;  // not given: "playtech"
    std::string table_id = "single";
    std::shared_ptr<const providers::SemanticCapabilityMap> capability_map;
  };
  ChromiumStrategyBridge(std::shared_ptr<BetExecutorPage> controller, ReduvuzeVEDConfig config);
  ChromiumStrategyBridge(std::shared_ptr<BetExecutorPage> controller, ReduvuzeVEDConfig config, Options options);

  ChromiumStrategyBridgeResult execute_recommendation(const PlanValue& rec, std::optional<bool> dry_run = std::nullopt);
  static std::set<std::string> unsupported_real_strategies(const std::optional<std::vector<std::string>>& strategies);

  // The observation side.
  JournalResult record_real_observation(const std::string& attempt_id, const PlanValue& evidence);
  std::shared_ptr<RealBetJournal> _journal();

  // Helpers, in the order of execute_recommendation's steps.
  static PlanValue _target_for_recommendation(const PlanValue& rec);
  static double _amount_for_recommendation(const PlanValue& rec);
  static std::int64_t _target_count_for_recommendation(const std::string& strategy, const PlanValue& target);
  static std::optional<double> _total_for_recommendation(const PlanValue& rec);
  static void _validate_original_level(const PlanValue& rec, double amount);
  void _validate_bridge_gate(const std::string& strategy, double amount, std::int64_t target_count, bool dry_run,
                             std::optional<double> total = std::nullopt) const;

  std::shared_ptr<BetExecutorPage> controller;
  ReduvuzeVEDConfig config;
  std::string base_chip;
  double click_delay;
  bool dry_run_default;
  std::optional<std::string> provider;
  std::string table_id;
  std::shared_ptr<const providers::SemanticCapabilityMap> capability_map;
  std::shared_ptr<RealBetJournal> _journal_store;

  static constexpr std::int64_t MAX_REAL_TARGETS = 2;
  static constexpr std::int64_t ORIGINAL_REAL_TARGETS = 5;
};

// The attempt id when it is a lower-case random UUID (version 4, variant 8-b),
// else "".
std::string _canonical_bridge_attempt_id(const std::string& value);
// The state when it is one the bridge reports (any but confirmed), else none;
// the text form reads and answers the journal's stored text ("" for none).
std::optional<journal::AttemptState> _canonical_bridge_attempt_state(std::optional<journal::AttemptState> state);
std::string _canonical_bridge_attempt_state(const std::string& value);

}  // namespace kvaro::execution
