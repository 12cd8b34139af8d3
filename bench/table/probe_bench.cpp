// Detection and the table probe on each fixture casino table, beside bare
// evaluates of the same frames, and revalidation beside one bare evaluate. Debian chromium,
// headed (run under xvfb-run), through the page controller's page-task queue
// as the program runs them. The calls alternate so that a change of machine
// load falls on both; the counters give the median milliseconds of each and
// their ratio, the probe's own cost over the page round trips it needs.
//
// Round trips: a full probe makes one driver call per page (its scale) and
// one per frame (the resolver); addresses, frames and viewport sizes are the
// driver client's own mirrored state. The bare side makes the same number of
// calls, so the ratio is what the probe adds around them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/table_detection.hpp"
#include "reduvuze_ved/table/table_identity_revalidation.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "support/casino_browser.hpp"

namespace {

using namespace kvaro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 40;

test::CasinoBrowser& browser() {
  static test::CasinoBrowser b;
  return b;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double millis(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// `trips` bare evaluates spread over the page's frames, in one page task.
void bare(ReduvuzeVEDController& c, int trips) {
  c.run_on_page<int>(
      [trips](const std::shared_ptr<pw::Page>& page) {
        const auto frames = page->frames();
        for (int i = 0; i < trips; ++i) {
          const auto v = frames[i % frames.size()]->evaluate("1", pw::JsUndefined{}, pw::Deadline::in(10s));
          benchmark::DoNotOptimize(v);
        }
        return 0;
      },
      10.0);
}

void BM_Probe(benchmark::State& state, const std::string& provider) {
  auto& b = browser();
  b.open_table(provider);
  table::TableProbe probe(b.controller);
  const auto first = probe.snapshot();
  int trips = 0;
  for (const auto& page : first.pages) trips += 1 + static_cast<int>(page.frames.size());
  std::vector<double> probe_ms, bare_ms;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      probe_ms.push_back(millis([&] { benchmark::DoNotOptimize(probe.snapshot()); }));
      bare_ms.push_back(millis([&] { bare(*b.controller, trips); }));
    }
  }
  state.counters["probe_ms"] = median(probe_ms);
  state.counters["bare_ms"] = median(bare_ms);
  state.counters["round_trips"] = trips;
  state.counters["ratio"] = median(probe_ms) / median(bare_ms);
}

// Detection of one table: the snapshot, the markers over every target and
// chip, the revalidation. Its driver calls, counted from the code: the
// snapshot's (a scale per page, a resolver per frame); per frame one marker
// clear; per marked locator, in every frame before the one that holds it, a
// search and its handle's release (2), and in the table frame a search, a
// box and a release (3); the revalidation's scale and resolver (2). The bare
// side makes that many evaluates.
void BM_Detect(benchmark::State& state, const std::string& provider) {
  auto& b = browser();
  b.open_table(provider);
  table::TableProbe probe(b.controller);
  table::ProbeDetectionPages pages(probe);
  const auto first = table::detect_table(pages);
  if (!first.ok()) {
    state.SkipWithError(("detection: " + first.reason_code()).c_str());
    return;
  }
  const auto& map = *first.capability_map();
  const auto s = probe.snapshot();
  int frames = 0, pages_n = 0, table_index = 0;
  for (const auto& p : s.pages) {
    ++pages_n;
    for (const auto& f : p.frames) {
      if (f.frame_id == map.identity().frame_id()) table_index = frames;
      ++frames;
    }
  }
  const int items = static_cast<int>(map.targets().size() + map.chips().size());
  const int trips = (pages_n + frames) + frames + items * (2 * table_index + 3) + 2;
  std::vector<double> detect_ms, bare_ms;
  for (auto _ : state) {
    for (int i = 0; i < kRounds / 4; ++i) {
      detect_ms.push_back(millis([&] {
        if (!table::detect_table(pages).ok()) throw std::runtime_error("detection failed");
      }));
      bare_ms.push_back(millis([&] { bare(*b.controller, trips); }));
    }
  }
  state.counters["detect_ms"] = median(detect_ms);
  state.counters["bare_ms"] = median(bare_ms);
  state.counters["round_trips"] = trips;
  state.counters["ratio"] = median(detect_ms) / median(bare_ms);
}

void BM_Revalidation(benchmark::State& state) {
  auto& b = browser();
  b.open_table("playtech");
  table::TableProbe probe(b.controller);
  const auto s = probe.snapshot();
  const table::ProbePage* page = nullptr;
  const table::ProbeFrame* frame = nullptr;
  for (const auto& p : s.pages)
    for (const auto& f : p.frames)
      if (!f.evidence.empty()) page = &p, frame = &f;
  if (!frame) {
    state.SkipWithError("no table frame");
    return;
  }
  const table::RevalidationExpected expected{
      providers::TableIdentity("playtech", "mesa", page->page_id, frame->frame_id, frame->structural_fingerprint),
      providers::Viewport(page->viewport.width, page->viewport.height, page->viewport.device_scale_factor),
      s.observed_monotonic_ns};
  std::vector<double> reval_ms, bare_ms;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      reval_ms.push_back(millis([&] {
        if (!table::revalidate_table_identity(probe, &expected).ok()) throw std::runtime_error("revalidation failed");
      }));
      bare_ms.push_back(millis([&] { bare(*b.controller, 1); }));
    }
  }
  state.counters["revalidation_ms"] = median(reval_ms);
  state.counters["bare_ms"] = median(bare_ms);
  state.counters["ratio"] = median(reval_ms) / median(bare_ms);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Probe, playtech, std::string("playtech"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Probe, evolution, std::string("evolution"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Probe, pragmatic, std::string("pragmatic"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Probe, ezugi, std::string("ezugi"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Probe, skywind, std::string("skywind"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Probe, generic, std::string("generic"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Detect, playtech, std::string("playtech"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Detect, evolution, std::string("evolution"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Detect, pragmatic, std::string("pragmatic"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Detect, ezugi, std::string("ezugi"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Detect, skywind, std::string("skywind"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Revalidation)->Iterations(1)->Unit(benchmark::kMillisecond);
