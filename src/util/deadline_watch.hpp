#pragma once
// A limit for a whole blocking transfer. A transport's own time-outs bound one
// wait for data; a peer that sends a byte just before each wait would end
// keeps a request alive for ever. A DeadlineWatch runs `on_deadline` once, on a
// thread of its own, when the deadline passes while the watch lives (the
// transport's stop(), which shuts its socket down), and then tells fired().
// The destructor ends the watch without calling it and waits for the thread.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "util/steady_clock.hpp"

namespace kvaro {

class DeadlineWatch {
 public:
  DeadlineWatch(SteadyClock::time_point deadline, std::function<void()> on_deadline)
      : thread_([this, deadline, fire = std::move(on_deadline)] {
          std::unique_lock lock(mutex_);
          if (cv_.wait_until(lock, deadline, [this] { return done_; })) return;
          fired_.store(true);
          lock.unlock();
          fire();
        }) {}
  ~DeadlineWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // Whether the deadline passed (and `on_deadline` ran or is running).
  bool fired() const { return fired_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace kvaro
