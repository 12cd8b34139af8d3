// The authorized plan click: the caller's side (claim, one mutating page task,
// finish, timing) and its page task (re-checks, snapshot loop, freshness,
// native click under the plan authority's lock, release of handles).
#include <algorithm>
#include <mutex>

#include "core/runtime/logging.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/controller/metrics.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/execution/click_executor_core.hpp"
#include "reduvuze_ved/execution/plan_click_audit.hpp"
#include "reduvuze_ved/execution/plan_click_snapshot.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "reduvuze_ved/table/footer_format.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "util/annotated_mutex.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::execution {

namespace {

using Handles = std::vector<std::shared_ptr<pw::JSHandle>>;

// The stage timer of one click, marked on the page thread and summarised on
// the caller's, also while a timed-out page task may still mark it.
class ClickTimer {
 public:
  explicit ClickTimer(std::string label) : timer_(std::move(label)) {}
  void mark(const std::string& stage) {
    AnnotatedLock lock(mutex_);
    timer_.mark(stage);
  }
  std::string summary() const {
    AnnotatedLock lock(mutex_);
    return timer_.summary();
  }

 private:
  mutable AnnotatedMutex mutex_;
  StageTimer timer_;
};

// Releases every handle collected, in order, each within 0.5 s; a failed
// release is ignored.
void release_handles(Handles& handles) {
  for (const auto& handle : handles) {
    try {
      table::bounded_dom_call([&](pw::Deadline d) { handle->dispose(d); }, table::PLAN_DOM_DISPOSE_TIMEOUT_SECONDS);
    } catch (...) {
      // The page drops it with the frame; the next handle is still released.
    }
  }
  handles.clear();
}

// What one snapshot check answered: click `element`, refused, or undecided.
struct Checked {
  std::shared_ptr<pw::ElementHandle> element;
  bool refused = false;
};

// One claimed click, shared by the caller and its page task.
struct PlanClick {
  PlanClick(std::shared_ptr<detail::ClickExecutorCore> core_, plan::PlanExecutionLease execution_, std::string locator_)
      : core(std::move(core_)), execution(std::move(execution_)), locator(std::move(locator_)) {}

  std::shared_ptr<detail::ClickExecutorCore> core;
  plan::PlanExecutionLease execution;
  std::string locator;
  plan::ExecutionContextRef context;
  std::int64_t index = -1;  // -1: not claimed
  table::PlacedTargets placed;
  bool covered = false;
  pw::JsValue request;
  bool strict_financial = false;
  std::unique_ptr<ClickTimer> timer;

  // Records `reason`, logs it and answers false.
  bool reject(std::string_view reason) const {
    core->set_rejection(std::string(reason));
    controller_logger()->warning("plan click {} refused: {} (locator={})",
                                 index < 0 ? std::string("-") : std::to_string(index), reason, locator);
    return false;
  }

  Checked refuse(std::string_view reason) const {
    reject(reason);
    return Checked{nullptr, true};
  }

