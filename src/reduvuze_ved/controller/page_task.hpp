#pragma once
// The page-task record of the controller's queue, its two errors and the
// manual-reset event the controller waits on.
#include <any>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kvaro {
namespace pw {
class Page;
}

inline constexpr const char* LIFECYCLE_RUNNING = "running";
inline constexpr const char* LIFECYCLE_STOPPING = "stopping";
inline constexpr const char* LIFECYCLE_STOPPED = "stopped";
inline constexpr const char* LIFECYCLE_ERROR = "chromium_lifecycle_stopped";

// The refusal of every operation outside a run: "chromium_lifecycle_stopped".
class LifecycleStoppedError : public std::runtime_error {
 public:
  LifecycleStoppedError() : std::runtime_error(LIFECYCLE_ERROR) {}
};

// The submitter stopped waiting for its task ("Timeout executando comando no
// Chromium"); the task is not withdrawn.
class PageTaskTimeout : public std::runtime_error {
 public:
  PageTaskTimeout() : std::runtime_error("Timeout executando comando no Chromium") {}
};

// A manual-reset event.
class Event {
 public:
  void set() {
    {
      std::lock_guard lock(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard lock(m_);
    set_ = false;
  }
  bool is_set() const {
    std::lock_guard lock(m_);
    return set_;
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return set_; });
  }
  // True when the event is set within `seconds` (0 or less: no wait).
  bool wait_for(double seconds) {
    std::unique_lock lock(m_);
    if (!(seconds > 0)) return set_;
    if (seconds > 1e7) seconds = 1e7;
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return set_; });
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

// The outcome of a task: what its function returned, or the error it raised.
struct PageTaskHolder {
  bool has_value = false;
  std::any value;
  std::exception_ptr error;
};

using PageFn = std::function<std::any(const std::shared_ptr<pw::Page>&)>;
using PageTaskOnComplete = std::function<void(const PageTaskHolder&, bool timed_out)>;
using PageTaskOnTimeout = std::function<void()>;

struct PageTask {
  PageFn fn;
  Event done;
  PageTaskHolder holder;
  std::string generation;
  bool mutating = false;
  PageTaskOnComplete on_complete;
  PageTaskOnTimeout on_timeout;

  // Under the completion lock: marks the task timed out and runs on_timeout
  // (its error dropped), unless the task is already completed (then false).
  bool mark_timed_out();
  // Once only: runs on_complete (its error dropped), then sets `done`.
  void complete();

  std::mutex _completion_lock;
  bool _completed = false;
  bool _timed_out = false;
};

}  // namespace kvaro
