// The shared session's own cost on a page task: run_on_page with an evaluate
// against the driver client's bare evaluate on the same page, in alternating
// blocks of one run (headless Debian chromium). And the wait of a
// high-priority page task while a lobby opening holds the session thread (a
// running task is never pre-empted).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/shared_session/shared_session.hpp"
#include "support/browser_test_setup.hpp"

namespace {

using namespace kvaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

struct BenchSession {
  explicit BenchSession(const std::string& mode) {
    std::string t = (std::filesystem::temp_directory_path() / "kvaro-shared-bench-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    dir = t;
    ReduvuzeVEDConfig c;
    c.storage_dir = (dir / "storage").string();
    c.user_data_dir = (dir / "profile").string();
    c.executable_path = "/usr/bin/chromium";
    c.headless = true;
    c.load_extension = false;
    c.table_open_mode = mode;
    c.table_open_wait_seconds = 1.0;
    c.table_urls = {"data:text/html,<title>mesa</title><p>mesa</p>"};
    const ControllerPlatform p = test::browser_test_platform();
    session = std::make_shared<SharedChromiumSession>(c, p);
    session->start();
  }
  ~BenchSession() {
    session->stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  std::shared_ptr<SharedChromiumSession> session;
};

void BM_run_on_page_overhead(benchmark::State& state) {
  BenchSession b("direct");
  const auto page = b.session->open_table("mesa_1");
  const auto bare = [&] { return page->evaluate("1 + 1", pw::JsUndefined{}, pw::Deadline::in(5s)); };
  const auto posted = [&] {
    return b.session->run_on_page<pw::JsValue>("mesa_1", [](const std::shared_ptr<pw::Page>& p) {
      return p->evaluate("1 + 1", pw::JsUndefined{}, pw::Deadline::in(5s));
    });
  };
  for (int i = 0; i < 50; ++i) {
    bare();
    posted();
  }
  // Each iteration times one of each, in alternating order, so that a change
  // of machine load falls on both sides alike.
  std::vector<double> ours, floor;
  bool posted_first = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool is_posted = (side == 0) == posted_first;
      const auto t0 = pw::Clock::now();
      benchmark::DoNotOptimize(is_posted ? posted() : bare());
      (is_posted ? ours : floor).push_back(std::chrono::duration<double, std::micro>(pw::Clock::now() - t0).count());
    }
    posted_first = !posted_first;
  }
  state.counters["run_on_page_median_us"] = median(ours);
  state.counters["bare_evaluate_median_us"] = median(floor);
  state.counters["session_overhead_us"] = median(ours) - median(floor);
  state.counters["ratio_session_to_bare"] = median(ours) / median(floor);
}
BENCHMARK(BM_run_on_page_overhead)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The hand-off alone: a task that does nothing, posted and answered.
void BM_posted_task_round_trip(benchmark::State& state) {
  BenchSession b("direct");
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = pw::Clock::now();
    benchmark::DoNotOptimize(b.session->_run_on_session<int>([] { return 1; }, 5.0));
    us.push_back(std::chrono::duration<double, std::micro>(pw::Clock::now() - t0).count());
  }
  state.counters["round_trip_median_us"] = median(us);
}
BENCHMARK(BM_posted_task_round_trip)->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_high_task_behind_lobby_opening(benchmark::State& state) {
  BenchSession b("lobby");
  b.session->open_login("data:text/html,<title>Lobby</title><h1>Sem mesas</h1>");
  b.session->open_table("mesa_1");  // the lobby finds nothing; the configured address opens it
  std::vector<double> waits, openings;
  for (auto _ : state) {
    const auto t0 = pw::Clock::now();
    auto opening = std::async(std::launch::async, [&] {
      try {
        b.session->open_table("mesa_2");  // no opener, no address: fails after W
      } catch (const std::exception&) {
      }
      return std::chrono::duration<double, std::milli>(pw::Clock::now() - t0).count();
    });
    while (b.session->queued_tasks() == 0 && pw::Clock::now() - t0 < 1s) std::this_thread::yield();
    while (b.session->queued_tasks() != 0 && pw::Clock::now() - t0 < 2s) std::this_thread::yield();
    const auto t1 = pw::Clock::now();
    b.session->run_on_page<int>(
        "mesa_1", [](const std::shared_ptr<pw::Page>&) { return 1; }, 10.0, "high");
    waits.push_back(std::chrono::duration<double, std::milli>(pw::Clock::now() - t1).count());
    openings.push_back(opening.get());
  }
  state.counters["high_task_wait_median_ms"] = median(waits);
  state.counters["lobby_opening_median_ms"] = median(openings);
}
BENCHMARK(BM_high_task_behind_lobby_opening)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
