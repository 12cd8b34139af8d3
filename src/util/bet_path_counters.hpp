#pragma once
// Counters of the work a bet's road does between the engine and the click:
// conversions of a recommendation to and from its map form, plan compilations,
// the engine's status and a number's result built as maps, the receipt keys
// written as a recommendation's map and canonical text, and the mission's
// conversions of a stake between double and Decimal. Relaxed atomics, cheap
// enough to stay in a release build; the benchmarks read them around one
// confirmed bet.
#include <atomic>
#include <cstdint>

namespace kvaro::bet_path {

struct Counters {
  std::atomic<std::uint64_t> to_json{0};
  std::atomic<std::uint64_t> from_json{0};
  std::atomic<std::uint64_t> compilations{0};
  std::atomic<std::uint64_t> status_maps{0};        // the engine's status dictionary
  std::atomic<std::uint64_t> settlement_maps{0};    // a number's result as a map
  std::atomic<std::uint64_t> identity_maps{0};      // a recommendation's fields for a receipt key
  std::atomic<std::uint64_t> identity_texts{0};     // a recommendation's canonical text for a receipt key
  std::atomic<std::uint64_t> stake_conversions{0};  // the mission's stake between double and Decimal
};

inline Counters& counters() {
  static Counters all;
  return all;
}

inline void count(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace kvaro::bet_path
