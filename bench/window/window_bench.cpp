// The window's costs, run under Xvfb (xvfb-run -a build/bench/window/bench_window):
//   BM_ColdStartToMainWindow  the staged program started in a fresh process until its main
//                             window is ready (median of 5 repetitions), and its resident memory
//                             then (rss_mb)
//   BM_BareTkWindowStart      the floor of the two: wish showing one window, the same way
//   BM_BareTkPictureStart     the same window showing the program's logo: the first picture
//                             costs Tk its colour table (one X round trip per colour level)
//   BM_BareTkTlsPictureStart  that window in a process that has also made the TLS client
//                             context the release check needs before the main window
//   BM_BareTkTlsOpenCvPictureStart  the same with OpenCV's core and image processing
//                             loaded (the program's picture type) and one picture scaled
//   BM_IdleCpu                the idle main window's processor use over 10 s, percent of one core
//   BM_EventPass20            one event pass taking 20 events
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/gui/app_test_access.hpp"
#include "core/history/history_store.hpp"
#include "core/profiles/data_manager.hpp"
#include "core/runtime/paths.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/app/theme.hpp"
#include "gui/gui_log.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

fs::path staged() { return fs::path(KVARO_BINARY_DIR) / "kvaro"; }

// A copy of the program folder with one profile.
fs::path program_copy() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kvaro-bench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::copy(staged(), d, fs::copy_options::recursive);
    fs::remove_all(d / "data");
    fs::remove_all(d / "logs");
    kvaro::DataManager dm(d / "data");
    dm.activate_profile("ana", true);
    dm.clear_active_profile();
    return d;
  }();
  return dir;
}

// The program (or another one) running with its output on a pipe.
struct Program {
  pid_t pid = 0;
  int out = -1;
  std::string seen;
  Program() : Program({(program_copy() / "kvaro").string()}) {}
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t a;
    posix_spawn_file_actions_init(&a);
    posix_spawn_file_actions_adddup2(&a, fds[1], 1);
    posix_spawn_file_actions_addclose(&a, fds[0]);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawnp(&pid, argv[0], &a, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&a);
    ::close(fds[1]);
    out = fds[0];
  }
  // Reads the output until `text` shows; false at end of output.
  bool wait_for(const std::string& text) {
    char buf[4096];
    while (seen.find(text) == std::string::npos) {
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  ~Program() {
    if (pid) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident memory of a process, in MB.
double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

void BM_ColdStartToMainWindow(benchmark::State& state) {
  program_copy();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Program p;
    if (!p.wait_for("Janela principal pronta.")) state.SkipWithError("no main window");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    state.counters["rss_mb"] = rss_mb(p.pid);
  }
}
BENCHMARK(BM_ColdStartToMainWindow)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The same start with a sound spin history of 2,000,000 records (about 220 MB), which
// the start-up check reads before the main window.
void BM_ColdStartToMainWindowWith2MSpins(benchmark::State& state) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("kvaro-bench-2m-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::copy(program_copy(), d, fs::copy_options::recursive);
    const fs::path history = d / "data" / kvaro::HISTORY_FOLDER / kvaro::HISTORY_FILENAME;
    fs::create_directories(history.parent_path());
    std::ofstream out(history, std::ios::binary);
    std::string lines;
    for (int i = 0; i < 2'000'000; ++i) {
      lines += kvaro::history_line("2026-06-18T02:40:00", i % 37, "mesa-ao-vivo-01", "20260618_024000", "live");
      lines += '\n';
      if (lines.size() > (1u << 20)) {
        out << lines;
        lines.clear();
      }
    }
    out << lines;
    // The handler runs after `dir` is destroyed, so it names a copy of its own.
    static const fs::path folder = d;
    std::atexit([] { fs::remove_all(folder); });
    return d;
  }();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Program p({(dir / "kvaro").string()});
    if (!p.wait_for("Janela principal pronta.")) state.SkipWithError("no main window");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    state.counters["rss_mb"] = rss_mb(p.pid);
  }
}
BENCHMARK(BM_ColdStartToMainWindowWith2MSpins)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// Starts `argv` once per iteration, timed until it prints "pronta".
void run_floor(benchmark::State& state, std::vector<std::string> argv) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    Program p(argv);
    if (!p.wait_for("pronta")) state.SkipWithError("no bare window");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    state.counters["rss_mb"] = rss_mb(p.pid);
  }
}

