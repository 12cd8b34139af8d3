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
#include <mutex>
#include <optional>

#include "mission/mission_events.hpp"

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
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
};

struct AppShared {
  SharedQueue<MissionEvent> gui_queue;  // the window's typed events
  std::atomic<bool> closing{false};
  std::atomic<bool> is_running{false};
  std::atomic<bool> is_armed{false};

  std::shared_ptr<DataManager> data_manager;
  std::shared_ptr<OperationalSessionService> operational_session;  // refers to *data_manager
  std::mutex operational_mutex;
  std::shared_ptr<StrategyManager> strategy_manager;
  std::recursive_mutex chromium_confirmation_lock;

  // Posts an event for the window from any thread.
  void post(MissionEvent event) { gui_queue.put(std::move(event)); }

  // Where calls for the window thread go: the window's UI-call queue, set by the window
  // (or a test) before the threads that call call_on_ui start.
  using UiCallSink = std::function<bool(std::function<void()>)>;
  void set_ui_call_sink(UiCallSink sink) {
    std::lock_guard lock(ui_sink_mutex_);
    ui_sink_ = std::move(sink);
  }
  // Runs `fn` on the window thread; false when nothing takes it (no window, or the window
  // is closing): the call is then dropped. Any thread.
  bool call_on_ui(std::function<void()> fn) const {
    UiCallSink sink;
    {
      std::lock_guard lock(ui_sink_mutex_);
      sink = ui_sink_;
    }
    return sink && sink(std::move(fn));
  }

  // Interruptible wait for the mission thread and workers: returns true at once, or as
  // soon as, the window closes or the mission flag is cleared; false after `limit`.
  bool wait_for_stop(std::chrono::milliseconds limit) {
    std::unique_lock lock(stop_mutex_);
    return stop_cv_.wait_for(lock, limit, [this] { return closing.load() || !is_running.load(); });
  }
  // Wakes every wait_for_stop (after closing or is_running changed).
  void notify_stop() {
    { std::lock_guard lock(stop_mutex_); }
    stop_cv_.notify_all();
  }

 private:
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  mutable std::mutex ui_sink_mutex_;
  UiCallSink ui_sink_;  // guarded by ui_sink_mutex_
};

}  // namespace kvaro::mission
