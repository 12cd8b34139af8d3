#pragma once
// The plan compiler: one BET recommendation of the engine, compiled against the
// frozen capability map of the one detected table, becomes an immutable
// StrategyExecutionPlan: its semantic targets, the exact chips that compose the
// stake of one target with the fewest chips, the physical locators in click
// order, and three hashes binding it to the map, to its meaning and to itself.
//
// Compilation is deterministic (no clock, no random value) and fails closed by
// throwing StrategyPlanError whose whole message is a reason code; verification
// answers true or false from a plan's own fields. Pure functions over
// immutable values: any thread may call them at any time without a lock.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/strategies/strategy_keys.hpp"
#include "reduvuze_ved/plan/plan_value.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "util/decimal.hpp"

namespace kvaro::plan {

using providers::SemanticCapabilityMap;

// A recommendation that cannot become an exact, verifiable effect. The message
// is the reason code ("missing_chip_capability", "unsupported_strategy", ...).
class StrategyPlanError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr int MAX_CHIP_CLICKS = 1000;
// The strategies the compiler accepts: the six of the strategy table.
inline constexpr const auto& SUPPORTED_STRATEGIES = STRATEGY_PRIORITY;
constexpr bool is_supported_strategy(std::string_view strategy) noexcept { return is_strategy_key(strategy); }
inline constexpr std::array<std::string_view, 5> ORIGINAL_STREETS = {"4-9", "10-15", "16-21", "22-27", "28-33"};
inline constexpr std::array<std::string_view, 5> ORIGINAL_SEMANTIC_TARGETS = {
    "street.4-9", "street.10-15", "street.16-21", "street.22-27", "street.28-33"};

// (canonical chip text, how many chips of it on each target).
using ChipCount = std::pair<std::string, std::int64_t>;

// One compiled bet. Building the record checks nothing: a plan is valid only
// when verify_strategy_execution_plan says so. Equal when all fields are equal.
struct StrategyExecutionPlan final {
  std::string signal_id;
  StrategyKey strategy = StrategyKey::divu;
  std::optional<std::int64_t> level;
  Decimal amount_per_target;
  Decimal total_amount;
  std::vector<std::string> semantic_targets;
  std::vector<ChipCount> chip_sequence;
  std::vector<std::string> physical_chip_locators;
  std::vector<std::string> physical_target_locators;
  // For each chip pair: its chip locator once, then each target locator
  // count times in a row.
  std::vector<std::string> physical_locator_sequence;
  std::string capability_map_sha256;
  std::string contract_sha256;
  std::string plan_sha256;

  bool operator==(const StrategyExecutionPlan&) const = default;
};

// The plan of `recommendation` (a PlanValue map) on `capability_map`. Refusals,
// first one wins: "invalid_recommendation", "invalid_capability_map_hash",
// "unsupported_strategy", the semantic contract's codes,
// "missing_chip_capability", "missing_target_capability:<key>",
// "missing_chip_capability:<chip>", "invalid_plan_contract", "invalid_signal_id".
StrategyExecutionPlan compile_strategy_plan(const PlanValue& recommendation,
                                            const SemanticCapabilityMap& capability_map);

// Binds compilation to one map, kept for the compiler's life (shared, never
// changed). A null map is "invalid_capability_map".
class StrategyPlanCompiler {
 public:
  explicit StrategyPlanCompiler(std::shared_ptr<const SemanticCapabilityMap> capability_map);
  StrategyExecutionPlan compile(const PlanValue& recommendation) const;
  const SemanticCapabilityMap& capability_map() const { return *capability_map_; }

 private:
  std::shared_ptr<const SemanticCapabilityMap> capability_map_;
};

// The names of `strategies`, lower-cased (not trimmed), that compilation would
// not accept. Never throws.
std::set<std::string> unsupported_strategies(const std::vector<std::string>& strategies);

// The composition of `amount` from the map's chips with the fewest chips,
// ties going to the larger chips, largest chip first; at most MAX_CHIP_CLICKS
// chips. Refuses with "missing_chip_capability" alone. Bounded: refuses at once
// an amount above the largest usable chip times MAX_CHIP_CLICKS or off the
// chips' common grid; otherwise one table of at most kChipSearchLimit entries
// and at most kChipSearchSteps tries of the larger chips' counts.
std::vector<ChipCount> exact_chip_sequence(const Decimal& amount, const SemanticCapabilityMap& capability_map);
inline constexpr std::int64_t kChipSearchLimit = std::int64_t{1} << 24;
inline constexpr std::int64_t kChipSearchSteps = std::int64_t{1} << 25;

// Target locators that the plan's click sequence clicks more than once, sorted.
std::vector<std::string> repeated_target_locators(const StrategyExecutionPlan& plan);

// True exactly when every field has its form, the click sequence follows from
// the chips and locators, the stakes match the contract and both hashes match
// their payloads. Never throws for a wrong plan.
bool verify_strategy_execution_plan(const StrategyExecutionPlan& plan);

// ---- Helpers the compiler and the verifier share (exposed for their tests) ----
namespace detail {

// The value as money quantised to the cent; StrategyPlanError(label) for a
// boolean, a text, a value that is not finite, zero or below, finer than the
// cent, or too large for 28 digits once quantised.
Decimal money(const PlanValue& value, const std::string& label);
// Two decimals, no grouping ("0.50", "5000.00").
std::string money_text(const Decimal& value);
// Trailing zeros dropped, plain digits ("0.5", "1", "2.5", "100").
std::string chip_text(const Decimal& value);
// The cent-quantised value of a chip text in canonical form, else no value.
std::optional<Decimal> canonical_chip_value(std::string_view text);
// Canonical SHA-256 of a payload of maps, lists, texts, integers, booleans and
// nulls; "invalid_plan_contract" for anything else (a Decimal, a set, a float
// that is not finite) or nesting too deep.
std::string plan_hash(const PlanValue& payload);
PlanValue contract_payload(StrategyKey strategy, const std::optional<std::int64_t>& level, const Decimal& amount,
                           const Decimal& total, const std::vector<std::string>& targets,
                           const std::vector<ChipCount>& chips);
PlanValue plan_payload(const StrategyExecutionPlan& plan);

// (level, amount per target, total, semantic targets).
using Contract = std::tuple<std::optional<std::int64_t>, Decimal, Decimal, std::vector<std::string>>;
Contract generic_contract(const PlanValue& recommendation, StrategyKey strategy);
// The same for a key text; "unsupported_strategy" for any other text.
Contract generic_contract(const PlanValue& recommendation, std::string_view strategy);
Contract original_contract(const PlanValue& recommendation);

struct PhysicalLocators {
  std::vector<std::string> chip_locators;
  std::vector<std::string> target_locators;
  std::vector<std::string> sequence;
};
// exact_chip_sequence with the fewest-count table built from the `table_level`-th
// largest usable chip down (clamped to the number of chips) instead of the
// cheapest level: every level must give the same answer.
std::vector<ChipCount> exact_chip_sequence_with_table_level(const Decimal& amount,
                                                            const SemanticCapabilityMap& capability_map,
                                                            std::size_t table_level);
PhysicalLocators resolve_physical(const SemanticCapabilityMap& capability_map, const std::vector<std::string>& targets,
                                  const std::vector<ChipCount>& chips);
// The click order of verification and resolution alike.
std::vector<std::string> click_sequence(const std::vector<std::string>& chip_locators,
                                        const std::vector<ChipCount>& chips,
                                        const std::vector<std::string>& target_locators);

}  // namespace detail
}  // namespace kvaro::plan
