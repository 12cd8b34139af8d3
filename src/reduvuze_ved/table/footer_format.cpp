// The two footer formats: the Evolution-style footer (Evolution and Ezugi
// tables) and the Playtech footer, each with its preflight, its click verdict
// and its confirmation of a plan's stake.
#include "reduvuze_ved/table/footer_format.hpp"

#include <algorithm>
#include <any>
#include <array>
#include <chrono>
#include <string_view>
#include <variant>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::table {

namespace {

using providers::EvolutionFinancialSnapshot;
using providers::FinancialSnapshot;
using providers::PlaytechFinancialSnapshot;

FooterPreflight bound_answer(bool ok) { return ok ? FooterPreflight::passed : FooterPreflight::refused; }

const FinancialSnapshot* bound_footer(const plan::ExecutionContext& context) {
  return std::any_cast<FinancialSnapshot>(&context.financial_snapshot);
}

// The admission proof, validated for this plan's signal on this map and run.
bool proof_is_for(const std::optional<AdmissionProof>& proof, const plan::ExecutionContext& context) {
  return proof && proof->rebound() && proof->session_generation.has_value() &&
         proof->map_sha256 == context.capability_map->map_sha256() && proof->generation == context.generation &&
         proof->signal_id == context.plan->signal_id;
}

// ---------------------------------------------------------------- Evolution and Ezugi

class EvolutionFooter final : public FooterFormat {
 public:
  std::string_view footer_kind() const override { return "evolution"; }
  const char* page_script() const override { return EVOLUTION_FINANCIAL_SNAPSHOT_JS; }
  std::optional<std::string> click_footer(const plan::ExecutionContext&) const override {
    return std::string(footer_kind());
  }
  bool rereads_unreadable() const override { return false; }

  FooterPreflight preflight(FooterReader& reader, ReduvuzeVEDController& controller,
                            const plan::PlanExecutionLease& execution, const plan::ExecutionContext& context,
                            const std::shared_ptr<pw::Page>& page,
                            const std::shared_ptr<pw::Frame>& frame) const override {
    const bool strict = reader.original_zero_financial_required();
    EvolutionFinancialSnapshot footer;
    try {
      footer = reader.evolution_financial_snapshot_on_page(page, context.generation, frame);
    } catch (const providers::FinancialSnapshotInvalid& e) {
      if (std::string_view(e.what()) == providers::EVOLUTION_FINANCIAL_INVALID)
        return FooterPreflight::footer_not_ready;
      throw;
    }
    const auto balance = providers::financial_money_amount(footer.balance_text);
    const auto stake = providers::financial_money_amount(footer.stake_text);
    if (!balance || !stake || !stake->is_zero()) return FooterPreflight::footer_not_ready;
    if (*balance < context.plan->total_amount) return FooterPreflight::insufficient_balance;
    if (strict) {
      const auto proof = reader.original_zero_proof();
      if (!proof_is_for(proof, context) || !(proof->reading == FinancialSnapshot(footer)))
        return FooterPreflight::refused;
    }
    return bound_answer(plan::bind_plan_financial_snapshot(execution, controller, FinancialSnapshot(footer)));
  }

  std::optional<bool> click_verdict(FooterReader& reader, PlanFinancialProgress&,
                                    const FooterClickStep& step) const override {
    const auto* stored = bound_footer(step.context);
    const auto* baseline = stored ? std::get_if<EvolutionFinancialSnapshot>(stored) : nullptr;
    if (!baseline) return false;
    const auto observed =
        reader.evolution_financial_snapshot_on_page(step.page, step.context.generation, step.frame, step.raw);
    const auto stake = providers::financial_money_amount(observed.stake_text);
    const auto balance = providers::financial_money_amount(observed.balance_text);
    const auto baseline_balance = providers::financial_money_amount(baseline->balance_text);
    return observed.page_token == baseline->page_token && observed.frame_token == baseline->frame_token &&
           observed.balance_signal_id == baseline->balance_signal_id &&
           observed.stake_signal_id == baseline->stake_signal_id && stake && *stake == step.spent && balance &&
           baseline_balance && *balance == *baseline_balance - step.spent;
  }

