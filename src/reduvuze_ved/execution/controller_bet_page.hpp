#pragma once
// ControllerBetPage: the bet executor's view of one live table, made of the
// page controller, its table probe, its footer reader and its click executor.
// Every call runs its page work as the controller's page tasks while the
// calling thread waits, so it must not be called on the page thread.
//
// A stop of the controller while a real plan runs cancels the bet: the click
// or pause it interrupts answers BetExecutionInterrupted, which the executor
// journals as "execution_interrupted".
#include <memory>

#include "reduvuze_ved/execution/bet_executor.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"

namespace kvaro::table {
class TableProbe;
class FooterReader;
}  // namespace kvaro::table

namespace kvaro::execution {

class ControllerBetPage final : public BetExecutorPage {
 public:
  ControllerBetPage(std::shared_ptr<ReduvuzeVEDController> controller, std::shared_ptr<table::TableProbe> probe,
                    std::shared_ptr<table::FooterReader> reader, std::shared_ptr<ClickExecutor> clicks);

  std::shared_ptr<const plan::PlanController> plan_controller() const override;
  PreflightAnswer validate_plan_execution(const plan::PlanExecutionLease& execution) override;
  bool click_locator(const std::string& locator, const plan::PlanExecutionLease* execution) override;
  std::string last_plan_click_rejection() const override;
  table::TableIdentityRevalidation revalidate_table_identity(const providers::SemanticCapabilityMap& map) override;
  std::optional<table::FooterProof> confirm_plan_financial_effect(const plan::PlanExecutionLease& execution) override;
  bool pause_unless_stopped(double seconds) override;
  bool on_page_thread() const override;

  ClickExecutor& clicks() { return *clicks_; }

 private:
  std::shared_ptr<ReduvuzeVEDController> controller_;
  std::shared_ptr<table::TableProbe> probe_;
  std::shared_ptr<table::FooterReader> reader_;
  std::shared_ptr<ClickExecutor> clicks_;
};

}  // namespace kvaro::execution
