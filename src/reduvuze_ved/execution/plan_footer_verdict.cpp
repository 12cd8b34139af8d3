#include "reduvuze_ved/execution/plan_footer_verdict.hpp"

#include <algorithm>
#include <any>
#include <vector>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"

namespace kvaro::execution {

using providers::EvolutionFinancialSnapshot;
using providers::FinancialSnapshot;
using providers::PlaytechFinancialSnapshot;

namespace {

const FinancialSnapshot* bound_footer(const plan::ExecutionContext& context) {
  return std::any_cast<FinancialSnapshot>(&context.financial_snapshot);
}

}  // namespace

PlanFooterJudge::PlanFooterJudge(table::FooterReader& reader) : reader_(reader) {}

std::optional<std::string> PlanFooterJudge::plan_footer_kind(const plan::ExecutionContext& context) {
  const std::string& provider = context.binding.provider();
  const auto* bound = bound_footer(context);
  if (provider == "playtech" && bound && std::holds_alternative<PlaytechFinancialSnapshot>(*bound))
    return std::string("playtech");
  if (provider == "evolution" || provider == "ezugi") return std::string("evolution");
  return std::nullopt;
}

PlanFinancialProgress& PlanFooterJudge::plan_financial_progress(const plan::ExecutionContext& context) {
  if (!budget_ || budget_->first != context.attempt_id) budget_.emplace(context.attempt_id, PlanFinancialProgress{});
  return budget_->second;
}

std::optional<bool> PlanFooterJudge::plan_footer_verdict(const plan::ExecutionContext& context, std::int64_t index,
                                                         const std::shared_ptr<pw::Page>& page,
                                                         const std::shared_ptr<pw::Frame>& frame,
                                                         const plan::PlanExecutionLease& execution,
                                                         const pw::JsValue& raw, double read_seconds) {
  const std::string& provider = context.binding.provider();
  const auto* bound = bound_footer(context);
  const auto count =
      static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(context.effects.size())));
  Decimal spent(0);
  bool targeted = false;
  std::vector<Decimal> prefixes{Decimal(0)};
  for (std::size_t i = 0; i < count; ++i) {
    spent = spent + context.effects[i];
    if (!context.effects[i].is_zero()) targeted = true;
    prefixes.push_back(spent);
  }

  if (provider == "evolution" || provider == "ezugi") {
    const auto* baseline = bound ? std::get_if<EvolutionFinancialSnapshot>(bound) : nullptr;
    if (!baseline) return false;
    const auto observed = reader_.evolution_financial_snapshot_on_page(page, context.generation, frame, raw);
    const auto stake = providers::financial_money_amount(observed.stake_text);
    const auto balance = providers::financial_money_amount(observed.balance_text);
    const auto baseline_balance = providers::financial_money_amount(baseline->balance_text);
    return observed.page_token == baseline->page_token && observed.frame_token == baseline->frame_token &&
           observed.balance_signal_id == baseline->balance_signal_id &&
           observed.stake_signal_id == baseline->stake_signal_id && stake && *stake == spent && balance &&
           baseline_balance && *balance == *baseline_balance - spent;
  }
  const bool strict = reader_.original_zero_financial_required();
  if (provider != "playtech" || !bound) return !strict;

  const auto* baseline = std::get_if<PlaytechFinancialSnapshot>(bound);
  if (!baseline) return false;
  PlanFinancialProgress& progress = plan_financial_progress(context);
  const auto diverged = [&]() -> bool {
    if (strict || !targeted) return false;
    controller_logger()->warning("plan click {}: rodape Playtech divergente; plano segue sem confirmacao", index);
    return plan::drop_plan_financial_snapshot(execution, reader_.controller());
  };
  if (read_seconds > table::PLAYTECH_PLAN_READ_BUDGET_SECONDS) {
    progress.left = 0.0;
    return diverged();
  }
  std::optional<PlaytechFinancialSnapshot> observed;
  try {
    observed = reader_.playtech_financial_snapshot_on_page(page, context.generation, frame, raw);
  } catch (const std::exception&) {
    // A footer that cannot be read (a null or malformed reading included) is
    // judged as unreadable below.
    observed.reset();
  }
  if (observed && (observed->page_token != baseline->page_token || observed->frame_token != baseline->frame_token))
    return false;
  const std::string& map_sha256 = context.capability_map->map_sha256();
  const std::string& signal_id = context.plan->signal_id;
  if (strict) {
    if (observed && !targeted)
      observed = std::get<PlaytechFinancialSnapshot>(
          reader_.absent_stake_as_zero(FinancialSnapshot(*observed), map_sha256, signal_id));
    return observed && observed->stake && *observed->stake == spent && observed->balance == baseline->balance - spent;
  }
  std::optional<Decimal> seen = observed ? observed->stake : std::nullopt;
  if (!seen && baseline->after_win() && observed && observed->win) seen = Decimal(0);
  if (!seen && !targeted && observed) {
    const auto zero = std::get<PlaytechFinancialSnapshot>(
        reader_.absent_stake_as_zero(FinancialSnapshot(*observed), map_sha256, signal_id));
    if (zero.stake && zero.stake->is_zero()) {
      seen = Decimal(0);
      progress.inferred = true;
    }
  }
  if (!seen) {
    if (targeted) return true;
    return std::nullopt;
  }
  if (!targeted) return seen->is_zero();
  if (std::none_of(prefixes.begin(), prefixes.end(), [&](const Decimal& p) { return p == *seen; }) ||
      *seen < progress.last)
    return diverged();
  progress.last = *seen;
  if ((baseline->after_win() || progress.inferred.value_or(false)) && !progress.proven && *seen > Decimal(0)) {
    if (!(observed->balance == baseline->balance - *seen)) return diverged();
    progress.proven = true;
  }
  return true;
}

}  // namespace kvaro::execution