  Checked snapshot_and_check(const std::shared_ptr<pw::Page>& page, const std::shared_ptr<pw::Frame>& frame,
                             Handles& disposable, double deadline, bool with_footer) const;
  bool mutate(const std::shared_ptr<pw::Page>& active) const;
};

Checked PlanClick::snapshot_and_check(const std::shared_ptr<pw::Page>& page, const std::shared_ptr<pw::Frame>& frame,
                                      Handles& disposable, double deadline, bool with_footer) const {
  std::optional<std::string> footer;
  if (with_footer) footer = core->judge.plan_footer_kind(*context);
  const table::FooterFormat* format = footer ? table::footer_format_of_kind(*footer) : nullptr;
  if (format && format->rereads_unreadable() && core->judge.plan_financial_progress(*context).left <= 0) {
    if (strict_financial) return refuse(CLICK_REJECTED_FINANCIAL_CONTEXT);
    footer.reset();
  }
  if (!footer && strict_financial) return refuse(CLICK_REJECTED_FINANCIAL_CONTEXT);

  const double read_started = monotonic_seconds();
  const PlanClickSnapshot snapshot = plan_click_snapshot(page, frame, request, footer, disposable, deadline);
  const double read_seconds = monotonic_seconds() - read_started;
  timer->mark("snapshot");

  if (!plan_snapshot_is_wellformed(snapshot.data)) return refuse(CLICK_REJECTED_SNAPSHOT_INVALID);
  const pw::JsValue& data = *snapshot.data;
  const auto current = core->binder.bound_plan_frame(page, *context, placed, &data);
  if (!current) {
    const std::string& why = core->binder.plan_frame_rejection();
    return refuse(why.empty() ? table::PLAN_FRAME_GONE : std::string_view(why));
  }
  if (current->first != page || current->second != frame) return refuse(CLICK_REJECTED_FRAME_REBOUND);

  const std::string round = plan_round_refusal(context->binding.provider(), index, data.at("round"), [&] {
    std::optional<double> result_at, per_click;
    {
      AnnotatedLock lock(core->mutex);
      result_at = core->plan_result_monotonic;
      per_click = core->plan_click_seconds;
    }
    return plan_wont_fit(result_at, context->plan->physical_locator_sequence.size(),
                         per_click.value_or(table::PLAN_CLICK_SECONDS_DEFAULT), monotonic_seconds());
  });
  if (!round.empty()) return refuse(round);

  if (!snapshot.element) {
    const auto at = static_cast<std::size_t>(index);
    const bool chip = at < context->effects.size() && context->effects[at].is_zero();
    if (chip && plan_chip_out_of_view(data.at("evidence"), locator)) return refuse(CLICK_REJECTED_CHIP_NOT_VISIBLE);
    return refuse(CLICK_REJECTED_ELEMENT_NOT_FOUND);
  }
  if (!footer) return Checked{snapshot.element, false};

  const std::optional<bool> verdict =
      core->judge.plan_footer_verdict(*context, index, page, frame, execution, data.at("financial"), read_seconds);
  if (!verdict) return Checked{};
  if (*verdict) return Checked{snapshot.element, false};
  return refuse(CLICK_REJECTED_FINANCIAL_CONTEXT);
}

bool PlanClick::mutate(const std::shared_ptr<pw::Page>& active) const {
  ReduvuzeVEDController& controller = *core->controller;
  Handles disposable;
  struct Release {
    Handles& handles;
    ~Release() { release_handles(handles); }
  } release{disposable};
  try {
    const double deadline = monotonic_seconds() + table::PLAN_CLICK_DOM_DEADLINE_SECONDS;
    timer->mark("dispatch");
    if (!plan::plan_click_is_current(execution, controller, index)) return reject(CLICK_REJECTED_PLAN_NOT_CURRENT);
    // The plan names its own page and frame; the page the task was handed only
    // leads to the browser context they are looked up in.
    table::PlanFrameLookup resolved = core->binder.plan_page_frame(active, *context);
    if (const auto* why = std::get_if<std::string>(&resolved)) return reject(*why);
    const auto& bound = std::get<table::BoundPageFrame>(resolved);
    const std::shared_ptr<pw::Page> page = bound.page;
    const std::shared_ptr<pw::Frame> frame = bound.frame;
    if (!plan_click_audit_is_current(*context, index)) return reject(CLICK_REJECTED_AUDIT_MISMATCH);
    // A tab behind the one the user has in front renders no frames, and the click
    // waits for them until it times out: the plan's own tab is shown first.
    page->bring_to_front(pw::Deadline::in(std::chrono::milliseconds(1000)));
    timer->mark("front");
    timer->mark("audit");
    PlanFinancialProgress& progress = core->judge.plan_financial_progress(*context);
    bool retaken = false;

    std::shared_ptr<pw::ElementHandle> element;
    std::optional<pw::Point> position;
    while (true) {
      const double started = monotonic_seconds();
      const Checked checked = snapshot_and_check(page, frame, disposable, deadline, retaken ? strict_financial : true);
      if (checked.refused) return false;
      if (!checked.element) {
        progress.left = std::max(0.0, progress.left - (monotonic_seconds() - started));
        if (progress.left <= 0 || controller.stop_requested()) return reject(CLICK_REJECTED_FINANCIAL_CONTEXT);
        controller.pause_unless_stopped(table::PLAYTECH_FINANCIAL_REREAD_INTERVAL);
        continue;
      }
      if (!plan::plan_click_is_current(execution, controller, index)) return reject(CLICK_REJECTED_PLAN_NOT_CURRENT);
      if (!core->binder.plan_table_is_current(*context, *page, *frame)) return reject(table::PLAN_TABLE_CHANGED);
      position.reset();
      if (covered) position = plan_click_center_of(*checked.element, deadline);
      if (monotonic_seconds() - started <= table::PLAN_SNAPSHOT_MAX_AGE_SECONDS) {
        element = checked.element;
        break;
      }
      if (retaken) return reject(CLICK_REJECTED_SNAPSHOT_STALE);
      retaken = true;
      timer->mark("stale");
    }

    const auto click = [&] {
      pw::ClickOptions options;
      if (covered) {
        options.force = true;
        options.position = position;
      }
      element->click(options, pw::Deadline::in(std::chrono::milliseconds(1000)));
    };
    std::function<void()> before_commit;
    {
      AnnotatedLock lock(core->mutex);
      before_commit = core->before_commit;
    }
    if (before_commit) before_commit();
    if (!plan::commit_plan_click(execution, controller, index, click)) return reject(CLICK_REJECTED_COMMIT_REFUSED);
    timer->mark("click");
    return true;
  } catch (const table::PlanDomTimeout&) {
    return reject(CLICK_REJECTED_DOM_TIMEOUT);
  } catch (...) {
    controller_logger()->warning("plan click {} raised: click_exception:{} (locator={})", index,
                                 table::error_type_name(std::current_exception()), locator);
    throw;
  }
}

}  // namespace

