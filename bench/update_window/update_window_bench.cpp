// The update dialog's costs during a download, run under Xvfb
// (xvfb-run -a build/bench/update_window/bench_update_window):
//   BM_ProgressReport        one progress report shown in the open dialog, the report's
//                            numbers moving on by one 65,536-byte chunk: /0 each report in a
//                            turn of the event loop of its own, written at once (bar and both
//                            labels; the turn's end included); /1 a report that follows
//                            another in the same turn, kept for the turn's end
//   BM_DownloadTkThreadGaps  a 200 MB release downloaded through the dialog from the release
//                            service fixture over TLS on 127.0.0.1, on the real client: the
//                            longest time the Tk thread stayed away from its event loop
//                            (the gap between two runs of a 1 ms heartbeat timer, so every
//                            UI-pump pass with all its queued reports lies inside one gap),
//                            with the Tk thread's own processor time in its longest gap
//                            (worst_cpu_ms), the number of reports and the download's time. The window
//                            has settled first (its start-up drawing done).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "../../tests/gui/app_test_access.hpp"
#include "../support/bench_stats.hpp"
#include "../support/window_bench.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/tk/interp.hpp"
#include "gui/tk/widget.hpp"
#include "gui/update/update_service.hpp"
#include "gui/update/update_window.hpp"
#include "support/release_service.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The window on the program's release client; the install question is answered "no".
class BenchApp : public kvaro::gui::KvaroApp {
 public:
  explicit BenchApp(kvaro::gui::KvaroAppOptions options) : kvaro::gui::KvaroApp(on_client(std::move(options))) {
    kvaro::testing::KvaroAppTestAccess::answer_message_boxes(
        *this, [this](const std::string&, const std::string&, const std::string&, const std::string&) {
          asked = true;
          return std::string("no");
        });
  }
  kvaro::gui::UpdateWindow& updates() { return kvaro::testing::KvaroAppTestAccess::update_window(*this); }
  bool asked = false;

 private:
  static kvaro::gui::KvaroAppOptions on_client(kvaro::gui::KvaroAppOptions options) {
    options.release_check = kvaro::gui::unreachable_release_service();  // the bench opens the dialog itself
    options.update_service = kvaro::gui::server_update_service();
    return options;
  }
};

constexpr std::int64_t kChunk = 65536;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_ProgressReport(benchmark::State& state) {
  const fs::path dir = kvaro::bench::bench_dir("kvaro-bench-update1");
  kvaro::test::ReleaseService service;
  service.trust();
  kvaro::update::reset_server_client();
  auto app = kvaro::bench::start_window_app<BenchApp>(dir);
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  // The dialog's own download fails at once (nothing is published): the reports below
  // are shown in a dialog that waits for nothing.
  app->updates()._show_update_dialog({{"version", "99.0.0"}});
  const std::int64_t total = 200LL * 1024 * 1024;
  std::int64_t downloaded = 0;
  const bool own_turn = state.range(0) == 0;
  if (!own_turn) app->updates()._handle_update_progress(0, total);  // the turn's first report
  for (auto _ : state) {
    downloaded = downloaded + kChunk > total ? kChunk : downloaded + kChunk;
    app->updates()._handle_update_progress(downloaded, total);
    if (own_turn) app->interp().update();
  }
  app->interp().update();
  kvaro::testing::KvaroAppTestAccess::on_closing(*app);
  app.reset();
  kvaro::update::testonly::reset();
  kvaro::update::reset_server_client();
  fs::remove_all(dir);
}
BENCHMARK(BM_ProgressReport)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DownloadTkThreadGaps(benchmark::State& state) {
  const fs::path dir = kvaro::bench::bench_dir("kvaro-bench-update2");
  kvaro::test::ReleaseService service;
  auto body = std::make_shared<std::string>(200u * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body->size(); ++i) (*body)[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  service.publish("99.0.0", body);
  service.trust();
  auto app = kvaro::bench::start_window_app<BenchApp>(dir);
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  app->interp().run_for(3000);
  std::vector<double> gaps_ms;
  double worst_cpu_ms = 0;
  double download_s = 0;
  for (auto _ : state) {
    kvaro::update::reset_server_client();
    if (!kvaro::update::get_server_client()->check_update().first) {
      state.SkipWithError("release not found");
      break;
    }
    app->asked = false;
    // The heartbeat: re-armed every 1 ms, each run records the gap since the previous.
    auto last = std::make_shared<Clock::time_point>(Clock::now());
    auto last_cpu = std::make_shared<double>(thread_cpu_ms());
    auto beating = std::make_shared<bool>(true);
    auto beat_ref = std::make_shared<std::function<void()>>();
    *beat_ref = [&, last, beating, beat_ref] {
      const auto now = Clock::now();
      gaps_ms.push_back(std::chrono::duration<double, std::milli>(now - *last).count());
      *last = now;
      const double cpu = thread_cpu_ms();
      worst_cpu_ms = std::max(worst_cpu_ms, cpu - *last_cpu);
      *last_cpu = cpu;
      if (*beating) app->interp().after(1, *beat_ref);
    };
    const auto t0 = Clock::now();
    app->updates()._show_update_dialog({{"version", "99.0.0"}});
    *last = Clock::now();
    *last_cpu = thread_cpu_ms();
    app->interp().after(1, *beat_ref);
    const auto end = t0 + std::chrono::seconds(120);
    while (!app->asked && Clock::now() < end) app->interp().run_for(5);
    *beating = false;
    download_s += std::chrono::duration<double>(Clock::now() - t0).count();
    app->interp().run_for(20);
    *beat_ref = nullptr;  // the heartbeat held itself
    if (!app->asked) {
      state.SkipWithError("download did not finish");
      break;
    }
    for (const auto& [path, record] : kvaro::update::get_server_client()->verified_downloads()) {
      fs::remove_all(fs::path(path).parent_path());
    }
  }
  kvaro::bench::report_frame_times(state, gaps_ms);
  // The Tk thread's own processor time in its longest gap: what the window did, apart
  // from waiting for a processor on a loaded machine.
  state.counters["worst_cpu_ms"] = worst_cpu_ms;
  state.counters["reports"] = static_cast<double>((body->size() + kChunk - 1) / kChunk);
  state.counters["download_s"] = download_s / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
  kvaro::testing::KvaroAppTestAccess::on_closing(*app);
  app.reset();
  kvaro::update::testonly::reset();
  kvaro::update::reset_server_client();
  fs::remove_all(dir);
}
BENCHMARK(BM_DownloadTkThreadGaps)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
