#include "gui/tk/ui_queue.hpp"

#include <exception>

#include "gui/gui_log.hpp"

namespace kvaro::tk {

std::shared_ptr<UiQueue> UiQueue::create(Interp& interp, int interval_ms) {
  UiQueueOptions options;
  options.interval_ms = interval_ms;
  return create(interp, std::move(options));
}

std::shared_ptr<UiQueue> UiQueue::create(Interp& interp, UiQueueOptions options) {
  return std::shared_ptr<UiQueue>(new UiQueue(interp, std::move(options)));
}

UiQueue::~UiQueue() {
  if (timer_ != 0 && Interp::current() == &interp_) interp_.after_cancel(timer_);
}

bool UiQueue::post(std::function<void()> fn) {
  AnnotatedLock lock(mutex_);
  if (closed_) return false;
  items_.push_back(std::move(fn));
  return true;
}

void UiQueue::start() {
  {
    AnnotatedLock lock(mutex_);
    closed_ = false;
  }
  if (timer_ == 0) arm();
}

void UiQueue::stop() {
  {
    AnnotatedLock lock(mutex_);
    closed_ = true;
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