pw::Point plan_click_center_of(pw::ElementHandle& element, std::optional<double> deadline) {
  const double allowed = table::bounded_trip_seconds(table::PLAN_DOM_CALL_TIMEOUT_SECONDS, deadline);
  const pw::JsValue size = table::bounded_dom_call(
      [&](pw::Deadline d) {
        return element.evaluate("(el) => { const r = el.getBoundingClientRect(); return [r.width, r.height]; }",
                                pw::JsUndefined{}, d);
      },
      allowed);
  const auto& pair = size.as_array();
  if (pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
    throw std::runtime_error("plan_click_center_invalid");
  return pw::Point{pair[0].as_number() / 2.0, pair[1].as_number() / 2.0};
}

void ClickExecutor::TEST_plant_footer_kind(std::optional<std::string> kind) {
  core_->judge.TEST_plant_footer_kind(std::move(kind));
}

void ClickExecutor::TEST_clear_footer_kind() { core_->judge.TEST_clear_footer_kind(); }

void ClickExecutor::TEST_set_before_commit(std::function<void()> hook) {
  AnnotatedLock lock(core_->mutex);
  core_->before_commit = std::move(hook);
}

bool ClickExecutor::click_authorized_plan_locator(const std::string& locator,
                                                  const plan::PlanExecutionLease& execution) {
  auto click = std::make_shared<PlanClick>(core_, execution, locator);
  core_->set_rejection({});
  ReduvuzeVEDController& controller = *core_->controller;
  auto claim = plan::claim_plan_click(execution, controller, locator);
  if (!claim) return click->reject(CLICK_REJECTED_CLAIM_NONE);
  click->context = std::move(claim->first);
  click->index = claim->second;

  // From here on the claimed click is finished exactly once, whatever happens.
  bool clicked = false;
  const auto finish = [&] {
    plan::finish_plan_click(execution, controller, click->index, clicked);
    if (click->timer) controller_logger()->info("{}", click->timer->summary());
  };
  try {
    click->timer = std::make_unique<ClickTimer>("plan click " + std::to_string(click->index));
    const auto& sequence = click->context->plan->physical_locator_sequence;
    const auto& effects = click->context->effects;
    for (std::size_t i = 0; i < static_cast<std::size_t>(click->index) && i < sequence.size(); ++i)
      if (i < effects.size() && !effects[i].is_zero()) click->placed.insert(sequence[i]);
    click->covered = click->placed.count(locator) > 0 &&
                     providers::covered_target_click_supported(click->context->binding.provider());
    click->request = click->covered
                         ? pw::JsValue(pw::JsObject{{"locator", pw::JsValue(locator)}, {"covered", pw::JsValue(true)}})
                         : pw::JsValue(locator);
    click->strict_financial = core_->reader->original_zero_financial_required();

    const double started = monotonic_seconds();
    clicked =
        controller.run_on_page<bool>([click](const std::shared_ptr<pw::Page>& page) { return click->mutate(page); },
                                     table::PLAN_CLICK_TIMEOUT_SECONDS, /*mutating=*/true, {},
                                     [execution] { plan::close_plan_execution(execution); });
    if (clicked) {
      const double seconds = monotonic_seconds() - started;
      {
        AnnotatedLock lock(core_->mutex);
        core_->plan_click_seconds = next_plan_click_seconds(core_->plan_click_seconds, seconds);
      }
      controller.metrics.record_click();
    } else if (core_->rejection().empty()) {
      click->reject(CLICK_REJECTED_NOT_EXECUTED);
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return clicked;
}

}  // namespace kvaro::execution
