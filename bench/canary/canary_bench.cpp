// One real canary execution against two bare clicks, and a ticket built from
// files, against Debian's chromium (headed; run under xvfb-run):
//   BM_TwoBareClicks      two mouse clicks of the driver client on the page,
//                         in one page task: the floor
//   BM_CanaryExecution    execute_pragmatic_execution_ticket for real on the
//                         same page: the ticket's tests, the nonce recorded
//                         and synced, then the chip and the target click as
//                         two page tasks (a fresh nonce each time)
//   BM_SyncedAppend       one synced append of a line, the nonce record's
//                         own write, which the execution adds to the floor
//   BM_BuildTicket        build_pragmatic_execution_ticket from the files of
//                         one canary road (runtime report, summary, arm, gate)
// The ratio is BM_CanaryExecution over BM_TwoBareClicks of one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/runtime/paths.hpp"
#include "reduvuze_ved/canary/canary_chain.hpp"
#include "reduvuze_ved/canary/pragmatic_canary_execution.hpp"
#include "reduvuze_ved/canary/pragmatic_execution_ticket.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/driver.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/locator_clicks.hpp"
#include "support/browser_test_setup.hpp"
#include "util/files.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Counts the page's mouse-ups: a click is done when the page saw it.
const char* kPage =
    "<html><body style='margin:0'><div id='chip' style='position:absolute;left:100px;top:50px;width:60px;height:60px'>"
    "</div><div id='red' style='position:absolute;left:400px;top:250px;width:80px;height:40px'></div>"
    "<script>window.ups = 0; addEventListener('mouseup', () => { window.ups += 1; });</script></body></html>";

struct Fixture {
  test::TempDir dir;
  std::shared_ptr<ReduvuzeVEDController> c;
  canary::test_chain::CanaryChain chain;
  Fixture() {
    set_launch_facts({.packaged = false, .resource_dir = {}, .app_dir = dir.path / "app"});
    ReduvuzeVEDConfig cfg;
    cfg.storage_dir = (dir.path / "storage").string();
    cfg.user_data_dir = (dir.path / "profile").string();
    cfg.executable_path = "/usr/bin/chromium";
    cfg.start_url = "about:blank";
    cfg.capture_mode = "off";
    cfg.viewport_width = cfg.screen_width = 800;
    cfg.viewport_height = cfg.screen_height = 600;
    const ControllerPlatform p = test::browser_test_platform();
    c = std::make_shared<ReduvuzeVEDController>(cfg, p);
    c->start();
    c->set_content(kPage);
  }
  ~Fixture() { c->stop(); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

ordered_json ready_ticket(const std::string& nonce) {
  return {
      {"ok", true},
      {"status", "ready_for_single_shot"},
      {"provider", "pragmatic"},
      {"table_id", 3},
      {"strategy", "divu"},
      {"amount", 0.5},
      {"target_locators", ordered_json::array({"pragmatic.bet.red"})},
      {"chip_click_point", {{"x", 130.0}, {"y", 80.0}}},
      {"target_click_points", ordered_json::array({{{"locator", "pragmatic.bet.red"}, {"x", 440.0}, {"y", 270.0}}})},
      {"expires_at", "9999-01-01T00:00:00+00:00"},
      {"one_shot_nonce", nonce},
      {"gate_failures", ordered_json::array()},
      {"real_bets_enabled", false},
      {"can_execute_real_bet", false}};
}

void BM_TwoBareClicks(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    f.c->run_on_page<int>(
        [](const std::shared_ptr<pw::Page>& page) {
          page->mouse_click(130, 80, pw::Deadline::in(5s));
          page->mouse_click(440, 270, pw::Deadline::in(5s));
          return 0;
        },
        10.0, true);
  }
}
BENCHMARK(BM_TwoBareClicks)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);

void BM_CanaryExecution(benchmark::State& state) {
  Fixture& f = fixture();
  const canary::CanaryClick click = [&](double x, double y) { table::click_viewport(*f.c, x, y); };
  const canary::CanaryExecution real{.execute_real = true,
                                     .real_canary_confirmation = std::string(canary::REAL_CANARY_CONFIRMATION),
                                     .now = std::nullopt};
  static int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const ordered_json ticket = ready_ticket("bench-" + std::to_string(++n));
    state.ResumeTiming();
    const ordered_json r = canary::execute_pragmatic_execution_ticket(click, ticket, real);
    if (r["status"] != "executed") state.SkipWithError(r.dump().c_str());
  }
}
BENCHMARK(BM_CanaryExecution)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);

// What the durable nonce adds below the clicks: one synced append of a line
// to a file of the data folder (the record's own write).
void BM_SyncedAppend(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path file = f.dir.path / "synced_append.jsonl";
  int n = 0;
  for (auto _ : state) append_line(file, "\"bench-" + std::to_string(++n) + "\"", Sync::full);
}
BENCHMARK(BM_SyncedAppend)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3);

void BM_BuildTicket(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const ordered_json t = canary::build_pragmatic_execution_ticket({.gate_summary = f.chain.gate,
                                                                     .runtime_contract_summary = f.chain.runtime,
                                                                     .runtime_report = f.chain.report,
                                                                     .rec = f.chain.rec,
                                                                     .now = f.chain.now});
    if (t["status"] != "ready_for_single_shot") state.SkipWithError(t.dump().c_str());
  }
}
BENCHMARK(BM_BuildTicket)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace
}  // namespace kvaro
