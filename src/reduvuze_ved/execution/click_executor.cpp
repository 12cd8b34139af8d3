#include "reduvuze_ved/execution/click_executor.hpp"

#include <cmath>
#include <stdexcept>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/execution/click_executor_core.hpp"
#include "reduvuze_ved/providers/provider_kind.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "reduvuze_ved/table/round_state.hpp"
#include "reduvuze_ved/table/table_probe_evidence.hpp"
#include "util/refusal_code.hpp"

namespace kvaro::execution {

std::string_view preflight_refusal_code(PreflightAnswer answer) {
  switch (answer) {
    case PreflightAnswer::insufficient_balance:
      return to_text(RefusalCode::insufficient_balance);
    case PreflightAnswer::footer_not_ready:
      return to_text(RefusalCode::footer_not_ready);
    case PreflightAnswer::passed:
    case PreflightAnswer::refused:
      break;
  }
  return {};
}

bool is_evolution_financial_locator(std::string_view locator) {
  return locator.rfind("evolution.chip.", 0) == 0 || locator.rfind("evolution.bet.", 0) == 0;
}

bool is_betting_family_locator(std::string_view locator) {
  for (const std::string_view prefix : {"chipsPanel.", "betPlace.", "pragmatic.bet.", "skywind.", "semantic."})
    if (locator.rfind(prefix, 0) == 0) return true;
  return is_evolution_financial_locator(locator);
}

// ---------------------------------------------------------------- per-click checks

std::string plan_round_refusal(const std::string& provider, std::int64_t index, const pw::JsValue& raw,
                               const std::function<bool()>& wont_fit) {
  if (!providers::has_dealer_round_state(provider)) return {};
  const RoundState state = table::round_state_from_value(raw).value_or(RoundState::closed);
  if (state == RoundState::closed) return std::string(CLICK_REJECTED_ROUND_CLOSED);
  if (state == RoundState::last && index == 0) {
    controller_logger()->warning("plan: 'ultimas apostas' no inicio; plano nao iniciado");
    return std::string(CLICK_REJECTED_ROUND_CLOSING);
  }
  if (index == 0 && wont_fit && wont_fit()) return std::string(CLICK_REJECTED_PLAN_WONT_FIT);
  return {};
}

bool plan_wont_fit(std::optional<double> result_at, std::size_t clicks, double per_click, double now) {
  if (!result_at || !std::isfinite(*result_at)) return false;
  const double projected = now + static_cast<double>(clicks) * per_click - *result_at;
  if (!(projected > table::PLAN_FINISH_DEADLINE_AFTER_RESULT_SECONDS)) return false;
  controller_logger()->warning("plan: nao cabe na janela (previsto {:.1f}s apos resultado, {} cliques)", projected,
                               clicks);
  return true;
}

double next_plan_click_seconds(std::optional<double> current, double seconds) {
  return 0.7 * current.value_or(table::PLAN_CLICK_SECONDS_DEFAULT) + 0.3 * seconds;
}

bool plan_chip_out_of_view(const pw::JsValue& evidence, const std::string& locator) {
  try {
    std::size_t found = 0;
    bool enabled = false, hit = false;
    for (const auto& item : table::sanitize_table_probe_evidence(evidence)) {
      if (item.locator != locator) continue;
      ++found;
      enabled = item.enabled;
      hit = item.hit_test;
    }
    return found == 1 && enabled && !hit;
  } catch (...) {
    return false;  // not diagnosed: the click is refused as an element not found
  }
}

// ---------------------------------------------------------------- the executor

ClickExecutor::ClickExecutor(std::shared_ptr<ReduvuzeVEDController> controller, const table::TableProbe& probe,
                             std::shared_ptr<table::FooterReader> reader)
    : core_(std::make_shared<detail::ClickExecutorCore>(std::move(controller), probe, std::move(reader))) {
  core_->controller->attach_run_scoped_state(core_->tickets);
}

ClickExecutor::~ClickExecutor() = default;

std::string ClickExecutor::last_plan_click_rejection() const { return core_->rejection(); }

void ClickExecutor::set_plan_result_monotonic(std::optional<double> at) {
  AnnotatedLock lock(core_->mutex);
  core_->plan_result_monotonic = at;
}

std::optional<double> ClickExecutor::plan_result_monotonic() const {
  AnnotatedLock lock(core_->mutex);
  return core_->plan_result_monotonic;
}

std::optional<double> ClickExecutor::plan_click_seconds() const {
  AnnotatedLock lock(core_->mutex);
  return core_->plan_click_seconds;
}

const ExecutionTicketLease& ClickExecutor::ticket_state() const { return *core_->tickets; }

}  // namespace kvaro::execution
