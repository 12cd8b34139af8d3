#include "reduvuze_ved/execution/controller_bet_page.hpp"

#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/table/footer_format.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_probe.hpp"

namespace kvaro::execution {

ControllerBetPage::ControllerBetPage(std::shared_ptr<ReduvuzeVEDController> controller,
                                     std::shared_ptr<table::TableProbe> probe,
                                     std::shared_ptr<table::FooterReader> reader, std::shared_ptr<ClickExecutor> clicks)
    : controller_(std::move(controller)),
      probe_(std::move(probe)),
      reader_(std::move(reader)),
      clicks_(std::move(clicks)) {}

std::shared_ptr<const plan::PlanController> ControllerBetPage::plan_controller() const { return controller_; }

BetExecutorPage::PreflightAnswer ControllerBetPage::validate_plan_execution(const plan::PlanExecutionLease& execution) {
  const execution::PreflightAnswer answer = clicks_->validate_plan_execution(execution);
  if (answer == execution::PreflightAnswer::passed) return true;
  const std::string_view code = preflight_refusal_code(answer);
  if (!code.empty()) return std::string(code);
  return false;
}

bool ControllerBetPage::click_locator(const std::string& locator, const plan::PlanExecutionLease* execution) {
  try {
    return clicks_->click_locator(locator, execution ? std::optional<plan::PlanExecutionLease>(*execution)
                                                     : std::optional<plan::PlanExecutionLease>());
  } catch (const LifecycleStoppedError&) {
    throw BetExecutionInterrupted();  // the run was stopped under the bet
  }
}

std::string ControllerBetPage::last_plan_click_rejection() const { return clicks_->last_plan_click_rejection(); }

table::TableIdentityRevalidation ControllerBetPage::revalidate_table_identity(
    const providers::SemanticCapabilityMap& map) {
  return table::revalidate_table_identity(*probe_, &map);
}

std::optional<table::FooterProof> ControllerBetPage::confirm_plan_financial_effect(
    const plan::PlanExecutionLease& execution) {
  // The footer of the plan's bound provider proves its stake, or none does.
  const plan::ExecutionContextRef context = plan::plan_execution_context(execution, *controller_);
  const table::FooterFormat* footer = context ? table::footer_format_for(context->binding.provider()) : nullptr;
  if (!footer) return std::nullopt;
  return footer->confirm_effect(*reader_, execution);
}

bool ControllerBetPage::pause_unless_stopped(double seconds) {
  if (seconds <= 0) return !controller_->stop_requested();
  return controller_->pause_unless_stopped(seconds);
}

bool ControllerBetPage::on_page_thread() const { return controller_ && controller_->on_page_thread(); }

}  // namespace kvaro::execution
