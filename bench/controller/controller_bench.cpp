// The page-task queue's own cost and one capture, against Debian's chromium
// (headed; run under xvfb-run):
//   BM_BareEvaluate        the driver client's evaluate on the page
//   BM_PageTaskEvaluate    the same evaluate through the controller's queue
//                          (submit, wake the page thread, run, complete, return)
//   BM_CaptureToCrop       JPEG screenshot (quality 70), decode, crop, inert detector
// The queue overhead is BM_PageTaskEvaluate minus BM_BareEvaluate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "reduvuze_ved/controller/controller.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kPage =
    "<html><body style='margin:0;background:#fff'>"
    "<div style='position:absolute;left:100px;top:50px;width:200px;height:100px;background:red'></div></body></html>";

struct Fixture {
  fs::path dir;
  std::shared_ptr<ReduvuzeVEDController> c;
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "kvaro-bench-ctl-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    ReduvuzeVEDConfig cfg;
    cfg.storage_dir = dir.string();
    cfg.user_data_dir = (dir / "profile").string();
    cfg.executable_path = "/usr/bin/chromium";
    cfg.start_url = "about:blank";
    cfg.capture_mode = "off";  // no screenshots between the measured tasks
    cfg.viewport_width = cfg.screen_width = 800;
    cfg.viewport_height = cfg.screen_height = 600;
    cfg.roi = Roi{100, 50, 200, 100};
    ControllerPlatform p;
    p.driver.cli_js = pw::driver_cli_path(KVARO_SOURCE_DIR);
    p.extra_browser_args = {"--no-sandbox", "--disable-gpu", "--disable-background-networking",
                            "--disable-component-update", "--disable-sync"};
    c = std::make_shared<ReduvuzeVEDController>(cfg, p);
    c->start();
    c->set_content(kPage);
  }
  ~Fixture() {
    c->stop();
    fs::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BareEvaluate(benchmark::State& state) {
  auto& f = fixture();
  // The page object itself, taken once through the queue; evaluate is called
  // here directly (the client allows any thread).
  auto page = std::any_cast<std::shared_ptr<pw::Page>>(
      f.c->_run_on_page([](const std::shared_ptr<pw::Page>& p) -> std::any { return p; }));
  for (auto _ : state) benchmark::DoNotOptimize(page->evaluate("() => 1", pw::JsUndefined{}, pw::Deadline::in(10s)));
}
BENCHMARK(BM_BareEvaluate)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_PageTaskEvaluate(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.c->evaluate("() => 1"));
}
BENCHMARK(BM_PageTaskEvaluate)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_PageTaskEmpty(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.c->_run_on_page([](const auto&) -> std::any { return 1; }));
}
BENCHMARK(BM_PageTaskEmpty)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_CaptureToCrop(benchmark::State& state) {
  auto& f = fixture();
  const auto roi = f.c->get_roi();
  for (auto _ : state) {
    const auto v = f.c->_run_on_page([&](const std::shared_ptr<pw::Page>& page) -> std::any {
      pw::ScreenshotOptions o;
      o.format = pw::ScreenshotOptions::Format::jpeg;
      o.quality = 70;
      const auto bytes = page->screenshot(o, pw::Deadline::in(10s));
      const cv::Mat frame = decode_png_bytes(bytes);
      const cv::Mat crop =
          crop_frame(frame, ROIBox{std::get<0>(*roi), std::get<1>(*roi), std::get<2>(*roi), std::get<3>(*roi)});
      return f.c->detector.detect_hybrid(crop).method;
    });
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_CaptureToCrop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace kvaro
