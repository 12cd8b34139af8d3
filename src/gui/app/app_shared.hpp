#pragma once
// What the window shares with the threads it starts: the two cross-thread queues, the
// closing and mission flags, the profile store, the session service and the strategy
// engine. The window and every thread hold it by shared_ptr, so destroying the window
// never frees anything a late thread can still reach.
//
// Thread contract: every member is safe from any thread (queues with their own mutex,
// atomics, objects with their own locks). login and logout of the session service go
// through operational_mutex, which nothing else takes.
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kvaro {
class DataManager;
class OperationalSessionService;
class StrategyManager;
}  // namespace kvaro

namespace kvaro::gui {

// An event for the window thread: its kind and the kind's fields in their fixed order
// (numbers as int or double, texts as std::string, records as nlohmann::ordered_json).
struct GuiEvent {
  std::string kind;
  std::vector<std::any> fields;
};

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
  SharedQueue<std::function<void()>> ui_calls;
  SharedQueue<GuiEvent> gui_queue;
  std::atomic<bool> closing{false};
  std::atomic<bool> is_running{false};
  std::atomic<bool> is_armed{false};

  std::shared_ptr<DataManager> data_manager;
  std::shared_ptr<OperationalSessionService> operational_session;  // refers to *data_manager
  std::mutex operational_mutex;
  std::shared_ptr<StrategyManager> strategy_manager;
  std::recursive_mutex chromium_confirmation_lock;

  // Posts an event from any thread.
  void post(std::string kind, std::vector<std::any> fields = {}) {
    gui_queue.put(GuiEvent{std::move(kind), std::move(fields)});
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

  ~AppShared();

 private:
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
};

}  // namespace kvaro::gui
