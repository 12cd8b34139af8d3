#include "reduvuze_ved/execution/plan_footer_verdict.hpp"

#include <algorithm>
#include <vector>

#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"

namespace kvaro::execution {

PlanFooterJudge::PlanFooterJudge(table::FooterReader& reader) : reader_(reader) {}

std::optional<std::string> PlanFooterJudge::plan_footer_kind(const plan::ExecutionContext& context) const {
  {
    AnnotatedLock lock(planted_mutex_);
    if (planted_kind_) return *planted_kind_;
  }
  const table::FooterFormat* format = table::footer_format_for(context.binding.provider());
  if (!format) return std::nullopt;
  return format->click_footer(context);
}

void PlanFooterJudge::TEST_plant_footer_kind(std::optional<std::string> kind) {
  AnnotatedLock lock(planted_mutex_);
  planted_kind_.emplace(std::move(kind));
}

void PlanFooterJudge::TEST_clear_footer_kind() {
  AnnotatedLock lock(planted_mutex_);
  planted_kind_.reset();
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
  table::FooterClickStep step{context, index, page, frame, execution, raw, read_seconds, Decimal(0), false, {}};
  const auto count =
      static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(context.effects.size())));
  step.prefixes.push_back(Decimal(0));
  for (std::size_t i = 0; i < count; ++i) {
    step.spent = step.spent + context.effects[i];
    if (!context.effects[i].is_zero()) step.targeted = true;
    step.prefixes.push_back(step.spent);
  }
  const table::FooterFormat* format = table::footer_format_for(context.binding.provider());
  // A table without a footer this program reads: only the strict mode refuses.
  if (!format) return !reader_.original_zero_financial_required();
  return format->click_verdict(reader_, plan_financial_progress(context), step);
}

}  // namespace kvaro::execution
