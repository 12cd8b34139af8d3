// The preflight of an authorized plan: one read-only page task before its
// journal admission that checks the lease, repeated targets, the bound frame
// and the footer, and binds the footer it read to the lease as the baseline of
// every click and of the final confirmation.
#include <chrono>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/execution/click_executor_core.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::execution {

namespace {

using providers::EvolutionFinancialSnapshot;
using providers::FinancialSnapshot;
using providers::PlaytechFinancialSnapshot;

constexpr double kPreflightTimeoutSeconds = 10.0;

PreflightAnswer bound(bool ok) { return ok ? PreflightAnswer::passed : PreflightAnswer::refused; }

// The admission proof, validated for this plan's signal on this map and run.
bool proof_is_for(const std::optional<table::AdmissionProof>& proof, const plan::ExecutionContext& context) {
  return proof && proof->rebound() && proof->session_generation.has_value() &&
         proof->map_sha256 == context.capability_map->map_sha256() && proof->generation == context.generation &&
         proof->signal_id == context.plan->signal_id;
}

PreflightAnswer validate(detail::ClickExecutorCore& core, const plan::PlanExecutionLease& execution,
                         const std::shared_ptr<pw::Page>& active) {
  ReduvuzeVEDController& controller = *core.controller;
  table::FooterReader& reader = *core.reader;
  const plan::ExecutionContextRef context = plan::plan_execution_context(execution, controller);
  if (!context || !context->attempt_id.empty()) return PreflightAnswer::refused;
  const plan::StrategyExecutionPlan& plan = *context->plan;
  const std::string& provider = context->binding.provider();
  if (!plan::repeated_target_locators(plan).empty() && !providers::repeat_target_click_supported(provider))
    return PreflightAnswer::refused;
  const auto frame_pair = core.binder.bound_plan_frame(active, *context);
  if (!frame_pair) return PreflightAnswer::refused;
  const auto& [page, frame] = *frame_pair;
  const std::string& map_sha256 = context->capability_map->map_sha256();
  const bool strict = reader.original_zero_financial_required();

  if (provider == "evolution" || provider == "ezugi") {
    EvolutionFinancialSnapshot footer;
    try {
      footer = reader.evolution_financial_snapshot_on_page(page, context->generation, frame);
    } catch (const providers::FinancialSnapshotInvalid& e) {
      if (std::string_view(e.what()) == providers::EVOLUTION_FINANCIAL_INVALID)
        return PreflightAnswer::footer_not_ready;
      throw;
    }
    const auto balance = providers::financial_money_amount(footer.balance_text);
    const auto stake = providers::financial_money_amount(footer.stake_text);
    if (!balance || !stake || !stake->is_zero()) return PreflightAnswer::footer_not_ready;
    if (*balance < plan.total_amount) return PreflightAnswer::insufficient_balance;
    if (strict) {
      const auto proof = reader.original_zero_proof();
      if (!proof_is_for(proof, *context) || !(proof->reading == FinancialSnapshot(footer)))
        return PreflightAnswer::refused;
    }
    return bound(plan::bind_plan_financial_snapshot(execution, controller, FinancialSnapshot(footer)));
  }
  if (provider != "playtech") return PreflightAnswer::passed;

  if (strict) {
    const auto proof = reader.original_zero_proof();
    if (!proof_is_for(proof, *context)) return PreflightAnswer::refused;
    const pw::JsValue raw = frame->evaluate(table::PLAYTECH_FINANCIAL_SNAPSHOT_JS, pw::JsUndefined{},
                                            pw::Deadline::in(std::chrono::seconds(10)));
    std::optional<PlaytechFinancialSnapshot> footer;
    try {
      footer = std::get<PlaytechFinancialSnapshot>(reader.absent_stake_as_zero(
          FinancialSnapshot(reader.playtech_financial_snapshot_on_page(page, context->generation, frame, raw)),
          map_sha256, plan.signal_id));
    } catch (const pw::Error&) {
      throw;
    } catch (const std::runtime_error&) {
      footer.reset();  // a malformed footer: judged as drift below
    }
    const auto* proven = std::get_if<PlaytechFinancialSnapshot>(&proof->reading);
    const bool same_place =
        footer && proven && footer->page_token == proven->page_token && footer->frame_token == proven->frame_token;
    if (!footer || (same_place && !(*footer == *proven))) {
      reader.set_original_zero_preflight_drift(table::PreflightDrift{map_sha256, context->generation, plan.signal_id});
      return PreflightAnswer::refused;
    }
    if (!proven || !(*footer == *proven) || !footer->stake || !footer->stake->is_zero())
      return PreflightAnswer::refused;
    return bound(plan::bind_plan_financial_snapshot(execution, controller, FinancialSnapshot(*footer)));
  }

  // One use: the first preflight after the admission read takes it.
  const std::optional<table::StableProof> stable = reader.playtech_stable_proof();
  reader.set_playtech_stable_proof(std::nullopt);
  std::optional<PlaytechFinancialSnapshot> raw, footer;
  try {
    raw = reader.playtech_financial_snapshot_on_page(page, context->generation, frame);
    footer = std::get<PlaytechFinancialSnapshot>(
        reader.absent_stake_as_zero(FinancialSnapshot(*raw), map_sha256, plan.signal_id));
  } catch (...) {
    return PreflightAnswer::passed;  // no baseline: the plan runs without footer verdicts
  }
  if (!footer->stake && !footer->after_win()) return PreflightAnswer::passed;
  if (footer->after_win()) {
    if (const auto age = table::stable_proof_age(stable, map_sha256, context->generation, FinancialSnapshot(*raw))) {
      controller_logger()->info("TIMING preflight apos vitoria: prova estavel reaproveitada idade={:.0f}ms",
                                *age * 1000.0);
    } else {
      const std::optional<Decimal> win = footer->win;
      const double waited_from = monotonic_seconds();
      footer = reader.stable_playtech_after_win_snapshot(page, context->generation, frame, *footer);
      controller_logger()->info("TIMING preflight apos vitoria: win={} estavel={} espera={:.0f}ms",
                                win ? win->to_string() : std::string("None"), footer ? "sim" : "nao",
                                (monotonic_seconds() - waited_from) * 1000.0);
      if (!footer || (!footer->stake && !footer->after_win())) return PreflightAnswer::passed;
    }
  }
  if (!footer->after_win() && !(footer->stake && footer->stake->is_zero())) return PreflightAnswer::footer_not_ready;
  if (footer->balance < plan.total_amount) return PreflightAnswer::insufficient_balance;
  return bound(plan::bind_plan_financial_snapshot(execution, controller, FinancialSnapshot(*footer)));
}

}  // namespace

PreflightAnswer ClickExecutor::validate_plan_execution(const plan::PlanExecutionLease& execution) {
  core_->reader->set_original_zero_preflight_drift(std::nullopt);
  try {
    auto core = core_;
    return core_->controller->run_on_page<PreflightAnswer>(
        [core, execution](const std::shared_ptr<pw::Page>& page) { return validate(*core, execution, page); },
        kPreflightTimeoutSeconds);
  } catch (...) {
    return PreflightAnswer::refused;
  }
}

}  // namespace kvaro::execution
