#pragma once
// SpinFlowMonitor: ties the spin-flow watchdog to the result counter of the play loop's
// live number source, for one mission. It only reads the source's status; it never
// clicks and never talks to the table. It returns classifications, events and texts;
// the window shows them.
//
// Thread contract: start(), poll() and is_live() may be called from any thread (the
// window thread polls, the mission thread asks the bet gate); each holds the monitor's
// own mutex for its whole run, getter and status() included, so neither may call back
// into the monitor. stopped() and state() never wait.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/live_source/live_number_feed.hpp"
#include "core/live_source/spin_flow_watchdog.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro::mission {

inline constexpr const char* STALL_STOP_REASON = "SPIN_FLOW_STALLED";

// "Sem giros há <s> s — a mesa pode ter desconectado por inatividade. Confira a página."
std::string stall_warning_text(const FlowState& state);
// "Sem giros da mesa há <min> min — seguindo; confira a página"
std::string stall_continuing_text(const FlowState& state);

class SpinFlowMonitor {
 public:
  using SourceGetter = std::function<std::shared_ptr<LiveNumberFeed>()>;
  using Clock = std::function<double()>;  // seconds of one monotonic clock

  explicit SpinFlowMonitor(SourceGetter source_getter, Clock clock = {},
                           std::optional<SpinFlowWatchdog> watchdog = std::nullopt);
  SpinFlowMonitor(const SpinFlowMonitor&) = delete;
  SpinFlowMonitor& operator=(const SpinFlowMonitor&) = delete;

  // Clears the flags and restarts the watch now; the current count is no spin.
  FlowState start() KVARO_EXCLUDES(mutex_);
  // The state and the event ("warn", "stop", "recovered" or empty).
  std::pair<FlowState, std::string> poll(bool latch_stop = true) KVARO_EXCLUDES(mutex_);
  // The bet gate: false once a stop is latched; else whether a fresh read is "live".
  bool is_live() KVARO_EXCLUDES(mutex_);
  bool stopped() const { return stopped_.load(); }
  FlowState state() const KVARO_EXCLUDES(mutex_);

 private:
  // The getter and the source's status run under the mutex, so a poll and the bet
  // gate never read the source at the same time.
  std::optional<std::int64_t> result_count() KVARO_REQUIRES(mutex_);
  double now() const;
  FlowState observe_locked() KVARO_REQUIRES(mutex_);

  SourceGetter source_getter_;
  Clock clock_;
  mutable AnnotatedMutex mutex_;
  SpinFlowWatchdog watchdog_ KVARO_GUARDED_BY(mutex_);
  bool warned_ KVARO_GUARDED_BY(mutex_) = false;
  // Also written under the mutex; read without it by stopped().
  std::atomic<bool> stopped_{false};
  bool stop_warned_ KVARO_GUARDED_BY(mutex_) = false;
  FlowState state_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro::mission
