#pragma once
// The task records of the shared session's two queues, and the page-mode table
// that callers read off the session thread.
//
// A task is shared by its queue and its caller (std::shared_ptr), so a task
// whose caller stopped waiting still runs later and writes into a live record;
// its result is then dropped with the last reference.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "reduvuze_ved/controller/page_task.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

class SessionTask {
 public:
  virtual ~SessionTask() = default;
  // Session thread: calls the function and keeps what it answered or raised,
  // then sets `done`. Never throws.
  void run() {
    try {
      call();
    } catch (...) {
      error = std::current_exception();
    }
    done.set();
  }
  Event done;
  std::exception_ptr error;

 protected:
  virtual void call() = 0;
};

template <class T>
class TypedSessionTask final : public SessionTask {
 public:
  explicit TypedSessionTask(std::function<T()> f) : fn(std::move(f)) {}
  std::function<T()> fn;
  std::optional<T> value;

 protected:
  void call() override { value.emplace(fn()); }
};

template <>
class TypedSessionTask<void> final : public SessionTask {
 public:
  explicit TypedSessionTask(std::function<void()> f) : fn(std::move(f)) {}
  std::function<void()> fn;

 protected:
  void call() override { fn(); }
};

// The source -> open-mode map. The session thread writes it; page_mode reads
// it on any thread. Each call takes the table's own mutex alone.
class PageModeTable {
 public:
  void set(const std::string& source, const std::string& mode) KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    modes_[source] = mode;
  }
  void erase(const std::string& source) KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    modes_.erase(source);
  }
  std::optional<std::string> get(const std::string& source) const KVARO_EXCLUDES(mutex_) {
    AnnotatedLock lock(mutex_);
    const auto it = modes_.find(source);
    if (it == modes_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable AnnotatedMutex mutex_;
  std::map<std::string, std::string> modes_ KVARO_GUARDED_BY(mutex_);
};

}  // namespace kvaro
