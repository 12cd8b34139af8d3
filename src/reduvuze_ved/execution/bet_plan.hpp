#pragma once
// The bet executor's records and its pure rules.
//
// - BetClick and ChromiumBetPlan: one bet as chip and target clicks on the
//   provider's locators, with the compiled plan, its authorization and its
//   session binding riding along for a real run.
// - ChromiumBetError: every refusal or failure of a bet execution, with the
//   journal attempt, its state and a reason code for the caller.
// - BetExecutionInterrupted: the one interruption of a running bet (a stop of
//   the page controller while a real plan runs), kept apart from ordinary
//   errors so that it is journaled as "execution_interrupted".
// - The chip and target vocabulary of the older recommendation road, the
//   target contract, the provider click-map proof, the locator namespaces, the
//   click expansion, canonical money and the plan hash.
//
// Everything here is pure over tables that never change: any thread may call
// any function at any time without a lock.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "reduvuze_ved/plan/plan_value.hpp"
#include "reduvuze_ved/plan/strategy_plan.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/table/footer_proof.hpp"
#include "util/decimal.hpp"
#include "util/refusal_code.hpp"

namespace kvaro::execution {

using plan::PlanValue;

// ---- records ----

// One step of a plan: select a chip ("chip") or place the selected chip on a
// bet spot ("target"), `repeat` times in a row.
struct BetClick {
  std::string kind;
  std::string locator;
  std::string label;
  std::int64_t repeat = 1;

  auto operator<=>(const BetClick&) const = default;
};
std::string to_string(const BetClick& click);

using ChipStep = std::pair<std::string, std::int64_t>;  // (chip text, count)

// The plan of one bet. Mutable: a run fills its execution fields in the
// caller's record. Equal when all fourteen fields are equal (the authorization
// by identity: copies of one token are one authorization).
struct ChromiumBetPlan {
  std::string strategy;
  double amount = 0.0;
  bool dry_run = true;
  std::vector<ChipStep> chip_sequence;
  std::vector<std::string> target_locators;
  std::vector<BetClick> clicks;
  std::string target_contract;
  std::string attempt_id;
  std::optional<journal::AttemptState> execution_state;
  // Not in the text form:
  std::optional<table::FooterProof> financial_confirmation;
  std::optional<double> first_target_click_at;  // steady clock, seconds
  std::shared_ptr<const plan::StrategyExecutionPlan> _compiled_execution_plan;
  std::shared_ptr<const plan::PlanAuthorizationToken> _plan_authorization;
  std::optional<plan::PlanSessionBinding> _plan_session_binding;

  // "dry-run | divu | R$5.00 | fichas: R$5 x1 | alvos: betPlace.spots50x50-red".
  std::string summary() const;
  bool operator==(const ChromiumBetPlan& other) const;
};
// The nine shown fields.
std::string to_string(const ChromiumBetPlan& plan);

// A refused or failed bet execution. what() is the message.
class ChromiumBetError : public std::runtime_error {
 public:
  struct Codes {
    std::string attempt_id;
    journal::AnswerState state;
    std::string reason_code;
  };
  explicit ChromiumBetError(const std::string& message, Codes codes = {})
      : std::runtime_error(message), codes_(std::move(codes)), refusal_(refusal_code_from_text(codes_.reason_code)) {}
  // A failure that a click the page controller would not make ended, with its reason.
  ChromiumBetError(const std::string& message, Codes codes, std::string click_rejection)
      : ChromiumBetError(message, std::move(codes)) {
    click_rejection_ = std::move(click_rejection);
  }
  // A refusal of the executor's own, with no attempt.
  ChromiumBetError(const std::string& message, RefusalCode code)
      : ChromiumBetError(message, Codes{{}, {}, std::string(to_text(code))}) {}
  const std::string& attempt_id() const { return codes_.attempt_id; }
  const journal::AnswerState& state() const { return codes_.state; }
  // The code's text, as the journal answered it or the executor named it.
  const std::string& reason_code() const { return codes_.reason_code; }
  // The page controller's own refusal of the click that was not made
  // ("click_rejected_round_closed", ...); empty for any other failure.
  const std::string& click_rejection() const { return click_rejection_; }
  // The refusal the code names; none for a journal's code that is no refusal
  // (the submission reports it as execution_blocked).
  std::optional<RefusalCode> refusal() const { return refusal_; }

 private:
  Codes codes_;
  std::optional<RefusalCode> refusal_;
  std::string click_rejection_;
};

// The internal signal of a failure after the journal admitted the attempt.
class PostAdmissionFailure : public std::runtime_error {
 public:
  explicit PostAdmissionFailure(RefusalCode code) : std::runtime_error(std::string(to_text(code))), code_(code) {}
  RefusalCode code() const { return code_; }

 private:
  RefusalCode code_;
};

// A running bet cancelled by the program (the controller's stop). Not an
// ordinary error: it is never taken for a failure of a component, and after
// admission it becomes the uncertainty "execution_interrupted".
class BetExecutionInterrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "execution_interrupted"; }
};

// ---- module constants ----

