#include "gui/tk/ui_queue.hpp"

#include <exception>

#include "gui/gui_log.hpp"

namespace kvaro::tk {

std::shared_ptr<UiQueue> UiQueue::create(Interp& interp, int interval_ms) {
  return std::shared_ptr<UiQueue>(new UiQueue(interp, interval_ms));
}

UiQueue::~UiQueue() {
  if (timer_ != 0 && Interp::current() == &interp_) interp_.after_cancel(timer_);
}

bool UiQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  items_.push_back(std::move(fn));
  return true;
}

void UiQueue::start() {
  {
    std::lock_guard lock(mutex_);
    closed_ = false;
  }
  if (timer_ == 0) arm();
}

void UiQueue::stop() {
  {
    std::lock_guard lock(mutex_);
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
  timer_ = interp_.after(interval_ms_, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->timer_ = 0;
    self->drain();
    bool closed;
    {
      std::lock_guard lock(self->mutex_);
      closed = self->closed_;
    }
    if (!closed && self->timer_ == 0) self->arm();
  });
}

std::size_t UiQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(items_);
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (const std::exception& e) {
      gui::log(gui::LogLevel::error, "gui.tk", std::string("chamada da fila de UI falhou: ") + e.what());
    } catch (...) {
      gui::log(gui::LogLevel::error, "gui.tk", "chamada da fila de UI falhou");
    }
  }
  return batch.size();
}

std::size_t UiQueue::pending() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace kvaro::tk