// Starts wish on `script_text` (with `args` as its argv) once per iteration.
void run_wish(benchmark::State& state, const std::string& name, const std::string& script_text,
              const std::vector<std::string>& args = {}) {
  const fs::path script =
      fs::temp_directory_path() / ("kvaro-bench-" + name + "-" + std::to_string(::getpid()) + ".tcl");
  std::ofstream(script) << script_text;
  std::vector<std::string> argv = {"wish", script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  run_floor(state, argv);
  fs::remove(script);
}

fs::path logo() { return staged() / "assets" / "kvaro_logo.png"; }

void BM_BareTkWindowStart(benchmark::State& state) {
  run_wish(state, "bare", "wm title . Kvaro; wm geometry . 1100x720; update; puts pronta; flush stdout\n");
}
BENCHMARK(BM_BareTkWindowStart)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_BareTkPictureStart(benchmark::State& state) {
  // The picture's path reaches the script as its argument, not as script text.
  run_wish(state, "picture",
           "wm title . Kvaro; wm geometry . 1100x720\nimage create photo logo -file [lindex $argv 0]\n"
           "label .logo -image logo; pack .logo; update; puts pronta; flush stdout\n",
           {logo().string()});
}
BENCHMARK(BM_BareTkPictureStart)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_BareTkTlsPictureStart(benchmark::State& state) { run_floor(state, {KVARO_TK_TLS_FLOOR, logo().string()}); }
BENCHMARK(BM_BareTkTlsPictureStart)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

void BM_BareTkTlsOpenCvPictureStart(benchmark::State& state) {
  run_floor(state, {KVARO_TK_TLS_OPENCV_FLOOR, logo().string()});
}
BENCHMARK(BM_BareTkTlsOpenCvPictureStart)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

void BM_IdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    Program p;
    if (!p.wait_for("Janela principal pronta.")) state.SkipWithError("no main window");
    std::this_thread::sleep_for(1s);  // past the start-up's own work
    const double c0 = cpu_seconds(p.pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(10s);
    const double c1 = cpu_seconds(p.pid);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cpu_percent_of_core"] = 100.0 * (c1 - c0) / wall;
  }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond);

void BM_EventPass20(benchmark::State& state) {
  const fs::path app_dir = fs::temp_directory_path() / ("kvaro-bench-app-" + std::to_string(::getpid()));
  fs::create_directories(app_dir);
  kvaro::set_launch_facts({.packaged = false, .resource_dir = staged(), .app_dir = app_dir});
  kvaro::gui::theme::set_assets_dir(staged() / "assets");
  kvaro::gui::set_log_sink([](kvaro::gui::LogLevel, const std::string&, const std::string&) {});
  {
    kvaro::DataManager dm(app_dir / "data");
    dm.activate_profile("ana", true);
    dm.clear_active_profile();
  }
  kvaro::gui::KvaroAppOptions options;
  options.data_dir = app_dir / "data";
  kvaro::gui::KvaroApp app(options);
  const auto end = Clock::now() + 10s;
  while (!app.main_built() && Clock::now() < end) app.interp().run_for(10);
  if (!app.main_built()) state.SkipWithError("no main window");
  auto shared = app.shared();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 10; ++i) shared->post(kvaro::mission::NumberShown{i});
    for (int i = 0; i < 5; ++i) shared->post(kvaro::mission::BetPlaced{kvaro::StrategyKey::divu, 5.0});
    for (int i = 0; i < 5; ++i) shared->post(kvaro::mission::InfoText{"aposta sem efeito"});
    state.ResumeTiming();
    kvaro::testing::KvaroAppTestAccess::process_gui_queue(app);
  }
  kvaro::testing::KvaroAppTestAccess::on_closing(app);
  fs::remove_all(app_dir);
}
BENCHMARK(BM_EventPass20)->Unit(benchmark::kMicrosecond);

}  // namespace
