// Round trip of a trivial evaluate through our driver client, beside the same
// call made with playwright-core from node (evaluate_round_trip.js) in one run.
// Both drive a headless Debian chromium. The two sides run in alternating blocks
// so that a change of machine load falls on both; the counters give the median
// microseconds of each and their ratio (ours / node).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/driver.hpp"

extern char** environ;

namespace {

using namespace kvaro::pw;
using namespace std::chrono_literals;

constexpr int kBlock = 400;

std::string temp_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "kvaro-pw-bench-XXXXXX").string();
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The node side: evaluate_round_trip.js, started without a shell, driven by lines.
class NodeSide {
 public:
  NodeSide() : profile_(temp_dir()) {
    const std::string root = KVARO_SOURCE_DIR;
    const std::string script = root + "/bench/reduvuze_ved/evaluate_round_trip.js";
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                            const_cast<char*>(root.c_str()), const_cast<char*>(profile_.c_str()), nullptr};
    const int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start node");
    to_ = in[1];
    from_ = out[0];
    if (line() != "ready") throw std::runtime_error("node side did not start");
  }
  ~NodeSide() {
    close(to_);
    close(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::filesystem::remove_all(profile_);
  }
  void run(int n, std::vector<double>& us) {
    const std::string cmd = std::to_string(n) + "\n";
    if (write(to_, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size())) throw std::runtime_error("write");
    for (double t : nlohmann::json::parse(line())) us.push_back(t);
  }

 private:
  std::string line() {
    std::string s;
    char c;
    while (read(from_, &c, 1) == 1 && c != '\n') s.push_back(c);
    return s;
  }
  std::string profile_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

void BM_evaluate_round_trip(benchmark::State& state) {
  const std::string profile = temp_dir();
  auto driver = Driver::start({driver_cli_path(KVARO_SOURCE_DIR)}, Deadline::in(20s));
  LaunchOptions o;
  o.user_data_dir = profile;
  o.executable_path = "/usr/bin/chromium";
  o.headless = true;
  o.args = {"--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
            "--disable-sync"};
  auto context = driver->chromium()->launch_persistent_context(o, Deadline::in(30s));
  auto page = context->pages().empty() ? context->new_page(Deadline::in(10s)) : context->pages().front();
  for (int i = 0; i < 50; ++i) page->evaluate("1 + 1", JsUndefined{}, Deadline::in(5s));
  NodeSide node;

  std::vector<double> ours, theirs;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(page->evaluate("1 + 1", JsUndefined{}, Deadline::in(5s)));
    ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (ours.size() % kBlock == 0) {
      state.PauseTiming();
      node.run(kBlock, theirs);
      state.ResumeTiming();
    }
  }
  driver->stop();
  std::filesystem::remove_all(profile);

  state.counters["ours_median_us"] = median(ours);
  state.counters["node_median_us"] = median(theirs);
  state.counters["ratio_ours_to_node"] = median(ours) / median(theirs);
}
BENCHMARK(BM_evaluate_round_trip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
