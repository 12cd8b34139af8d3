#pragma once
// A compiled plan on the usual test table, its session binding and a real
// page controller object (never started), for the authorization's tests and
// for the page-side tests that need a live execution lease.
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "plan_test_support.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"

namespace kvaro::plan::testing {

inline std::shared_ptr<ReduvuzeVEDController> idle_controller() {
  ControllerPlatform p;
  p.driver.cli_js = "/nonexistent/playwright-core/cli.js";
  return std::make_shared<ReduvuzeVEDController>(ReduvuzeVEDConfig{}, p);
}

inline PlanValue dozens_bet(int per_dozen = 7) {
  using V = PlanValue;
  return V::map({{"strategy", "ardelo"},
                 {"dozens", V::list({1, 3})},
                 {"bet_per_dozen", per_dozen},
                 {"bet_size", 2 * per_dozen},
                 {"signal_id", "sig-1"}});
}

// One request: the map (shared, as consumption keeps it), the plan compiled on
// it and the binding of session "S1".
struct Request {
  std::shared_ptr<const SemanticCapabilityMap> map;
  StrategyExecutionPlan plan;
  PlanSessionBinding binding;
};

inline Request request_for(const PlanValue& recommendation, const std::vector<std::string>& chips = usual_chips(),
                           std::int64_t observed = 1) {
  auto map = std::make_shared<const SemanticCapabilityMap>(table_map(chips, all_target_keys(), observed));
  StrategyExecutionPlan plan = compile_strategy_plan(recommendation, *map);
  PlanSessionBinding binding = PlanSessionBinding::from_capability_map("S1", *map);
  return Request{map, std::move(plan), std::move(binding)};
}

inline PlanAuthorizationToken issued(const std::shared_ptr<const PlanController>& controller, const Request& r,
                                     const std::optional<AttemptLineage>& lineage = std::nullopt) {
  return std::get<PlanAuthorizationToken>(issue_plan_authorization(controller, r.binding, r.plan, lineage));
}

// A lease straight from issue and consumption on the request's own map.
inline PlanExecutionLease leased(const std::shared_ptr<const PlanController>& controller, const Request& r) {
  return std::get<PlanExecutionLease>(
      consume_plan_authorization(issued(controller, r), controller, r.binding, r.plan, r.map));
}

}  // namespace kvaro::plan::testing
