// json_dumps and canonical_sha256 beside nlohmann's own dump() of the same value.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "util/pyjson.hpp"
#include "util/pynum.hpp"

namespace {

using nlohmann::ordered_json;

// Deterministic pseudo-random numbers (splitmix64).
struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// About 1 MB of spin-history-like records: nested objects, texts with accents,
// integers, floats and lists.
ordered_json big_document() {
  Rng rng{42};
  ordered_json sessions = ordered_json::array();
  const char* names[] = {"mesa principal", "Roleta Brasileira", "sess\u00e3o noturna", "r\u00e1pida \u2014 VIP"};
  for (int s = 0; s < 120; ++s) {
    ordered_json spins = ordered_json::array();
    for (int i = 0; i < 60; ++i) {
      spins.push_back({{"ts", 1718000000.0 + rng.unit() * 1e6},
                       {"n", static_cast<int>(rng.next() % 37)},
                       {"stake", static_cast<double>(rng.next() % 100000) / 100.0},
                       {"won", rng.next() % 2 == 0},
                       {"strategies", {"divu", "ardelo", "original"}},
                       {"note", names[rng.next() % 4]}});
    }
    sessions.push_back({{"id", "session-" + std::to_string(s)},
                        {"table", names[s % 4]},
                        {"bankroll", 1500.0 + rng.unit() * 100.0},
                        {"spins", spins}});
  }
  return {{"version", 1}, {"sessions", sessions}};
}

// A capability map record: viewport, identity, 10 chips and 48 bet targets.
ordered_json capability_map() {
  auto target = [](const std::string& locator, double x, double y) {
    return ordered_json{{"locator", locator},
                        {"box", {{"x", x}, {"y", y}, {"width", 40.0}, {"height", 30.25}}},
                        {"visible", true},
                        {"hit_test", true}};
  };
  ordered_json chips = ordered_json::array();
  const char* values[] = {"0.50", "1.00", "2.50", "5.00", "20.00", "50.00", "100.00", "500.00", "2000.00", "5000.00"};
  for (int i = 0; i < 10; ++i)
    chips.push_back(
        {{"value", values[i]}, {"target", target("chipsPanel.chip" + std::to_string(i), 10.0 + 36 * i, 650.0)}});
  ordered_json targets = ordered_json::array();
  for (int i = 0; i < 48; ++i)
    targets.push_back(
        {{"key", "straight." + std::to_string(i)},
         {"target", target("betPlace.spot" + std::to_string(i), 100.5 + 41 * (i % 12), 200.0 + 31 * (i / 12))}});
  return {{"viewport", {{"width", 1280}, {"height", 720}, {"device_scale_factor", 1.0}}},
          {"identity",
           {{"provider", "playtech"},
            {"table_id", "T1"},
            {"page_id", "P1"},
            {"frame_id", "F1"},
            {"structural_fingerprint", std::string(64, 'a')}}},
          {"chips", chips},
          {"targets", targets},
          {"failures", ordered_json::array()},
          {"observed_monotonic_ns", 123456789012345}};
}

void BM_JsonDumps_1MB(benchmark::State& state) {
  const ordered_json doc = big_document();
  std::size_t bytes = 0;
  state.counters["text_bytes"] = static_cast<double>(kvaro::json_dumps(doc).size());
  for (auto _ : state) {
    const std::string s = kvaro::json_dumps(doc);
    bytes += s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_JsonDumps_1MB)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump_1MB(benchmark::State& state) {
  const ordered_json doc = big_document();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string s = doc.dump();
    bytes += s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_NlohmannDump_1MB)->Unit(benchmark::kMillisecond);

void BM_CanonicalSha256_CapabilityMap(benchmark::State& state) {
  const ordered_json map = capability_map();
  state.counters["text_bytes"] = static_cast<double>(kvaro::canonical_json(map).size());
  for (auto _ : state) benchmark::DoNotOptimize(kvaro::canonical_sha256(map));
}
BENCHMARK(BM_CanonicalSha256_CapabilityMap)->Unit(benchmark::kMicrosecond);

// nlohmann's own compact dump of the same record (a plain json sorts its keys),
// hashed the same way.
void BM_NlohmannDumpSha256_CapabilityMap(benchmark::State& state) {
  const nlohmann::json map = capability_map();
  for (auto _ : state) benchmark::DoNotOptimize(kvaro::sha256_hex(map.dump(-1, ' ', true)));
}
BENCHMARK(BM_NlohmannDumpSha256_CapabilityMap)->Unit(benchmark::kMicrosecond);

// Floats of the shapes the program writes: money, timestamps, ratios, small
// probabilities and a few in scientific form.
std::vector<double> float_samples() {
  Rng rng{7};
  std::vector<double> v;
  for (int i = 0; i < 1024; ++i) {
    switch (i % 6) {
      case 0:
        v.push_back(static_cast<double>(rng.next() % 1000000) / 100.0);
        break;
      case 1:
        v.push_back(1718000000.0 + rng.unit() * 1e6);
        break;
      case 2:
        v.push_back(rng.unit());
        break;
      case 3:
        v.push_back(static_cast<double>(rng.next() % 5000));
        break;
      case 4:
        v.push_back(rng.unit() * 1e-6);
        break;
      default:
        v.push_back(-rng.unit() * 1e20);
        break;
    }
  }
  return v;
}

// The floor: std::to_chars' shortest text of each float into a buffer.
void BM_ToCharsShortest(benchmark::State& state) {
  const auto values = float_samples();
  char buf[kvaro::kPyFloatReprMax];
  for (auto _ : state) {
    for (const double x : values) {
      benchmark::DoNotOptimize(std::to_chars(buf, buf + sizeof buf, x).ptr);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_ToCharsShortest);

void BM_PyFloatReprTo(benchmark::State& state) {
  const auto values = float_samples();
  char buf[kvaro::kPyFloatReprMax];
  for (auto _ : state) {
    for (const double x : values) {
      benchmark::DoNotOptimize(kvaro::py_float_repr_to(buf, x));
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_PyFloatReprTo);

void BM_PyFloatReprString(benchmark::State& state) {
  const auto values = float_samples();
  for (auto _ : state) {
    for (const double x : values) benchmark::DoNotOptimize(kvaro::py_float_repr(x));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_PyFloatReprString);

}  // namespace
