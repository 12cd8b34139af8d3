#pragma once
// The state a ClickExecutor shares with its page tasks (internal to
// execution/): a page task the caller stopped waiting for still runs later on
// the page thread and keeps this core alive.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/execution/execution_ticket_lease.hpp"
#include "reduvuze_ved/execution/plan_footer_verdict.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/plan_frame.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {
class ReduvuzeVEDController;
}

namespace kvaro::execution {

namespace detail {

struct ClickExecutorCore {
  ClickExecutorCore(std::shared_ptr<ReduvuzeVEDController> controller_, const table::TableProbe& probe_,
                    std::shared_ptr<table::FooterReader> reader_)
      : controller(std::move(controller_)),
        probe(table::TableProbe::Shared{}, probe_),
        binder(probe),
        reader(std::move(reader_)),
        judge(*reader),
        tickets(std::make_shared<ExecutionTicketLease>()) {}

  std::string rejection() const KVARO_EXCLUDES(mutex) {
    AnnotatedLock lock(mutex);
    return last_plan_click_rejection;
  }
  void set_rejection(std::string reason) KVARO_EXCLUDES(mutex) {
    AnnotatedLock lock(mutex);
    last_plan_click_rejection = std::move(reason);
  }

  const std::shared_ptr<ReduvuzeVEDController> controller;
  table::TableProbe probe;
  // Page thread only (inside page tasks, one at a time).
  table::PlanFrameBinder binder;
  const std::shared_ptr<table::FooterReader> reader;
  PlanFooterJudge judge;
  const std::shared_ptr<ExecutionTicketLease> tickets;

  // A leaf: held only to read or write these fields.
  mutable AnnotatedMutex mutex;
  std::string last_plan_click_rejection KVARO_GUARDED_BY(mutex);
  std::optional<double> plan_click_seconds KVARO_GUARDED_BY(mutex);
  std::optional<double> plan_result_monotonic KVARO_GUARDED_BY(mutex);
  std::function<void()> before_commit KVARO_GUARDED_BY(mutex);  // tests only
};

}  // namespace detail

}  // namespace kvaro::execution
