#pragma once
// A queue that any thread fills with calls for the Tk thread, and a Tk timer drains.
// With `wake_on_post`, a post also wakes the Tk thread's event loop at once, so a call
// runs at the loop's next turn instead of waiting out the interval.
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

struct Tcl_Event;
struct Tcl_ThreadId_;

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
  // A post also drains at the Tk loop's next turn (a Tcl event queued to the Tk thread,
  // never a timer armed from the posting thread). The interval's drains go on beside it,
  // with the same `open` check and `after_drain`.
  bool wake_on_post = false;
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
  void wake() KVARO_EXCLUDES(mutex_);  // any thread: one pending wake at a time
  void woken();                        // Tk thread: the wake's drain
  static int wake_event(::Tcl_Event* event, int flags);

  Interp& interp_;
  const UiQueueOptions options_;
  TimerId timer_ = 0;                     // Tk thread only
  ::Tcl_ThreadId_* tk_thread_ = nullptr;  // the thread that created the queue
  mutable AnnotatedMutex mutex_;
  std::deque<std::function<void()>> items_ KVARO_GUARDED_BY(mutex_);
  bool closed_ KVARO_GUARDED_BY(mutex_) = false;
  bool started_ KVARO_GUARDED_BY(mutex_) = false;
  bool wake_pending_ KVARO_GUARDED_BY(mutex_) = false;
};

}  // namespace kvaro::tk
