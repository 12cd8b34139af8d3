// The page controller against Debian's chromium, headed under Xvfb, with the
// runtime copy of the program's extension and fixture pages on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "../../core/live_source/collector_test_support.hpp"
#include "../../support/browser_test_setup.hpp"
#include "../extension_runtime/websocket_test_server.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/extension_runtime.hpp"
#include "reduvuze_ved/playwright/errors.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* kPicturePage = R"(<!doctype html><html><head><style>
  html, body { margin: 0; background: #ffffff; overflow: hidden; }
  #red { position: absolute; left: 100px; top: 50px; width: 200px; height: 100px; background: #ff0000; }
  #blue { position: absolute; left: 300px; top: 50px; width: 200px; height: 100px; background: #0000ff; }
</style></head><body><div id="red"></div><div id="blue"></div>
<script>document.cookie = "sessao=SEGREDO-COOKIE-4711; max-age=3600";</script></body></html>)";

const char* kTablePage = R"(<!doctype html><html><body>
<div data-automation-locator="betPlace.straight-26" style="width:40px;height:30px">26</div>
<script>
  const ws = new WebSocket("ws://127.0.0.1:WS_PORT/game");
  ws.binaryType = "arraybuffer";
</script></body></html>)";

struct Pages {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  int ws_port = 0;
  Pages() {
    server.Get("/picture",
               [](const httplib::Request&, httplib::Response& res) { res.set_content(kPicturePage, "text/html"); });
    server.Get("/table", [this](const httplib::Request&, httplib::Response& res) {
      std::string html = kTablePage;
      html.replace(html.find("WS_PORT"), 7, std::to_string(ws_port));
      res.set_content(html, "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // stop() only ends a loop that is already running: a test that ends before the loop
    // began would wait for ever in the join below.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Pages() {
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

struct TempDir {
  fs::path path;
  TempDir() {
    // The folder, and what the browser, its driver or a late write leave, end with the process.
    test::keep_temp_in_process_folder();
    std::string tmpl = (fs::temp_directory_path() / "kvaro-ctl-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    test::kill_browsers_of(path);
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

ControllerPlatform test_platform() { return test::browser_test_platform(); }

ReduvuzeVEDConfig test_config(const fs::path& dir, const std::string& start_url) {
  return test::browser_test_config(dir, start_url, 800, 600);
}

struct Statuses {
  std::mutex m;
  std::vector<std::string> items;
  ReduvuzeVEDController::StatusCallback callback() {
    return [this](const std::string& s) {
      std::lock_guard l(m);
      items.push_back(s);
    };
  }
  bool has(const std::string& prefix) {
    std::lock_guard l(m);
    for (const auto& s : items)
      if (s.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 10s) {
  const auto until = Clock::now() + limit;
  while (!f()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

int sleep_on_page(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
  return 1;
}

// A page function that says when the page thread has started it.
struct Busy {
  std::atomic<bool> started{false};
  PageTaskFn<int> fn(std::chrono::milliseconds d) {
    return [this, d](const auto&) {
      started = true;
      return sleep_on_page(d);
    };
  }
};

// Stops the controller when the test body ends, before the locals its
// callbacks use are gone.
struct StopAtEnd {
  std::shared_ptr<ReduvuzeVEDController> c;
  ~StopAtEnd() {
    if (c) c->stop();
  }
};

class ControllerBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
  std::shared_ptr<ReduvuzeVEDController> make(ReduvuzeVEDConfig c) {
    return std::make_shared<ReduvuzeVEDController>(std::move(c), test_platform());
  }
  TempDir temp;
  Pages pages;
};

TEST_F(ControllerBrowser, StartAndStopWithTheRuntimeExtension) {
  test::LogCapture log("reduvuze_ved.controller");
  LiveNumberSourceOptions o;
  o.port = 0;
  auto source = std::make_shared<LiveNumberSource>(o);
  ASSERT_TRUE(source->start());
  auto config = test_config(temp.path, pages.url("/picture"));
  prepare_extension_runtime((fs::path(KVARO_SOURCE_DIR) / "extension").string(), *config.extension_dir, source->port(),
                            source->secret());
  auto c = make(config);
  c->attach_live_source(source);
  Statuses statuses;
  c->start({}, statuses.callback());
  StopAtEnd stopper{c};
  EXPECT_TRUE(c->running());
  EXPECT_EQ(c->lifecycle_state(), "running");
  const std::string first = c->lifecycle_generation();
  EXPECT_TRUE(
      std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(eventually([&] { return statuses.has("Chromium ativo (800x600, extensao carregada)"); }));
  EXPECT_TRUE(log.has("reduvuze_ved: launch channel=<managed> executable=/usr/bin/chromium extension=" +
                      *config.extension_dir));
  c->start();  // a second start while running changes nothing
  EXPECT_EQ(c->lifecycle_generation(), first);
  EXPECT_EQ(c->evaluate("() => document.querySelector('#red').offsetWidth"), pw::JsValue(200));
  EXPECT_EQ(c->live_status()["owned_by_chromium"], false);

  EXPECT_TRUE(c->stop());
  EXPECT_EQ(c->lifecycle_state(), "stopped");
  EXPECT_FALSE(c->running());
  EXPECT_TRUE(statuses.has("Chromium parado"));
  EXPECT_TRUE(source->is_running()) << "the attached collector stays with its owner";
  EXPECT_THROW(c->evaluate("() => 1"), LifecycleStoppedError);

  // The login state: owner-only file in an owner-only folder, never in the log.
  struct stat st {};
  ASSERT_EQ(::stat(config.storage_state_file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(config.storage_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream state(*config.storage_state_file);
  EXPECT_NE(std::string((std::istreambuf_iterator<char>(state)), {}).find("SEGREDO-COOKIE-4711"), std::string::npos);
  EXPECT_FALSE(log.has("SEGREDO-COOKIE-4711"));
  std::ifstream metrics(*config.metrics_file);
  const auto saved = nlohmann::ordered_json::parse(metrics);
  EXPECT_EQ(saved.size(), 14u);

  // A second run gets a new generation.
  c->start();
  EXPECT_NE(c->lifecycle_generation(), first);
  EXPECT_EQ(c->lifecycle_generation().size(), 36u);
  EXPECT_TRUE(c->stop());
  EXPECT_TRUE(c->stop());
}

TEST_F(ControllerBrowser, QueueTimeOutsSweepAndNothingRunsAfterStop) {
  auto c = make(test_config(temp.path, pages.url("/picture")));
  c->start();
  StopAtEnd stopper{c};
  // A long task holds the page thread; a second one queued behind it times out.
  Busy b1;
  auto blocker = std::async(std::launch::async, [&] { return c->run_on_page<int>(b1.fn(1500ms), 5.0); });
  ASSERT_TRUE(eventually([&] { return b1.started.load(); }));
  std::atomic<int> order{0};
  int timeout_seen = -1, complete_seen = -1;
  bool late = false;
  std::optional<pw::JsValue> late_value;
  std::promise<void> completed;
  const auto t0 = Clock::now();
  try {
    c->run_on_page<pw::JsValue>(
        [](const std::shared_ptr<pw::Page>& page) {
          return page->evaluate("() => 40 + 2", pw::JsUndefined{}, pw::Deadline::in(5s));
        },
        0.3, false,
        [&](const PageTaskOutcome<pw::JsValue>& h, bool timed_out) {
          complete_seen = order++;
          late = timed_out;
          late_value = h.value;
          completed.set_value();
        },
        [&] { timeout_seen = order++; });
    FAIL() << "no time-out";
  } catch (const PageTaskTimeout& e) {
    EXPECT_STREQ(e.what(), "Timeout executando comando no Chromium");
  }
  EXPECT_LT(Clock::now() - t0, 1000ms);
  EXPECT_EQ(timeout_seen, 0);
  // Not withdrawn: it runs once the page thread is free, and only on_complete hears of it.
  ASSERT_EQ(completed.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(complete_seen, 1);
  EXPECT_TRUE(late);
  EXPECT_EQ(late_value, pw::JsValue(42));
  EXPECT_EQ(blocker.get(), 1);

  // Errors of fn come out unchanged; the next task still runs.
  EXPECT_THROW(c->run_on_page<void>([](const auto&) { throw std::out_of_range("fn"); }), std::out_of_range);
  EXPECT_EQ(c->run_on_page<int>([](const auto&) { return 9; }), 9);
  EXPECT_NO_THROW(c->run_on_page<void>([](const auto&) {}));
  // A failing on_complete reaches the submitter still waiting, never swallowed.
  EXPECT_THROW(c->run_on_page<int>([](const auto&) { return 1; }, 10.0, false,
                                   [](const PageTaskOutcome<int>&, bool) { throw std::runtime_error("diário"); }),
               PageTaskCompletionError);

  // Three tasks queued behind a busy page thread run in submission order.
  std::mutex m;
  std::vector<int> ran;
  Busy b2;
  auto busy = std::async(std::launch::async, [&] { c->run_on_page<int>(b2.fn(1000ms)); });
  ASSERT_TRUE(eventually([&] { return b2.started.load(); }));
  std::vector<std::future<void>> three;
  for (int i = 0; i < 3; ++i) {
    three.push_back(std::async(std::launch::async, [&, i] {
      c->run_on_page<void>([&, i](const auto&) {
        std::lock_guard l(m);
        ran.push_back(i);
      });
    }));
    ASSERT_TRUE(eventually([&] { return c->queued_tasks() == static_cast<std::size_t>(i + 1); }));
  }
  // A sweep for another generation leaves the queue alone.
  c->_reject_pending_page_tasks(std::string("00000000-0000-4000-8000-000000000000"));
  EXPECT_EQ(c->queued_tasks(), 3u);
  for (auto& f : three) f.get();
  busy.get();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

  // Stop: a task queued behind a running one never runs; its submitter hears the refusal.
  Busy b3;
  auto running = std::async(std::launch::async, [&] { return c->run_on_page<int>(b3.fn(1000ms)); });
  ASSERT_TRUE(eventually([&] { return b3.started.load(); }));
  bool queued_ran = false;
  bool swept = false;
  auto queued = std::async(std::launch::async, [&] {
    try {
      c->run_on_page<void>([&](const auto&) { queued_ran = true; }, 10.0, true,
                           [&](const PageTaskOutcome<void>& h, bool) { swept = h.error != nullptr; });
    } catch (const LifecycleStoppedError&) {
      return std::string("refused");
    }
    return std::string("ran");
  });
  ASSERT_TRUE(eventually([&] { return c->queued_tasks() == 1; }));
  EXPECT_TRUE(c->stop());
  EXPECT_EQ(queued.get(), "refused");
  EXPECT_TRUE(swept);
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(c->claimed_mutations(), 0);
  EXPECT_NO_THROW(running.get()) << "a task already running is not interrupted";
  EXPECT_THROW(c->run_on_page<void>([](const auto&) {}), LifecycleStoppedError);
}

TEST_F(ControllerBrowser, MutatingTaskInFlightAtStop) {
  auto c = make(test_config(temp.path, "about:blank"));
  c->start();
  StopAtEnd stopper{c};
  auto click = std::async(std::launch::async, [&] {
    return c->run_on_page<int>([](const auto&) { return sleep_on_page(1500ms); }, 10.0, true);
  });
  ASSERT_TRUE(eventually([&] { return c->claimed_mutations() == 1; }));
  const auto t0 = Clock::now();
  EXPECT_FALSE(c->stop(0.3)) << "the budget ran out with the click open";
  EXPECT_LT(Clock::now() - t0, 700ms);
  EXPECT_EQ(c->lifecycle_state(), "stopping");
  EXPECT_THROW(c->start(), LifecycleStoppedError);
  EXPECT_EQ(click.get(), 1) << "a claimed mutation is never interrupted";
  // The page thread's clean-up settles the run once the click is done.
  EXPECT_TRUE(eventually([&] { return c->lifecycle_state() == "stopped"; }));
  EXPECT_TRUE(c->stop());

  // Within the budget, stop waits for the click.
  c->start();
  auto second = std::async(std::launch::async, [&] {
    return c->run_on_page<int>([](const auto&) { return sleep_on_page(700ms); }, 10.0, true);
  });
  ASSERT_TRUE(eventually([&] { return c->claimed_mutations() == 1; }));
  EXPECT_TRUE(c->stop(5.0));
  EXPECT_EQ(second.get(), 1);
  EXPECT_EQ(c->lifecycle_state(), "stopped");
}

class RecordingRecognizer : public TextRecognizer {
 public:
  struct Seen {
    std::mutex m;
    std::vector<cv::Size> sizes;
    std::vector<cv::Scalar> means;
    std::vector<Clock::time_point> times;
  };
  explicit RecordingRecognizer(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  nlohmann::json read(const cv::Mat& rgb) override {
    std::lock_guard l(seen_->m);
    seen_->sizes.push_back(rgb.size());
    seen_->means.push_back(cv::mean(rgb));
    seen_->times.push_back(Clock::now());
    return nlohmann::json::array({{0, "17", 0.9}});
  }

 private:
  std::shared_ptr<Seen> seen_;
};

TEST_F(ControllerBrowser, CaptureCadenceAndCropOfAKnownPicture) {
  std::mutex m;
  std::vector<DetectionResult> results;
  auto seen = std::make_shared<RecordingRecognizer::Seen>();
  ::setenv("REDUVUZE_VED_ENABLE_OCR", "1", 1);
  auto config = test_config(temp.path, pages.url("/picture"));
  config.capture_mode = " Calibration ";
  config.capture_interval_seconds = 0.2;
  config.roi = Roi{100, 50, 200, 100};
  auto c = make(config);
  c->detector = ReduvuzeVEDDetector(0.55, [seen] { return std::make_unique<RecordingRecognizer>(seen); });
  ::unsetenv("REDUVUZE_VED_ENABLE_OCR");
  c->start([&](const DetectionResult& r) {
    std::lock_guard l(m);
    results.push_back(r);
  });
  StopAtEnd stopper{c};
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard l(seen->m);
        return seen->sizes.size() >= 10;
      },
      20s));
  {
    std::lock_guard l(seen->m);
    for (std::size_t i = 0; i < seen->sizes.size(); ++i) {
      EXPECT_EQ(seen->sizes[i], cv::Size(200, 100));
      EXPECT_GT(seen->means[i][0], 230) << "red, in RGB order";
      EXPECT_LT(seen->means[i][1], 25);
      EXPECT_LT(seen->means[i][2], 25);
    }
    // One capture every 0.2 s from start to start (the machine may make them
    // later, not earlier). The times are taken when a capture reaches the
    // recognizer, so one screenshot slower than the next shortens that gap:
    // the pace shows in the mean gap over the run.
    const double span = std::chrono::duration<double>(seen->times.back() - seen->times[1]).count();
    const double mean_gap = span / static_cast<double>(seen->times.size() - 2);
    EXPECT_GT(mean_gap, 0.15);
    EXPECT_LT(mean_gap, 1.0);
  }
  {
    std::lock_guard l(m);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().number, 17);
    EXPECT_EQ(results.back().method, "ocr");
    EXPECT_GT(results.back().latency_ms, 0.0);
  }

  // Back to the whole screenshot: the region moves to the blue half's neighbour.
  c->set_roi(std::vector<ROIBox::Element>{std::int64_t{300}, std::int64_t{50}, std::int64_t{200}, std::int64_t{100}});
  std::size_t before = 0;
  {
    std::lock_guard l(seen->m);
    before = seen->sizes.size();
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(seen->m);
    return seen->sizes.size() > before + 1;
  }));
  {
    std::lock_guard l(seen->m);
    EXPECT_GT(seen->means.back()[2], 230) << "blue";
  }
  c->set_roi(std::nullopt);
  {
    std::lock_guard l(seen->m);
    before = seen->sizes.size();
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(seen->m);
    return seen->sizes.size() > before + 1;
  }));
  {
    std::lock_guard l(seen->m);
    EXPECT_EQ(seen->sizes.back(), cv::Size(800, 600));
  }
  EXPECT_EQ(c->select_roi_interactive(), std::make_tuple(0, 0, 800, 600));
  EXPECT_TRUE(c->stop());
  EXPECT_EQ(c->metrics.errors(), 0);
  EXPECT_GE(c->metrics.frames(), 8);
}

TEST_F(ControllerBrowser, LiveBridgeDeliversANumberPostedByTheExtension) {
  test::WebSocketTestServer sockets(
      {{true, std::string(std::begin(test::kPlaytechRoundOver26), std::end(test::kPlaytechRoundOver26))}});
  pages.ws_port = sockets.port();
  LiveNumberSourceOptions o;
  o.port = 0;
  auto source = std::make_shared<LiveNumberSource>(o);
  ASSERT_TRUE(source->start());
  auto config = test_config(temp.path, pages.url("/table"));
  prepare_extension_runtime((fs::path(KVARO_SOURCE_DIR) / "extension").string(), *config.extension_dir, source->port(),
                            source->secret());
  auto c = make(config);
  c->attach_live_source(source, false);
  c->start();
  StopAtEnd stopper{c};
  const auto [number, waited] = c->wait_for_number(20.0);
  EXPECT_EQ(number, 26);
  EXPECT_GE(waited, 0.0);
  const auto status = c->live_status();
  EXPECT_EQ(status["result_count"], 1);
  EXPECT_EQ(status["last_number"], 26);
  EXPECT_EQ(status["attached"], true);
  EXPECT_TRUE(c->stop());
  EXPECT_TRUE(source->is_running());
  source->stop();
}

TEST_F(ControllerBrowser, CollectorThatCannotStartNamesItsPort) {
  httplib::Server holder;
  const int taken = holder.bind_to_any_port("127.0.0.1");
  auto config = test_config(temp.path, "about:blank");
  config.manage_live_source = true;
  auto c = make(config);
  c->attach_live_source(std::make_shared<LiveNumberSource>("127.0.0.1", taken), true);
  try {
    c->start();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Falha ao iniciar Chromium: Nao consegui iniciar o coletor ao vivo na porta " + std::to_string(taken));
  }
  EXPECT_TRUE(eventually([&] { return c->lifecycle_state() == "stopped"; }));
  EXPECT_FALSE(c->driver_pid()) << "no driver was started";
}

TEST_F(ControllerBrowser, PackagedBuildLaunchesOnlyAVerifiedExecutable) {
  test::LogCapture log("reduvuze_ved.controller");
  auto config = test_config(temp.path, "about:blank");
  config.executable_path.reset();
  auto platform = test_platform();
  platform.packaged = true;
  platform.app_root = temp.path / "app";
  platform.pinned = program_pinned_browser();
  auto c = std::make_shared<ReduvuzeVEDController>(config, platform);
  try {
    c->start();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Falha ao iniciar Chromium: browser_integrity_failed");
  }
  EXPECT_TRUE(eventually([&] { return c->lifecycle_state() == "stopped"; }));
  // An executable that ensure_pinned never authorised is refused too.
  c->config.executable_path = "/usr/bin/chromium";
  EXPECT_THROW(c->start(), std::runtime_error);
  EXPECT_FALSE(log.has("reduvuze_ved: launch"));
}

TEST_F(ControllerBrowser, DriverKilledMidTask) {
  auto c = make(test_config(temp.path, pages.url("/picture")));
  c->start();
  StopAtEnd stopper{c};
  const auto pid = c->driver_pid();
  ASSERT_TRUE(pid);
  auto task = std::async(std::launch::async, [&] {
    const auto t0 = Clock::now();
    try {
      c->run_on_page<pw::JsValue>(
          [](const std::shared_ptr<pw::Page>& page) {
            std::this_thread::sleep_for(300ms);
            return page->evaluate("() => new Promise(r => setTimeout(() => r(1), 3000))", pw::JsUndefined{},
                                  pw::Deadline::in(8s));
          },
          10.0, true);
    } catch (const pw::Error&) {
      return std::chrono::duration<double>(Clock::now() - t0).count();
    }
    return -1.0;
  });
  ASSERT_TRUE(eventually([&] { return c->claimed_mutations() == 1; }));
  ::kill(*pid, SIGKILL);
  const double failed_after = task.get();
  EXPECT_GT(failed_after, 0.0) << "the task fails with the driver's error";
  EXPECT_LT(failed_after, 3.0) << "promptly, not at its deadline";
  EXPECT_EQ(c->claimed_mutations(), 0);
  // A driver that dies takes the browser with it: the run ends by itself, marked lost,
  // and nothing more is sent to a page.
  EXPECT_TRUE(eventually([&] { return c->browser_lost() && c->lifecycle_state() == "stopped"; }))
      << c->lifecycle_state();
  EXPECT_THROW(c->evaluate("() => 1"), LifecycleStoppedError);
  EXPECT_TRUE(c->stop());
  EXPECT_EQ(c->lifecycle_state(), "stopped");
}

}  // namespace
}  // namespace kvaro
