#pragma once
// What the window shares with the threads it starts: the typed event queue, the way to
// the window's UI-call queue, the closing and mission flags, the profile store, the
// session service and the strategy engine. The window, its mission runner and every thread hold it by shared_ptr, so
// destroying the window never frees anything a late thread can still reach.
//
// Thread contract: every member is safe from any thread (queues with their own mutex,
// atomics, objects with their own locks). login and logout of the session service go
// through operational_mutex, which nothing else takes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "mission/mission_events.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {
class DataManager;
class OperationalSessionService;
class StrategyManager;
}  // namespace kvaro

namespace kvaro::mission {

// An unbounded FIFO that many threads fill and one takes from; putting never blocks.
template <class T>
class SharedQueue {
 public:
  void put(T item) {
    AnnotatedLock lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::optional<T> take() {
    AnnotatedLock lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  bool empty() const {
    AnnotatedLock lock(mutex_);
    return items_.empty();
  }
  std::size_t size() const {
    AnnotatedLock lock(mutex_);
    return items_.size();
  }

 private:
  mutable AnnotatedMutex mutex_;
  std::deque<T> items_ KVARO_GUARDED_BY(mutex_);
};

struct AppShared {
  SharedQueue<MissionEvent> gui_queue;  // the window's typed events
  std::atomic<bool> closing{false};
  std::atomic<bool> is_running{false};
  std::atomic<bool> is_armed{false};

  std::shared_ptr<DataManager> data_manager;
  std::shared_ptr<OperationalSessionService> operational_session;  // refers to *data_manager
  // Held around the session service's login and logout only: the profile-opening
  // thread's login ends before the closing window's logout begins. The pointer itself
  // is set once, before any thread, and other calls on the service need no lock.
  AnnotatedMutex operational_mutex;
  std::shared_ptr<StrategyManager> strategy_manager;
  // Re-entrant; the browser group keeps its submission receipts and the count of
  // submissions in flight under it, between the mission thread and the window thread,
  // and it comes first in the browser lock order (before the session's command lease).
  // This build keeps no receipt: closing the browser side only takes and releases it.
  AnnotatedRecursiveMutex chromium_confirmation_lock;

  // Posts an event for the window from any thread.
  void post(MissionEvent event) { gui_queue.put(std::move(event)); }

  // Where calls for the window thread go: the window's UI-call queue, set by the window
  // (or a test) before the threads that call call_on_ui start.
  using UiCallSink = std::function<bool(std::function<void()>)>;
  void set_ui_call_sink(UiCallSink sink) KVARO_EXCLUDES(ui_sink_mutex_) {
    AnnotatedLock lock(ui_sink_mutex_);
    ui_sink_ = std::move(sink);
  }
  // Runs `fn` on the window thread; false when nothing takes it (no window, or the window
  // is closing): the call is then dropped. Any thread.
  bool call_on_ui(std::function<void()> fn) const KVARO_EXCLUDES(ui_sink_mutex_) {
    UiCallSink sink;
    {
      AnnotatedLock lock(ui_sink_mutex_);
      sink = ui_sink_;
    }
    return sink && sink(std::move(fn));
  }

  // Interruptible wait for the mission thread and workers: returns true at once, or as
  // soon as, the window closes or the mission flag is cleared; false after `limit`.
  bool wait_for_stop(std::chrono::milliseconds limit) KVARO_EXCLUDES(stop_mutex_) {
    AnnotatedUniqueLock lock(stop_mutex_);
    return stop_cv_.wait_for(lock, limit, [this] { return closing.load() || !is_running.load(); });
  }
  // Wakes every wait_for_stop (after closing or is_running changed).
  void notify_stop() KVARO_EXCLUDES(stop_mutex_) {
    // Taking the mutex once orders the flag's change before the wake-up, so a waiter
    // that checked the flags just before cannot miss it.
    { AnnotatedLock lock(stop_mutex_); }
    stop_cv_.notify_all();
  }

 private:
  // Guards no field (the flags are atomics): it only keeps a change and its wake-up in order.
  AnnotatedMutex stop_mutex_;
  std::condition_variable_any stop_cv_;
  mutable AnnotatedMutex ui_sink_mutex_;
  UiCallSink ui_sink_ KVARO_GUARDED_BY(ui_sink_mutex_);
};

}  // namespace kvaro::mission
