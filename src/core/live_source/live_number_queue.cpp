#include "core/live_source/live_number_queue.hpp"
#include "util/steady_clock.hpp"

#include <algorithm>

namespace kvaro {

std::size_t LiveNumberQueue::push(int number, bool unless_stopped) {
  std::size_t dropped = 0;
  {
    AnnotatedLock lock(mutex_);
    if (unless_stopped && stopped_) return 0;
    items_.push_back({number, steady_now()});
    while (items_.size() > capacity_) {
      items_.pop_front();
      ++dropped;
    }
  }
  cv_.notify_one();
  return dropped;
}

std::pair<std::optional<int>, double> LiveNumberQueue::wait(double timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline =
      steady_now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(std::max(0.0, timeout)));
  AnnotatedUniqueLock lock(mutex_);
  while (!stopped_) {
    if (deadline <= steady_now()) return {std::nullopt, 0.0};
    if (items_.empty()) {
      cv_.wait_until(lock, deadline, [&]() KVARO_REQUIRES(mutex_) { return stopped_ || !items_.empty(); });
      continue;
    }
    const Item item = items_.front();
    items_.pop_front();
    lock.unlock();
    return {item.number, std::max(0.0, std::chrono::duration<double, std::milli>(steady_now() - item.queued).count())};
  }
  return {std::nullopt, 0.0};
}

void LiveNumberQueue::drain() {
  AnnotatedLock lock(mutex_);
  items_.clear();
}

void LiveNumberQueue::set_stopped(bool stopped, bool clear) {
  {
    AnnotatedLock lock(mutex_);
    stopped_ = stopped;
    if (clear) items_.clear();
  }
  cv_.notify_all();
}

}  // namespace kvaro
