#pragma once
// Threads that busy-loop beside a measured read until the object goes (the "busy"
// figures of the screen benchmarks).
#include <atomic>
#include <thread>
#include <vector>

namespace kvaro::bench {

struct BusyThreads {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  explicit BusyThreads(int n) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~BusyThreads() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

}  // namespace kvaro::bench
