#pragma once
// A queue that any thread fills with calls for the Tk thread, and a Tk timer drains.
//
// Thread contract: post() may be called from any thread, also after the queue was
// stopped or the Tk side is gone (the call is then dropped and post answers false);
// start(), stop() and drain() only on the Tk thread. Keep the queue in a shared_ptr:
// workers hold their own reference, so a late post never touches freed memory.
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "gui/tk/interp.hpp"

namespace kvaro::tk {

// How a queue drains. Every function is called on the Tk thread.
struct UiQueueOptions {
  int interval_ms = 50;
  // Asked before each timed drain and again after it: false ends the timed drains for
  // good (what is queued then never runs). None: always open.
  std::function<bool()> open;
  // Called after each timed drain while the queue stays open.
  std::function<void()> after_drain;
  // Told of a call that threw (drain goes on with the next one). None: logged to "gui.tk".
  std::function<void(std::exception_ptr)> on_error;
};

class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  static std::shared_ptr<UiQueue> create(Interp& interp, int interval_ms = 50);
  static std::shared_ptr<UiQueue> create(Interp& interp, UiQueueOptions options);
  ~UiQueue();

  bool post(std::function<void()> fn);  // any thread
  void start();                         // Tk thread: drains every interval from now on
  void stop();                          // Tk thread: no more drains; later posts are dropped
  std::size_t drain();                  // Tk thread: runs everything queued, in order
  std::size_t pending() const;
  bool running() const { return timer_ != 0; }

 private:
  UiQueue(Interp& interp, UiQueueOptions options) : interp_(interp), options_(std::move(options)) {}
  void arm();
  bool open() const { return !options_.open || options_.open(); }

  Interp& interp_;
  const UiQueueOptions options_;
  TimerId timer_ = 0;  // Tk thread only
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> items_;  // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
};

}  // namespace kvaro::tk
