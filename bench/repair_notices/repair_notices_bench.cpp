// The main window's start over a profile whose repair notices file was planted in the
// data folder, run under Xvfb (xvfb-run -a build/bench/repair_notices/bench_repair_notices):
// from the window's construction to its main screen, at the first start that meets the
// file and at the start after it on the same folder, for
//   empty  "[]"
//   many   200,000 notices (10 MB)
//   huge   one notice of 50 MB
//   full   4096 notices of the program's own form (the most it reads), none the books hold
// Each iteration starts all three, in turn, so the ratios come from one run:
// <file>_<start>_ratio = that start's median time / the empty file's at the same start
// (goal: under 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/gui/app_test_access.hpp"
#include "../support/bench_stats.hpp"
#include "../support/window_bench.hpp"
#include "core/profiles/repair_notices.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/tk/interp.hpp"

namespace fs = std::filesystem;

namespace {

using kvaro::testing::KvaroAppTestAccess;
using Clock = std::chrono::steady_clock;

class BenchApp : public kvaro::gui::KvaroApp {
 public:
  using kvaro::gui::KvaroApp::KvaroApp;
};

void plant(const fs::path& file, const std::string& kind) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (kind == "empty") {
    out << "[]";
  } else if (kind == "many") {
    out << "[";
    for (int i = 0; i < 200000; ++i)
      out << (i ? "," : "") << R"({"key":"restored:)" << i << R"(","text":"Cr\u00e9dito"})";
    out << "]";
  } else if (kind == "huge") {
    out << R"([{"key":"restored:x","text":")" << std::string(50 << 20, 'a') << R"("}])";
  } else {
    std::string key(32, 'a');
    key.append(":").append(32, 'b').append(":divu:").append(40, 'c').append(":journal");
    out << "[";
    for (std::size_t i = 0; i < kvaro::RepairNotices::MAX_NOTICES; ++i)
      out << (i ? "," : "") << "\n  {\n    \"kind\": \"restored\",\n    \"key\": \"" << key
          << "\",\n    \"attempt\": \"" << std::string(28, 'd') << i << "\",\n    \"amount\": 5.0\n  }";
    out << "\n]";
  }
}

// Milliseconds from the window's construction to its main screen; negative when it was
// not built.
double start_ms(const fs::path& dir, const std::string& planted) {
  Clock::time_point from;
  auto app = kvaro::bench::start_window_app<BenchApp>(dir, [&] {
    if (!planted.empty()) plant(dir / "data" / "repair_notices_ana.json", planted);
    from = Clock::now();
  });
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  if (!app) return -1.0;
  KvaroAppTestAccess::answer_message_boxes(
      *app, [](const auto&, const auto&, const auto&, const auto&) { return std::string("ok"); });
  KvaroAppTestAccess::on_closing(*app);
  app.reset();
  return ms;
}

void BM_MainScreenOverRepairNotices(benchmark::State& state) {
  const fs::path root = kvaro::bench::bench_dir("kvaro-bench-repair-notices");
  const char* kinds[] = {"empty", "many", "huge", "full"};
  std::map<std::string, std::vector<double>> ms;
  int run = 0;
  for (auto _ : state) {
    for (const char* kind : kinds) {
      const fs::path dir = root / (std::string(kind) + "-" + std::to_string(++run));
      const double first = start_ms(dir, kind);
      const double second = start_ms(dir, "");
      fs::remove_all(dir);
      if (first < 0 || second < 0) {
        state.SkipWithError((std::string("no main window over ") + kind).c_str());
        fs::remove_all(root);
        return;
      }
      ms[std::string(kind) + "_first"].push_back(first);
      ms[std::string(kind) + "_second"].push_back(second);
    }
  }
  fs::remove_all(root);
  for (const char* start : {"first", "second"}) {
    const double empty = kvaro::bench::percentile(ms[std::string("empty_") + start], 0.5);
    state.counters[std::string("empty_") + start + "_ms"] = empty;
    for (const char* kind : {"many", "huge", "full"})
      state.counters[std::string(kind) + "_" + start + "_ratio"] =
          kvaro::bench::percentile(ms[std::string(kind) + "_" + start], 0.5) / empty;
  }
}
BENCHMARK(BM_MainScreenOverRepairNotices)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