  // The stake of an Evolution plan is not confirmed from its footer.
  std::optional<FooterProof> confirm_effect(FooterReader&, const plan::PlanExecutionLease&) const override {
    return std::nullopt;
  }
};

// ---------------------------------------------------------------- Playtech

class PlaytechFooter final : public FooterFormat {
 public:
  std::string_view footer_kind() const override { return "playtech"; }
  const char* page_script() const override { return PLAYTECH_FINANCIAL_SNAPSHOT_JS; }
  // Only over the Playtech baseline the preflight bound.
  std::optional<std::string> click_footer(const plan::ExecutionContext& context) const override {
    const auto* stored = bound_footer(context);
    if (stored && std::holds_alternative<PlaytechFinancialSnapshot>(*stored)) return std::string(footer_kind());
    return std::nullopt;
  }
  bool rereads_unreadable() const override { return true; }

  FooterPreflight preflight(FooterReader& reader, ReduvuzeVEDController& controller,
                            const plan::PlanExecutionLease& execution, const plan::ExecutionContext& context,
                            const std::shared_ptr<pw::Page>& page,
                            const std::shared_ptr<pw::Frame>& frame) const override {
    const plan::StrategyExecutionPlan& plan = *context.plan;
    const std::string& map_sha256 = context.capability_map->map_sha256();
    if (reader.original_zero_financial_required()) {
      const auto proof = reader.original_zero_proof();
      if (!proof_is_for(proof, context)) return FooterPreflight::refused;
      const pw::JsValue raw = frame->evaluate(PLAYTECH_FINANCIAL_SNAPSHOT_JS, pw::JsUndefined{},
                                              pw::Deadline::in(std::chrono::seconds(10)));
      std::optional<PlaytechFinancialSnapshot> footer;
      try {
        footer = std::get<PlaytechFinancialSnapshot>(reader.absent_stake_as_zero(
            FinancialSnapshot(reader.playtech_financial_snapshot_on_page(page, context.generation, frame, raw)),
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
        reader.set_original_zero_preflight_drift(PreflightDrift{map_sha256, context.generation, plan.signal_id});
        return FooterPreflight::refused;
      }
      if (!proven || !(*footer == *proven) || !footer->stake || !footer->stake->is_zero())
        return FooterPreflight::refused;
      return bound_answer(plan::bind_plan_financial_snapshot(execution, controller, FinancialSnapshot(*footer)));
    }

    // One use: the first preflight after the admission read takes it.
    const std::optional<StableProof> stable = reader.playtech_stable_proof();
    reader.set_playtech_stable_proof(std::nullopt);
    std::optional<PlaytechFinancialSnapshot> raw, footer;
    try {
      raw = reader.playtech_financial_snapshot_on_page(page, context.generation, frame);
      footer = std::get<PlaytechFinancialSnapshot>(
          reader.absent_stake_as_zero(FinancialSnapshot(*raw), map_sha256, plan.signal_id));
    } catch (...) {
      return FooterPreflight::passed;  // no baseline: the plan runs without footer verdicts
    }
    if (!footer->stake && !footer->after_win()) return FooterPreflight::passed;
    if (footer->after_win()) {
      if (const auto age = stable_proof_age(stable, map_sha256, context.generation, FinancialSnapshot(*raw))) {
        controller_logger()->info("TIMING preflight apos vitoria: prova estavel reaproveitada idade={:.0f}ms",
                                  *age * 1000.0);
      } else {
        const std::optional<Decimal> win = footer->win;
        const double waited_from = monotonic_seconds();
        footer = reader.stable_playtech_after_win_snapshot(page, context.generation, frame, *footer);
        controller_logger()->info("TIMING preflight apos vitoria: win={} estavel={} espera={:.0f}ms",
                                  win ? win->to_string() : std::string("None"), footer ? "sim" : "nao",
                                  (monotonic_seconds() - waited_from) * 1000.0);
        if (!footer || (!footer->stake && !footer->after_win())) return FooterPreflight::passed;
      }
    }
    if (!footer->after_win() && !(footer->stake && footer->stake->is_zero())) return FooterPreflight::footer_not_ready;
    if (footer->balance < plan.total_amount) return FooterPreflight::insufficient_balance;
    return bound_answer(plan::bind_plan_financial_snapshot(execution, controller, FinancialSnapshot(*footer)));
  }

  std::optional<bool> click_verdict(FooterReader& reader, PlanFinancialProgress& progress,
                                    const FooterClickStep& step) const override {
    const plan::ExecutionContext& context = step.context;
    const auto* stored = bound_footer(context);
    const bool strict = reader.original_zero_financial_required();
    if (!stored) return !strict;
    const auto* baseline = std::get_if<PlaytechFinancialSnapshot>(stored);
    if (!baseline) return false;
    const bool targeted = step.targeted;
    const Decimal& spent = step.spent;
    const auto diverged = [&]() -> bool {
      if (strict || !targeted) return false;
      controller_logger()->warning("plan click {}: rodape Playtech divergente; plano segue sem confirmacao",
                                   step.index);
      return plan::drop_plan_financial_snapshot(step.execution, reader.controller());
    };
    if (step.read_seconds > PLAYTECH_PLAN_READ_BUDGET_SECONDS) {
      progress.left = 0.0;
      return diverged();
    }
    std::optional<PlaytechFinancialSnapshot> observed;
    try {
      observed = reader.playtech_financial_snapshot_on_page(step.page, context.generation, step.frame, step.raw);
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
            reader.absent_stake_as_zero(FinancialSnapshot(*observed), map_sha256, signal_id));
      return observed && observed->stake && *observed->stake == spent && observed->balance == baseline->balance - spent;
    }
    std::optional<Decimal> seen = observed ? observed->stake : std::nullopt;
    if (!seen && baseline->after_win() && observed && observed->win) seen = Decimal(0);
    if (!seen && !targeted && observed) {
      const auto zero = std::get<PlaytechFinancialSnapshot>(
          reader.absent_stake_as_zero(FinancialSnapshot(*observed), map_sha256, signal_id));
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
    if (std::none_of(step.prefixes.begin(), step.prefixes.end(), [&](const Decimal& p) { return p == *seen; }) ||
        *seen < progress.last)
      return diverged();
    progress.last = *seen;
    if ((baseline->after_win() || progress.inferred.value_or(false)) && !progress.proven && *seen > Decimal(0)) {
      if (!(observed->balance == baseline->balance - *seen)) return diverged();
      progress.proven = true;
    }
    return true;
  }

  std::optional<FooterProof> confirm_effect(FooterReader& reader,
                                            const plan::PlanExecutionLease& execution) const override {
    const std::optional<PlaytechFinancialSnapshot> shown = reader.confirm_plan_financial_effect(execution);
    if (!shown) return std::nullopt;
    return footer_proof_of(*shown);
  }
};

const EvolutionFooter kEvolutionFooter;
const PlaytechFooter kPlaytechFooter;
constexpr std::array<const FooterFormat*, 2> kFooterFormats = {&kPlaytechFooter, &kEvolutionFooter};

}  // namespace

FooterProof footer_proof_of(const providers::PlaytechFinancialSnapshot& reading) {
  return FooterProof{providers::Provider::playtech, reading.balance, reading.stake, reading.page_token,
                     reading.frame_token};
}

const FooterFormat* footer_format_for(std::string_view provider) {
  const std::optional<providers::FooterFamily> family = providers::footer_family(provider);
  if (!family) return nullptr;
  switch (*family) {
    case providers::FooterFamily::evolution:
      return &kEvolutionFooter;
    case providers::FooterFamily::playtech:
      return &kPlaytechFooter;
  }
  return nullptr;
}

std::span<const FooterFormat* const> footer_formats() { return kFooterFormats; }

const FooterFormat* footer_format_of_kind(std::string_view kind) {
  for (const FooterFormat* format : kFooterFormats)
    if (format->footer_kind() == kind) return format;
  return nullptr;
}

}  // namespace kvaro::table
