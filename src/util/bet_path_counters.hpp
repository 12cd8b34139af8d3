#pragma once
// Counters of the work a bet's road does between the engine and the click:
// conversions of a recommendation to and from its map form, and plan
// compilations. Relaxed atomics, cheap enough to stay in a release build;
// the submission benchmark reads them around one confirmed bet.
#include <atomic>
#include <cstdint>

namespace kvaro::bet_path {

struct Counters {
  std::atomic<std::uint64_t> to_json{0};
  std::atomic<std::uint64_t> from_json{0};
  std::atomic<std::uint64_t> compilations{0};
};

inline Counters& counters() {
  static Counters all;
  return all;
}

inline void count(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace kvaro::bet_path
