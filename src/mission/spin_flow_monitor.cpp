#include "mission/spin_flow_monitor.hpp"

#include <chrono>
#include <cmath>

#include "util/steady_clock.hpp"

namespace kvaro::mission {

std::string stall_warning_text(const FlowState& state) {
  const auto seconds = static_cast<long long>(std::trunc(state.seconds_since_result));
  return "Sem giros há " + std::to_string(seconds) +
         " s — a mesa pode ter desconectado por inatividade. Confira a página.";
}

std::string stall_continuing_text(const FlowState& state) {
  long long minutes = static_cast<long long>(std::floor(state.seconds_since_result / 60.0));
  if (minutes < 1) minutes = 1;
  return "Sem giros da mesa há " + std::to_string(minutes) + " min — seguindo; confira a página";
}

SpinFlowMonitor::SpinFlowMonitor(SourceGetter source_getter, Clock clock, std::optional<SpinFlowWatchdog> watchdog)
    : source_getter_(std::move(source_getter)),
      clock_(std::move(clock)),
      watchdog_(watchdog ? std::move(*watchdog) : SpinFlowWatchdog()),
      state_{WAITING, 0.0, watchdog_.typical_interval_s()} {}

double SpinFlowMonitor::now() const {
  if (clock_) return clock_();
  return monotonic_seconds();
}

// A source that is missing or fails counts as no news.
std::optional<std::int64_t> SpinFlowMonitor::result_count() {
  try {
    if (!source_getter_) return std::nullopt;
    std::shared_ptr<LiveNumberFeed> source = source_getter_();
    if (!source) return std::nullopt;
    const nlohmann::ordered_json status = source->status();
    if (!status.is_object()) return std::nullopt;
    auto it = status.find("result_count");
    if (it == status.end()) return std::nullopt;
    if (it->is_boolean()) return std::nullopt;
    return _valid_count(nlohmann::json(*it));
  } catch (...) {
    // A source that cannot tell its count has given no news this poll.
    return std::nullopt;
  }
}

FlowState SpinFlowMonitor::observe_locked() {
  const std::optional<std::int64_t> count = result_count();
  state_ = watchdog_.observe(count, now());
  return state_;
}

FlowState SpinFlowMonitor::start() {
  AnnotatedLock lock(mutex_);
  warned_ = false;
  stopped_.store(false);
  stop_warned_ = false;
  const double t = now();
  watchdog_.reset(t, result_count());
  state_ = watchdog_.observe(std::nullopt, now());
  return state_;
}

std::pair<FlowState, std::string> SpinFlowMonitor::poll(bool latch_stop) {
  AnnotatedLock lock(mutex_);
  if (stopped_.load()) return {state_, {}};
  const FlowState s = observe_locked();
  std::string event;
  if (s.state == STALLED_STOP) {
    if (latch_stop) {
      warned_ = true;
      stopped_.store(true);
      event = "stop";
    } else if (!stop_warned_) {
      warned_ = true;
      stop_warned_ = true;
      event = "stop";
    } else {
      warned_ = true;
    }
  } else if (s.state == STALLED_WARN) {
    if (!warned_) {
      warned_ = true;
      event = "warn";
    }
  } else {
    stop_warned_ = false;
    if (warned_) {
      warned_ = false;
      event = "recovered";
    }
  }
  return {s, event};
}

bool SpinFlowMonitor::is_live() {
  AnnotatedLock lock(mutex_);
  if (stopped_.load()) return false;
  return observe_locked().state == LIVE;
}

FlowState SpinFlowMonitor::state() const {
  AnnotatedLock lock(mutex_);
  return state_;
}

}  // namespace kvaro::mission