inline constexpr std::string_view BET_EXECUTOR_LOGGER = "reduvuze_ved.bet_executor";
inline constexpr std::array<std::string_view, 3> PROVIDERS_WITHOUT_REAL_CLICK_MAP = {"pragmatic", "skywind", "ezugi"};
// "Pragmatic", "Ezugi", "Skywind"; empty for another key.
std::string_view provider_label(std::string_view provider);
// "insufficient_balance" and "footer_not_ready" -> their message; empty otherwise.
std::string_view plan_preflight_refusal(std::string_view code);
std::vector<std::string> default_chip_denominations();    // "100", "50", "25", "10", "5"
std::vector<std::string> evolution_chip_denominations();  // "125", "25", "10", "5", "2.5", "1"

// The provider of an executor or bridge: "playtech" when none was given (the
// outer none), none when none was given explicitly, else the canonical key of
// the text (none for an unrecognised one).
std::optional<std::string> chosen_provider(const std::optional<std::optional<std::string>>& given);

// ---- chips and target locators of the recommendation road ----

inline constexpr std::array<std::string_view, 5> DEFAULT_ORIGINAL_STREETS = {"4-9", "10-15", "16-21", "22-27", "28-33"};
// The default (Playtech) double street of a key ("4-9"), or none.
std::optional<std::string_view> double_street_locator(std::string_view key);
// The stake per line of an Original level 0, 1, 2 (5.0, 30.0, 180.0), or none.
std::optional<double> original_level_per_line(std::int64_t level);

// The greedy chips for `amount` (a number or a numeric text), largest first,
// never below the amount (a remainder adds one smallest chip); empty when no
// chip composes it. `denominations` defaults to the default chips. Throws
// std::overflow_error for an infinite chip or amount and
// std::invalid_argument for an amount that is not a number.
std::vector<ChipStep> chip_sequence_for_amount(const PlanValue& amount,
                                               const std::optional<std::vector<PlanValue>>& denominations = {});
// The older one-chip form; empty when either amount is not above 0.
std::vector<ChipStep> single_chip_sequence(const PlanValue& amount, const PlanValue& base_chip = PlanValue("5"));
// ChromiumBetError "Plano Original fora dos niveis 0-2." unless `amount` is
// the stake per line of `level` (any level when none).
void _validate_original_level(const PlanValue& level, const PlanValue& amount);
// The provider's locators of a strategy's target, in order; empty when none.
// Throws std::invalid_argument for an unreadable dozen or column, or a
// sequence given to an even-money strategy.
std::vector<std::string> resolve_strategy_targets(const PlanValue& strategy, const PlanValue& target = {},
                                                  const PlanValue& level = {}, const PlanValue& provider = {});
// The chip's locator on the provider (compared exactly as passed).
std::string _chip_locator_for_provider(const std::optional<std::string>& provider, const std::string& chip);

// ---- the target contract ----

std::string _canonical_strategy_for_target(const PlanValue& strategy);
std::string _canonical_target_contract(const PlanValue& strategy, const PlanValue& target);
// The stored contract itself, when it is exactly the canonical contract of the
// target it encodes; no part of the program calls it (a real attempt takes its
// contract from the compiled plan).
std::string _validated_target_contract(const PlanValue& strategy, const PlanValue& contract);

// ---- provider click-map proof and locator namespaces ----

// The refusal text of the provider for real clicks, empty when allowed.
std::string unsupported_real_bet_provider_reason(const std::optional<std::string>& provider,
                                                 const providers::SemanticCapabilityMap* capability_map = nullptr);
// The registered adapter of `provider`, fed with the map's own targets and
// chips, accepts them and rebuilds exactly the same ones.
bool _verified_provider_map(const std::string& provider, const providers::SemanticCapabilityMap* capability_map);
// The plan's target locators, then the locator of each click.
std::vector<std::string> _plan_locator_values(const ChromiumBetPlan& plan);
// Whether a plan for the Evolution namespace is an Original plan or touches
// one of the Original double streets.
bool _evolution_plan_requires_original_canary(const ChromiumBetPlan& plan);

// ---- expanded clicks, canonical money ----

// One entry of repeat 1 per physical click; ChromiumBetError "Execucao real
// bloqueada: plano invalido." or "... plano sem cliques.".
std::vector<BetClick> _expanded_clicks(const std::vector<BetClick>& clicks);
// Two decimals, exact: refuses (ChromiumBetError `error_message`) anything but
// an integer, a float or a Decimal that is a positive whole number of cents.
std::string _canonical_money(const PlanValue& value, const std::string& error_message = "Valor de aposta invalido.");

// The compiled plan's contract text {"target":[semantic targets in plan order]}.
std::string compiled_contract_text(const plan::StrategyExecutionPlan& compiled);
// Chip step then each target step (repeat = count), per chip entry.
std::vector<BetClick> plan_click_steps(const std::vector<ChipStep>& chips,
                                       const std::vector<std::string>& chip_locators,
                                       const std::vector<std::string>& target_locators);

}  // namespace kvaro::execution
