#pragma once
// The queue that hands winning numbers from a collector's request threads to the
// play loop: first in, first out, bounded (beyond its capacity the oldest number
// is dropped), and stoppable (a stop ends every wait at once).
//
// Thread-safe: any number of producers and consumers. Its mutex is a leaf lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "util/annotated_mutex.hpp"

namespace kvaro {

class LiveNumberQueue {
 public:
  explicit LiveNumberQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  LiveNumberQueue(const LiveNumberQueue&) = delete;
  LiveNumberQueue& operator=(const LiveNumberQueue&) = delete;

  // Queues a number stamped with the monotonic clock; gives how many old numbers
  // were dropped to make room. With `unless_stopped`, a stopped queue takes nothing.
  std::size_t push(int number, bool unless_stopped = false) KVARO_EXCLUDES(mutex_);

  // The next number and the milliseconds it waited in the queue; (none, 0.0) when
  // the time-out passes (at once for 0 or less) or the queue is stopped, even when
  // numbers wait.
  std::pair<std::optional<int>, double> wait(double timeout) KVARO_EXCLUDES(mutex_);

  void drain() KVARO_EXCLUDES(mutex_);
  // Stopping wakes every waiter; `clear` also discards the queued numbers.
  void set_stopped(bool stopped, bool clear = false) KVARO_EXCLUDES(mutex_);
  bool stopped() const { return stopped_.load(); }

 private:
  struct Item {
    int number;
    std::chrono::steady_clock::time_point queued;
  };
  const std::size_t capacity_;
  AnnotatedMutex mutex_;
  std::condition_variable_any cv_;
  std::deque<Item> items_ KVARO_GUARDED_BY(mutex_);
  std::atomic<bool> stopped_{false};  // written under mutex_
};

}  // namespace kvaro
