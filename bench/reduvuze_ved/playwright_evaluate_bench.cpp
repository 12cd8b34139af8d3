// Round trip of a trivial evaluate through our driver client, beside the same
// call made with playwright-core from node (evaluate_round_trip.js) in one run.
// Both drive a headless Debian chromium; the counters give the median
// microseconds of each and their ratio (ours / node).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/driver.hpp"

extern char** environ;

namespace {

using namespace kvaro::pw;
using namespace std::chrono_literals;

const std::vector<std::string> kArgs{"--no-sandbox", "--disable-gpu", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync"};

std::string temp_dir() {
  std::string t = "/tmp/kvaro-pw-bench-XXXXXX";
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs the node script (no shell) and returns its median.
double node_median_us(int iterations) {
  const std::string root = KVARO_SOURCE_DIR;
  const std::string script = root + "/bench/reduvuze_ved/evaluate_round_trip.js";
  const std::string profile = temp_dir();
  const std::string n = std::to_string(iterations);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                          const_cast<char*>(root.c_str()), const_cast<char*>(profile.c_str()),
                          const_cast<char*>(n.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "node", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start node");
  std::string text;
  char buf[4096];
  for (ssize_t r; (r = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(r));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::remove_all(profile);
  return nlohmann::json::parse(text).at("median_us").get<double>();
}

void BM_evaluate_round_trip(benchmark::State& state) {
  const std::string profile = temp_dir();
  auto driver = Driver::start({driver_cli_path(KVARO_SOURCE_DIR)}, Deadline::in(20s));
  LaunchOptions o;
  o.user_data_dir = profile;
  o.executable_path = "/usr/bin/chromium";
  o.headless = true;
  o.args = kArgs;
  auto context = driver->chromium()->launch_persistent_context(o, Deadline::in(30s));
  auto page = context->pages().empty() ? context->new_page(Deadline::in(10s)) : context->pages().front();
  for (int i = 0; i < 50; ++i) page->evaluate("1 + 1", JsUndefined{}, Deadline::in(5s));

  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(page->evaluate("1 + 1", JsUndefined{}, Deadline::in(5s)));
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  driver->stop();
  std::filesystem::remove_all(profile);

  const double ours = median(us);
  const double node = node_median_us(static_cast<int>(us.size()));
  state.counters["ours_median_us"] = ours;
  state.counters["node_median_us"] = node;
  state.counters["ratio_ours_to_node"] = ours / node;
}
BENCHMARK(BM_evaluate_round_trip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
