#include "gui/tk/ui_queue.hpp"

#include <tcl.h>

#include <exception>
#include <new>

#include "gui/gui_log.hpp"

namespace kvaro::tk {

std::shared_ptr<UiQueue> UiQueue::create(Interp& interp, int interval_ms) {
  UiQueueOptions options;
  options.interval_ms = interval_ms;
  return create(interp, std::move(options));
}

std::shared_ptr<UiQueue> UiQueue::create(Interp& interp, UiQueueOptions options) {
  std::shared_ptr<UiQueue> queue(new UiQueue(interp, std::move(options)));
  queue->tk_thread_ = Tcl_GetCurrentThread();
  return queue;
}

namespace {

// The Tcl event that carries a wake to the Tk thread. Tcl frees the block itself once
// the handler answers 1; the queue is reached through a weak reference, so a wake that
// outlives its queue does nothing.
struct WakeEvent {
  Tcl_Event header;
  std::weak_ptr<UiQueue> queue;
};

}  // namespace

UiQueue::~UiQueue() {
  if (timer_ != 0 && Interp::current() == &interp_) interp_.after_cancel(timer_);
}

bool UiQueue::post(std::function<void()> fn) {
  {
    AnnotatedLock lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(fn));
    if (!options_.wake_on_post || !started_ || wake_pending_) return true;
    wake_pending_ = true;
  }
  wake();
  return true;
}

void UiQueue::wake() {
  auto* event = static_cast<WakeEvent*>(static_cast<void*>(ckalloc(sizeof(WakeEvent))));
  event->header.proc = &UiQueue::wake_event;
  event->header.nextPtr = nullptr;
  new (&event->queue) std::weak_ptr<UiQueue>(weak_from_this());
  Tcl_ThreadQueueEvent(tk_thread_, &event->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(tk_thread_);
}

int UiQueue::wake_event(Tcl_Event* header, int flags) {
  // Served where a timer would be: not in an idle-only pass, nor one for window events.
  if ((flags & TCL_TIMER_EVENTS) == 0) return 0;
  auto* event = reinterpret_cast<WakeEvent*>(header);
  std::shared_ptr<UiQueue> self = event->queue.lock();
  event->queue.~weak_ptr();
  if (self) self->woken();
  return 1;
}

void UiQueue::woken() {
  {
    AnnotatedLock lock(mutex_);
    wake_pending_ = false;
    if (closed_ || !started_) return;
  }
  if (!open()) return;
  drain();
  if (!open()) return;
  if (options_.after_drain) options_.after_drain();
}

void UiQueue::start() {
  {
    AnnotatedLock lock(mutex_);
    closed_ = false;
    started_ = true;
  }
  if (timer_ == 0) arm();
}

void UiQueue::stop() {
  {
    AnnotatedLock lock(mutex_);
    closed_ = true;
    started_ = false;
    items_.clear();
  }
  if (timer_ != 0) {
    interp_.after_cancel(timer_);
    timer_ = 0;
  }
}

void UiQueue::arm() {
  std::weak_ptr<UiQueue> weak = weak_from_this();
  timer_ = interp_.after(options_.interval_ms, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->timer_ = 0;
    if (!self->open()) return;
    self->drain();
    if (!self->open()) return;
    if (self->options_.after_drain) self->options_.after_drain();
    bool closed;
    {
      AnnotatedLock lock(self->mutex_);
      closed = self->closed_;
    }
    if (!closed && self->timer_ == 0) self->arm();
  });
}

std::size_t UiQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    AnnotatedLock lock(mutex_);
    batch.swap(items_);
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (...) {
      if (options_.on_error) {
        options_.on_error(std::current_exception());
        continue;
      }
      try {
        throw;
      } catch (const std::exception& e) {
        gui::log(gui::LogLevel::error, "gui.tk", std::string("chamada da fila de UI falhou: ") + e.what());
      } catch (...) {
        gui::log(gui::LogLevel::error, "gui.tk", "chamada da fila de UI falhou");
      }
    }
  }
  return batch.size();
}

std::size_t UiQueue::pending() const {
  AnnotatedLock lock(mutex_);
  return items_.size();
}

}  // namespace kvaro::tk
