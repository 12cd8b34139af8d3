// The preflight of an authorized plan: one read-only page task before its
// journal admission that checks the lease, repeated targets, the bound frame
// and the footer, and binds the footer it read to the lease as the baseline of
// every click and of the final confirmation.
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/execution/click_executor_core.hpp"
#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "reduvuze_ved/table/footer_format.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"

namespace kvaro::execution {

namespace {

constexpr double kPreflightTimeoutSeconds = 10.0;

PreflightAnswer answer_of(table::FooterPreflight footer) {
  switch (footer) {
    case table::FooterPreflight::passed:
      return PreflightAnswer::passed;
    case table::FooterPreflight::insufficient_balance:
      return PreflightAnswer::insufficient_balance;
    case table::FooterPreflight::footer_not_ready:
      return PreflightAnswer::footer_not_ready;
    case table::FooterPreflight::refused:
      return PreflightAnswer::refused;
  }
  return PreflightAnswer::refused;
}

PreflightAnswer validate(detail::ClickExecutorCore& core, const plan::PlanExecutionLease& execution,
                         const std::shared_ptr<pw::Page>& active) {
  ReduvuzeVEDController& controller = *core.controller;
  const plan::ExecutionContextRef context = plan::plan_execution_context(execution, controller);
  if (!context || !context->attempt_id.empty()) return PreflightAnswer::refused;
  const std::string& provider = context->binding.provider();
  if (!plan::repeated_target_locators(*context->plan).empty() && !providers::repeat_target_click_supported(provider))
    return PreflightAnswer::refused;
  const auto frame_pair = core.binder.bound_plan_frame(active, *context);
  if (!frame_pair) return PreflightAnswer::refused;
  const auto& [page, frame] = *frame_pair;
  // The footer's own rules are its format's; a table without a footer this
  // program reads runs without footer verdicts.
  const table::FooterFormat* footer = table::footer_format_for(provider);
  if (!footer) return PreflightAnswer::passed;
  return answer_of(footer->preflight(*core.reader, controller, execution, *context, page, frame));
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
