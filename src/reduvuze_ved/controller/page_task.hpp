#pragma once
// The page-task records of the controller's queue, their errors and the
// manual-reset event the controller waits on.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "util/annotated_mutex.hpp"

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

// The completion of a task could not be delivered: its on_complete callback
// failed. The submitter still waiting gets this in place of the value (the page
// work itself has run).
class PageTaskCompletionError : public std::runtime_error {
 public:
  explicit PageTaskCompletionError(const std::string& why)
      : std::runtime_error("Falha ao concluir comando no Chromium: " + why) {}
};

// A manual-reset event.
class Event {
 public:
  void set() KVARO_EXCLUDES(m_) {
    {
      AnnotatedLock lock(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void clear() KVARO_EXCLUDES(m_) {
    AnnotatedLock lock(m_);
    set_ = false;
  }
  bool is_set() const KVARO_EXCLUDES(m_) {
    AnnotatedLock lock(m_);
    return set_;
  }
  void wait() KVARO_EXCLUDES(m_) {
    AnnotatedUniqueLock lock(m_);
    cv_.wait(lock, [&]() KVARO_REQUIRES(m_) { return set_; });
  }
  // True when the event is set within `seconds` (0 or less: no wait).
  bool wait_for(double seconds) KVARO_EXCLUDES(m_) {
    AnnotatedUniqueLock lock(m_);
    if (!(seconds > 0)) return set_;
    if (seconds > 1e7) seconds = 1e7;
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&]() KVARO_REQUIRES(m_) { return set_; });
  }

 private:
  mutable AnnotatedMutex m_;
  std::condition_variable_any cv_;
  bool set_ KVARO_GUARDED_BY(m_) = false;
};

// What a task's function returned (T), or the error it raised, or the refusal.
template <class T>
struct PageTaskOutcome {
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct PageTaskOutcome<void> {
  std::exception_ptr error;
};

template <class T>
using PageTaskFn = std::function<T(const std::shared_ptr<pw::Page>&)>;
template <class T>
using PageTaskOnComplete = std::function<void(const PageTaskOutcome<T>&, bool timed_out)>;
using PageTaskOnTimeout = std::function<void()>;

// The record the queue holds, whatever the task returns.
class PageTaskRecord {
 public:
  virtual ~PageTaskRecord() = default;

  Event done;
  std::string generation;
  bool mutating = false;
  PageTaskOnTimeout on_timeout;

  // Page thread: runs the function and keeps what it returned or raised.
  virtual void run(const std::shared_ptr<pw::Page>& page) = 0;
  // Makes `error` the outcome (a task refused before it ran).
  virtual void fail(std::exception_ptr error) = 0;
  virtual std::exception_ptr error() const = 0;

  // Under the completion lock: marks the task timed out and runs on_timeout
  // (a failure of it is logged; the submitter gets PageTaskTimeout either way),
  // unless the task is already completed (then false).
  bool mark_timed_out() KVARO_EXCLUDES(_completion_lock);
  // Once only: runs on_complete, then sets `done`. A failure of on_complete is
  // logged and, when the submitter still waits and the task did not fail by
  // itself, handed to it as PageTaskCompletionError.
  void complete() KVARO_EXCLUDES(_completion_lock);

 protected:
  // Calls the task's on_complete with its outcome; may throw.
  virtual void notify_complete(bool timed_out) = 0;

 private:
  AnnotatedMutex _completion_lock;
  bool _completed KVARO_GUARDED_BY(_completion_lock) = false;
  bool _timed_out KVARO_GUARDED_BY(_completion_lock) = false;
};

// A task whose function returns T (void: nothing).
template <class T>
class PageTask final : public PageTaskRecord {
 public:
  PageTaskFn<T> fn;
  PageTaskOnComplete<T> on_complete;
  PageTaskOutcome<T> outcome;

  void run(const std::shared_ptr<pw::Page>& page) override {
    try {
      if constexpr (std::is_void_v<T>) {
        fn(page);
      } else {
        outcome.value.emplace(fn(page));
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
  }
  void fail(std::exception_ptr error) override { outcome.error = std::move(error); }
  std::exception_ptr error() const override { return outcome.error; }

 protected:
  void notify_complete(bool timed_out) override {
    if (on_complete) on_complete(outcome, timed_out);
  }
};

}  // namespace kvaro
