#pragma once
// Order statistics the benchmarks report: nearest-rank percentiles of a set of times,
// and the frame-time counters of the window benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kvaro::bench {

// The nearest-rank percentile (0 < p <= 1) of `v`: the smallest value with at least p of
// the values at or below it (p = 0.99 over 20 values is the largest). `v` is not empty.
inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// median_ms, p99_ms, worst_ms and frames of one run's frame times (ms).
inline void report_frame_times(benchmark::State& state, const std::vector<double>& ms) {
  if (ms.empty()) return;
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
  state.counters["frames"] = static_cast<double>(ms.size());
}

}  // namespace kvaro::bench
