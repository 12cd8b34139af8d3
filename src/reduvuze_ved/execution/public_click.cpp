// click_locator: the one public click and its three roads.
#include <chrono>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/execution/click_executor_core.hpp"
#include "reduvuze_ved/providers/locator_resolution.hpp"
#include "reduvuze_ved/table/locator_clicks.hpp"

namespace kvaro::execution {

namespace {

constexpr double kGenericClickTimeoutSeconds = 10.0;

// A click that was made is counted; a failing count never makes it a click
// not made (the road would try another way and click twice).
void count_click(ReduvuzeVEDController& controller) {
  try {
    controller.metrics.record_click();
  } catch (...) {
    controller_logger()->log(Level::Warning, "click_locator: contagem do clique falhou", std::current_exception());
  }
}

bool in_viewport(const ReduvuzeVEDConfig& config, double x, double y) {
  return x >= 0 && x <= static_cast<double>(config.viewport_width) && y >= 0 &&
         y <= static_cast<double>(config.viewport_height);
}

}  // namespace

bool ClickExecutor::click_locator(const std::string& locator,
                                  const std::optional<plan::PlanExecutionLease>& execution) {
  if (execution) return click_authorized_plan_locator(locator, *execution);
  if (is_evolution_financial_locator(locator)) return click_evolution_execution_ticket(locator);
  if (is_betting_family_locator(locator)) {
    // Chips and bet spots move money: only an authorized plan clicks them.
    controller_logger()->warning("click_locator recusado: localizador de aposta sem plano autorizado (locator={})",
                                 locator);
    return false;
  }
  ReduvuzeVEDController& controller = *core_->controller;

  // A page task that times out may still click: its outcome is unknown, so
  // the road ends there and never tries a second way.
  if (const auto selector = providers::locator_to_css_selector(locator)) {
    try {
      if (controller.run_on_page<bool>(
              [selector = *selector](const std::shared_ptr<pw::Page>& page) {
                return table::click_via_locator(page, selector);
              },
              kGenericClickTimeoutSeconds, /*mutating=*/true)) {
        count_click(controller);
        return true;
      }
    } catch (const PageTaskTimeout&) {
      return false;
    } catch (...) {
      // Not clicked: the box road follows.
    }
  }
  if (locator.rfind("evolution.", 0) == 0) {
    try {
      if (const auto box = table::locator_box(controller, locator)) {
        const double x = box->x + box->width / 2.0, y = box->y + box->height / 2.0;
        if (in_viewport(controller.config, x, y)) {
          table::click_viewport(controller, x, y);
          count_click(controller);
          return true;
        }
      }
    } catch (const PageTaskTimeout&) {
      return false;
    } catch (...) {
      // No usable box: the on-page click follows.
    }
    try {
      if (!controller.run_on_page<bool>(
              [locator](const std::shared_ptr<pw::Page>& page) { return table::click_locator_on_page(page, locator); },
              kGenericClickTimeoutSeconds, /*mutating=*/true))
        return false;
      count_click(controller);
      return true;
    } catch (...) {
      return false;
    }
  }
  const auto box = table::locator_box(controller, locator);
  if (!box) return false;
  table::click_viewport(controller, box->x + box->width / 2.0, box->y + box->height / 2.0);
  count_click(controller);
  return true;
}

}  // namespace kvaro::execution
