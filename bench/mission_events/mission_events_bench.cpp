// One event from the mission thread to the window's handler, run under Xvfb
// (xvfb-run -a build/bench/mission_events/bench_mission_events):
//   BM_BareVariantQueue  a producer thread pushes 2000 std::variant events into a
//                        mutex-protected deque; this thread pops each and visits it
//   BM_WindowEvents      a producer thread posts 2000 typed number events (NumberShown)
//                        through the window's shared block; this thread runs the window's
//                        event passes (20 events each) until every one reached the handler
// Both report ns_per_event: the wall time of one iteration over the 2000 events. The
// window's drawing after a pass is left out (a subclass draws nothing), so what is timed
// is the post, the queue, the take and the dispatch to the handler.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../../tests/gui/app_test_access.hpp"
#include "../support/window_bench.hpp"
#include "gui/app/kvaro_app.hpp"

namespace {

constexpr int kEvents = 2000;

struct Number {
  int value;
};
struct Text {
  std::string text;
};
using BareEvent = std::variant<Number, Text>;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// ns_per_event: the mean wall time of one event over the run.
void report(benchmark::State& state, double total_seconds) {
  if (state.iterations() == 0) return;
  state.counters["ns_per_event"] = total_seconds * 1e9 / (static_cast<double>(state.iterations()) * kEvents);
}

void BM_BareVariantQueue(benchmark::State& state) {
  std::mutex mutex;
  std::deque<BareEvent> queue;
  std::vector<int> numbers;
  std::size_t texts = 0;
  double total = 0;
  for (auto _ : state) {
    numbers.clear();
    const auto t0 = std::chrono::steady_clock::now();
    std::thread producer([&] {
      for (int i = 0; i < kEvents; ++i) {
        std::lock_guard lock(mutex);
        queue.emplace_back(Number{i % 37});
      }
    });
    int seen = 0;
    while (seen < kEvents) {
      std::optional<BareEvent> e;
      {
        std::lock_guard lock(mutex);
        if (!queue.empty()) {
          e = std::move(queue.front());
          queue.pop_front();
        }
      }
      if (!e) continue;
      ++seen;
      std::visit(Overloaded{[&](const Number& n) {
                              numbers.push_back(n.value);
                              if (numbers.size() > 100) numbers.erase(numbers.begin());
                            },
                            [&](const Text&) { ++texts; }},
                 *e);
    }
    producer.join();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total += took;
    state.SetIterationTime(took);
  }
  benchmark::DoNotOptimize(texts);
  report(state, total);
}
BENCHMARK(BM_BareVariantQueue)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The window with its drawing after a pass left out.
class QuietApp : public kvaro::gui::KvaroApp {
 public:
  explicit QuietApp(kvaro::gui::KvaroAppOptions options = {}) : kvaro::gui::KvaroApp(std::move(options)) {
    using kvaro::testing::KvaroAppTestAccess;
    KvaroAppTestAccess::replace_update_display(*this, [] {});
    KvaroAppTestAccess::replace_reactions(
        *this, [] {}, nullptr, nullptr);
  }
};

void BM_WindowEvents(benchmark::State& state) {
  const std::filesystem::path dir = kvaro::bench::bench_dir("kvaro-bench-events");
  auto app = kvaro::bench::start_window_app<QuietApp>(dir);
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  auto shared = app->shared();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t before = kvaro::testing::KvaroAppTestAccess::numbers_appended(*app);
    std::thread producer([shared] {
      for (int i = 0; i < kEvents; ++i) shared->post(kvaro::mission::NumberShown{i % 37});
    });
    while (kvaro::testing::KvaroAppTestAccess::numbers_appended(*app) - before < kEvents)
      kvaro::testing::KvaroAppTestAccess::process_gui_queue(*app);
    producer.join();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total += took;
    state.SetIterationTime(took);
  }
  report(state, total);
  kvaro::testing::KvaroAppTestAccess::on_closing(*app);
  app.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WindowEvents)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
