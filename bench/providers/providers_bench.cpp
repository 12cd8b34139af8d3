// The adapter probe over a frame of 2,000 evidence items (the most a frame's
// evidence holds): a full table (17 targets, chips) among other locators, probed
// by its own adapter and by every adapter of detection (a frame without a
// provider hint is probed by all five).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/providers/provider_adapters.hpp"

namespace {

using Json = nlohmann::ordered_json;
using namespace kvaro::providers;

Json item(const std::string& locator, int i, bool visible = true) {
  return {{"locator", locator},
          {"visible", visible},
          {"enabled", true},
          {"hit_test", true},
          {"box", {{"x", 10 + i % 900}, {"y", 20 + i % 500}, {"width", 30.5}, {"height", 15}}}};
}

// 2,000 items: the provider's 17 targets, 8 chips, and the rest straight-up
// spots and other page locators, a third of them hidden.
Json frame_of(const ProviderExecutionAdapter& adapter, const std::string& chip_prefix) {
  Json evidence = Json::array();
  int i = 0;
  for (const auto& [key, locator] : adapter.target_locators()) evidence.push_back(item(locator, i++));
  for (const char* chip : {"0.5", "1", "2.5", "5", "10", "25", "100", "500"}) {
    evidence.push_back(item(chip_prefix + chip, i++));
  }
  while (evidence.size() < 2000) {
    evidence.push_back(item("betPlace.straight-" + std::to_string(i % 37) + "-" + std::to_string(i), i, i % 3 != 0));
    ++i;
  }
  return {{"frame_id", "frame:1"}, {"provider_hint", adapter.provider()}, {"evidence", std::move(evidence)}};
}

void BM_ProbeOwnAdapter(benchmark::State& state) {
  const auto& adapter = adapter_for_provider("evolution");
  const Json frame = frame_of(adapter, "evolution.chip.");
  for (auto _ : state) {
    AdapterProbeResult r = adapter.probe(frame);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ProbeOwnAdapter)->Unit(benchmark::kMicrosecond);

void BM_ProbeEveryDetectionAdapter(benchmark::State& state) {
  const Json frame = frame_of(adapter_for_provider("evolution"), "evolution.chip.");
  const auto adapters = adapters_for_detection();
  for (auto _ : state) {
    for (const ProviderExecutionAdapter* adapter : adapters) {
      AdapterProbeResult r = adapter->probe(frame);
      benchmark::DoNotOptimize(r);
    }
  }
}
BENCHMARK(BM_ProbeEveryDetectionAdapter)->Unit(benchmark::kMicrosecond);

}  // namespace
