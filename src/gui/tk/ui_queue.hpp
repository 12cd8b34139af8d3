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

#include "gui/tk/interp.hpp"
#include "util/annotated_mutex.hpp"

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

  // A queued call may post or stop the queue again: none of these is called with the
  // queue's mutex held.
  bool post(std::function<void()> fn) KVARO_EXCLUDES(mutex_);  // any thread
  void start() KVARO_EXCLUDES(mutex_);                         // Tk thread: drains every interval from now on
  void stop() KVARO_EXCLUDES(mutex_);                          // Tk thread: no more drains; later posts are dropped
  std::size_t drain() KVARO_EXCLUDES(mutex_);                  // Tk thread: runs everything queued, in order
  std::size_t pending() const KVARO_EXCLUDES(mutex_);
  bool running() const { return timer_ != 0; }

 private:
  UiQueue(Interp& interp, UiQueueOptions options) : interp_(interp), options_(std::move(options)) {}
  void arm();
  bool open() const { return !options_.open || options_.open(); }

  Interp& interp_;
  const UiQueueOptions options_;
  TimerId timer_ = 0;  // Tk thread only
  mutable AnnotatedMutex mutex_;
  std::deque<std::function<void()>> items_ KVARO_GUARDED_BY(mutex_);
  bool closed_ KVARO_GUARDED_BY(mutex_) = false;
};

}  // namespace kvaro::tk
