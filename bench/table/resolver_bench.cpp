// The table locator resolver's evaluation in one frame, beside a bare
// evaluate of the same frame, on a page of 2,000 locator elements and on each
// fixture casino table (the table's out-of-process frame). Headless Debian
// chromium. The two calls alternate so that a change of machine load falls on
// both; the counters give the median microseconds of each and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/browser_type.hpp"
#include "reduvuze_ved/playwright/driver.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/table_locator_resolver.hpp"
#include "support/fixture_casino.hpp"

namespace {

using namespace kvaro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 60;

struct Browser {
  test::FixtureCasino casino;
  std::unique_ptr<pw::Driver> driver;
  std::shared_ptr<pw::BrowserContext> context;
  std::shared_ptr<pw::Page> page;
  Browser() {
    std::string dir = (std::filesystem::temp_directory_path() / "kvaro-resolver-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp");
    driver = pw::Driver::start({pw::driver_cli_path(KVARO_SOURCE_DIR)}, pw::Deadline::in(20s));
    pw::LaunchOptions o;
    o.user_data_dir = dir;
    o.executable_path = "/usr/bin/chromium";
    o.headless = true;
    o.args = {"--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
              "--disable-sync"};
    context = driver->chromium()->launch_persistent_context(o, pw::Deadline::in(30s));
    page = context->pages().empty() ? context->new_page(pw::Deadline::in(10s)) : context->pages().front();
    page->set_viewport_size({1280, 720}, pw::Deadline::in(5s));
    std::string many = "<!doctype html><html><body>";
    for (int i = 0; i < 2000; ++i)
      many += "<div data-automationlocator=\"betPlace.x" + std::to_string(i) +
              "\" style=\"display:inline-block;width:8px;height:8px\"></div>";
    casino.serve_page("/pagina/dois-mil", many + "</body></html>");
  }
  ~Browser() { driver->stop(); }
};

Browser& browser() {
  static Browser b;
  return b;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double micros(const std::shared_ptr<pw::Frame>& frame, const std::string& script) {
  const auto t0 = Clock::now();
  const pw::JsValue v = frame->evaluate(script, pw::JsUndefined{}, pw::Deadline::in(10s));
  benchmark::DoNotOptimize(v);
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void measure(benchmark::State& state, const std::string& url, bool table_frame) {
  Browser& b = browser();
  b.page->navigate(url, pw::LoadState::load, pw::Deadline::in(15s));
  std::shared_ptr<pw::Frame> frame = b.page->main_frame();
  if (table_frame) {
    // The page's load event waits for its table frame's.
    frame = b.page->frames().at(1);
    frame->wait_for_load_state(pw::LoadState::load, pw::Deadline::in(10s));
  }
  const std::string resolver = "() => " + table::table_probe_frame_js();
  const std::string bare = "() => 0";
  std::size_t items = 0;
  for (auto _ : state) {
    std::vector<double> r, e;
    for (int i = 0; i < kRounds; ++i) {
      r.push_back(micros(frame, resolver));
      e.push_back(micros(frame, bare));
    }
    state.counters["resolver_us"] = median(r);
    state.counters["bare_us"] = median(e);
    state.counters["ratio"] = median(r) / median(e);
  }
  items = frame->evaluate(resolver + ".length", pw::JsUndefined{}, pw::Deadline::in(10s)).as_int();
  state.counters["items"] = static_cast<double>(items);
}

void BM_Resolver2000Elements(benchmark::State& state) {
  measure(state, browser().casino.main_origin_url("/pagina/dois-mil"), false);
}
BENCHMARK(BM_Resolver2000Elements)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ResolverFixtureTable(benchmark::State& state, const std::string& provider) {
  measure(state, browser().casino.table_url(provider), true);
}
BENCHMARK_CAPTURE(BM_ResolverFixtureTable, playtech, std::string("playtech"))->Iterations(1);
BENCHMARK_CAPTURE(BM_ResolverFixtureTable, evolution, std::string("evolution"))->Iterations(1);
BENCHMARK_CAPTURE(BM_ResolverFixtureTable, pragmatic, std::string("pragmatic"))->Iterations(1);
BENCHMARK_CAPTURE(BM_ResolverFixtureTable, ezugi, std::string("ezugi"))->Iterations(1);
BENCHMARK_CAPTURE(BM_ResolverFixtureTable, skywind, std::string("skywind"))->Iterations(1);
BENCHMARK_CAPTURE(BM_ResolverFixtureTable, generic, std::string("generic"))->Iterations(1);

}  // namespace
