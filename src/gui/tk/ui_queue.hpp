#pragma once
// A queue that any thread fills with calls for the Tk thread, and a Tk timer drains.
//
// Thread contract: post() may be called from any thread, also after the queue was
// stopped or the Tk side is gone (the call is then dropped and post answers false);
// start(), stop() and drain() only on the Tk thread. Keep the queue in a shared_ptr:
// workers hold their own reference, so a late post never touches freed memory.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "gui/tk/interp.hpp"

namespace kvaro::tk {

class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  static std::shared_ptr<UiQueue> create(Interp& interp, int interval_ms = 50);
  ~UiQueue();

  bool post(std::function<void()> fn);  // any thread
  void start();                         // Tk thread: drains every interval from now on
  void stop();                          // Tk thread: no more drains; later posts are dropped
  std::size_t drain();                  // Tk thread: runs everything queued, in order
  std::size_t pending() const;
  bool running() const { return timer_ != 0; }

 private:
  UiQueue(Interp& interp, int interval_ms) : interp_(interp), interval_ms_(interval_ms) {}
  void arm();

  Interp& interp_;
  int interval_ms_;
  TimerId timer_ = 0;  // Tk thread only
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> items_;  // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
};

}  // namespace kvaro::tk
