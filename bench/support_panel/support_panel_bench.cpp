// The ticket list of the help-desk panel, run under Xvfb
// (xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/support_panel/bench_support_panel):
//   BM_RenderTickets  _render_tickets of 500 tickets in the open panel (rows of four cells
//                     and a "Ver" button, the header and the status), against the floor
//                     measured in the same iteration: the same number of bare labels and
//                     buttons (2,005 labels with their text, 500 buttons) made and packed in
//                     the same table. Counters: render_ms and floor_ms (building the
//                     widgets), ratio (render / floor, goal at most 1.5), and tk_pass_ms, the
//                     Tk pass that follows the render on the Tk thread (geometry and drawing
//                     of the new rows, "update"), with floor_pass_ms beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "../../tests/gui/app_test_access.hpp"
#include "../support/window_bench.hpp"
#include "core/update/build_settings.hpp"
#include "core/update/server_client.hpp"
#include "gui/app/kvaro_app.hpp"
#include "gui/support/support_panel.hpp"
#include "gui/tk/widget.hpp"
#include "support/release_service.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

Json tickets(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i)
    list.push_back({{"id", i},
                    {"subject", "Chamado de teste número " + std::to_string(i)},
                    {"status", i % 2 ? "aberto" : "fechado"},
                    {"priority", "normal"},
                    {"updated_at", "2024-03-05T14:07:33Z"},
                    {"message", "Mensagem"}});
  return Json{{"tickets", list}};
}

void BM_RenderTickets(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  kvaro::test::ReleaseService service;
  service.set_route("GET", "/support/tickets", kvaro::test::Answer{200, R"({"tickets": []})"});
  service.trust();
  kvaro::update::reset_server_client();
  auto app = kvaro::bench::start_window_app<kvaro::gui::KvaroApp>(kvaro::bench::bench_dir("kvaro-bench-support"));
  if (!app) {
    state.SkipWithError("no main window");
    return;
  }
  auto panel = kvaro::testing::KvaroAppTestAccess::open_support_panel(*app);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while ((service.received().empty() || panel->calls_in_flight() > 0) && Clock::now() < end) app->interp().run_for(10);
  const Json data = tickets(n);
  auto& interp = app->interp();
  double render = 0, floor = 0, pass = 0, floor_pass = 0;
  for (auto _ : state) {
    kvaro::gui::AsyncWindow::_clear(*panel->table);
    interp.update();
    auto t = Clock::now();
    panel->_render_tickets(true, data);
    render += ms_since(t);
    t = Clock::now();
    interp.update();
    pass += ms_since(t);

    kvaro::gui::AsyncWindow::_clear(*panel->table);
    panel->rows.clear();
    interp.update();
    t = Clock::now();
    for (int k = 0; k < 5; ++k) kvaro::tk::make<kvaro::tk::Label>(*panel->table, {{"text", "x"}})->pack();
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < 4; ++k) kvaro::tk::make<kvaro::tk::Label>(*panel->table, {{"text", "x"}})->pack();
      kvaro::tk::make<kvaro::tk::Button>(*panel->table, {{"text", "Ver"}})->pack();
    }
    floor += ms_since(t);
    t = Clock::now();
    interp.update();
    floor_pass += ms_since(t);
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["render_ms"] = render / it;
  state.counters["floor_ms"] = floor / it;
  state.counters["ratio"] = render / floor;
  state.counters["tk_pass_ms"] = pass / it;
  state.counters["floor_pass_ms"] = floor_pass / it;
  panel->window()->destroy();
  panel.reset();
  app.reset();
  kvaro::update::testonly::reset();
}

BENCHMARK(BM_RenderTickets)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
