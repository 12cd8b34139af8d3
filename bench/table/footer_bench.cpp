// The plan click snapshot beside one bare evaluate in the same table frame,
// and the wait for a plan's financial effect from the moment the fixture's
// footer settles to the answer. Debian chromium, headed (run under
// xvfb-run), through the page controller's page-task queue as the program
// runs them; the snapshot and the bare evaluate alternate so that a change of
// machine load falls on both. Counters: medians in milliseconds and their
// ratio; for the effect wait, the lag behind the footer and the number of
// footer readings it took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "reduvuze_ved/execution/plan_click_snapshot.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "support/casino_browser.hpp"

namespace {

using namespace kvaro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::shared_ptr<pw::Frame> table_frame(const std::shared_ptr<pw::Page>& page, const std::string& origin) {
  for (const auto& f : page->frames())
    if (f->url().rfind(origin, 0) == 0) return f;
  throw std::runtime_error("no table frame");
}

void BM_ClickSnapshotVsBareEvaluate(benchmark::State& state) {
  test::CasinoBrowser b;  // one per benchmark: torn down while the process is whole
  b.open_table("playtech");
  const std::string origin = b.table_origin();
  std::vector<double> snap_ms, bare_ms;
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) {
      const auto times = b.controller->run_on_page<std::pair<double, double>>(
          [&](const std::shared_ptr<pw::Page>& page) {
            const auto frame = table_frame(page, origin);
            std::vector<std::shared_ptr<pw::JSHandle>> disposable;
            auto t0 = Clock::now();
            const auto s = execution::plan_click_snapshot(page, frame, pw::JsValue("betPlace.spots50x50-red"),
                                                          "playtech", disposable, std::nullopt);
            const double snap = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            benchmark::DoNotOptimize(s);
            for (const auto& h : disposable) h->dispose(pw::Deadline::in(1s));
            t0 = Clock::now();
            benchmark::DoNotOptimize(frame->evaluate("1", pw::JsUndefined{}, pw::Deadline::in(5s)));
            return std::pair{snap, std::chrono::duration<double, std::milli>(Clock::now() - t0).count()};
          },
          10.0);
      snap_ms.push_back(times.first);
      bare_ms.push_back(times.second);
    }
  }
  state.counters["snapshot_ms"] = median(snap_ms);
  state.counters["bare_ms"] = median(bare_ms);
  state.counters["ratio"] = median(snap_ms) / median(bare_ms);
}

// The footer settles 0.5 s into the wait (a page timer sets the stake and the
// reduced balance); the lag is the answer's time minus the settling time, on
// the one wall clock both sides read.
void BM_EffectWaitAfterTheFooterSettles(benchmark::State& state) {
  test::CasinoBrowser b;  // one per benchmark: torn down while the process is whole
  b.open_table("playtech");
  table::TableProbe probe(b.controller);
  probe.snapshot();
  table::FooterReader reader(b.controller, probe);
  const std::string origin = b.table_origin();
  std::vector<double> lag_ms;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) {
      b.eval_in(origin,
                "() => { const s = window.casinoState; s.stake = 0; s.balance = 1000;"
                " document.querySelector(\"[data-automation-locator='footer.betAmount']\").textContent = 'R$ 0,00';"
                " document.querySelector(\"[data-automation-locator='footer.balance']\").textContent = 'R$ "
                "1.000,00'; return 0; }");
      const auto lag = b.controller->run_on_page<double>(
          [&](const std::shared_ptr<pw::Page>& page) {
            const auto frame = table_frame(page, origin);
            const std::string generation = b.controller->lifecycle_generation();
            const auto baseline = reader.playtech_financial_snapshot_on_page(page, generation, frame);
            const auto effect = table::FooterReader::awaited_effect(baseline, {Decimal(0), Decimal(5)}, Decimal(5));
            frame->evaluate(
                "() => { setTimeout(() => {"
                " document.querySelector(\"[data-automation-locator='footer.betAmount']\").textContent = 'R$ 5,00';"
                " document.querySelector(\"[data-automation-locator='footer.balance']\").textContent = 'R$ 995,00';"
                " window.__settledAt = Date.now(); }, 500); return 0; }",
                pw::JsUndefined{}, pw::Deadline::in(5s));
            const auto answer =
                reader.await_playtech_financial(page, frame, generation, baseline, *effect, [] { return true; });
            const double answered =
                std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
            if (!answer) throw std::runtime_error("no answer");
            const double settled =
                frame->evaluate("() => window.__settledAt", pw::JsUndefined{}, pw::Deadline::in(5s)).as_number();
            return answered - settled;
          },
          10.0);
      lag_ms.push_back(lag);
    }
  }
  state.counters["lag_ms"] = median(lag_ms);
  state.counters["lag_max_ms"] = *std::max_element(lag_ms.begin(), lag_ms.end());
}

BENCHMARK(BM_ClickSnapshotVsBareEvaluate)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EffectWaitAfterTheFooterSettles)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
