// The page-task queue's own cost and one capture, against Debian's chromium
// (headed; run under xvfb-run):
//   BM_BareEvaluate        the driver client's evaluate on the page
//   BM_PageTaskEvaluate    the same evaluate through the controller's queue
//                          (submit, wake the page thread, run, complete, return)
//   BM_CaptureToCrop       JPEG screenshot (quality 70), decode, crop, inert detector
//   BM_TypedVersusAnyQueue the typed queue's round trip (run_on_page<T>) beside
//                          the untyped one it replaced (std::any results, kept
//                          below only for this comparison), in alternating blocks
//                          of one run; median microseconds of each and their ratio
// The queue overhead is BM_PageTaskEvaluate minus BM_BareEvaluate.
#include <benchmark/benchmark.h>

#include <any>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../support/bench_stats.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "support/browser_test_setup.hpp"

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
    const ControllerPlatform p = test::browser_test_platform();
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

// The page-task queue as it was before page work was typed: the task's result an
// std::any, read back with any_cast by the submitter. Its own page thread runs
// the same steps as the controller's (claim against the lifecycle, run, finish,
// complete, wake the submitter); kept here only as the baseline of
// BM_TypedVersusAnyQueue.
class AnyQueue {
 public:
  struct Holder {
    bool has_value = false;
    std::any value;
    std::exception_ptr error;
  };
  using Fn = std::function<std::any(const std::shared_ptr<pw::Page>&)>;
  struct Task {
    Fn fn;
    Event done;
    Holder holder;
    std::string generation;
    bool mutating = false;
    std::function<void(const Holder&, bool)> on_complete;
    std::function<void()> on_timeout;
    std::mutex completion_lock;
    bool completed = false;
    bool timed_out = false;
    bool mark_timed_out() {
      std::lock_guard lock(completion_lock);
      if (completed) return false;
      timed_out = true;
      if (on_timeout) {
        try {
          on_timeout();
        } catch (...) {
          // The baseline drops it, as the queue it copies did.
        }
      }
      return true;
    }
    void complete() {
      std::lock_guard lock(completion_lock);
      if (completed) return;
      completed = true;
      if (on_complete) {
        try {
          on_complete(holder, timed_out);
        } catch (...) {
          // The baseline drops it, as the queue it copies did.
        }
      }
      done.set();
    }
  };

  explicit AnyQueue(std::shared_ptr<pw::Page> page) : page_(std::move(page)), thread_([this] { loop(); }) {}
  ~AnyQueue() {
    stop_.set();
    ready_.set();
    thread_.join();
  }

  std::any run_on_page(Fn fn, double timeout = 10.0, bool mutating = false) {
    auto task = std::make_shared<Task>();
    {
      std::lock_guard lock(lifecycle_lock_);
      task->fn = std::move(fn);
      task->generation = generation_;
      task->mutating = mutating;
      {
        std::lock_guard q(tasks_mutex_);
        tasks_.push_back(task);
      }
      ready_.set();
    }
    if (!task->done.wait_for(timeout)) {
      if (task->mark_timed_out()) throw PageTaskTimeout();
      task->done.wait();
    }
    if (task->holder.error) std::rethrow_exception(task->holder.error);
    return task->holder.has_value ? task->holder.value : std::any();
  }

 private:
  std::shared_ptr<Task> pop() {
    std::lock_guard q(tasks_mutex_);
    if (tasks_.empty()) return nullptr;
    auto t = std::move(tasks_.front());
    tasks_.pop_front();
    return t;
  }
  bool claim(Task& task) {
    std::lock_guard lock(lifecycle_lock_);
    if (task.generation != generation_) return false;
    if (task.mutating) ++claimed_;
    return true;
  }
  void finish(Task& task) {
    if (!task.mutating) return;
    std::lock_guard lock(lifecycle_lock_);
    --claimed_;
  }
  void loop() {
    while (!stop_.is_set()) {
      ready_.clear();
      while (auto task = pop()) {
        if (!claim(*task)) {
          task->holder.error = std::make_exception_ptr(LifecycleStoppedError());
          task->complete();
          continue;
        }
        try {
          task->holder.value = task->fn(page_);
          task->holder.has_value = task->holder.value.has_value();
        } catch (...) {
          task->holder.error = std::current_exception();
        }
        finish(*task);
        task->complete();
      }
      if (stop_.is_set()) return;
      ready_.wait_for(1.0);
    }
  }

  std::shared_ptr<pw::Page> page_;
  std::mutex lifecycle_lock_;
  std::string generation_ = "00000000-0000-4000-8000-000000000000";
  std::int64_t claimed_ = 0;
  std::mutex tasks_mutex_;
  std::deque<std::shared_ptr<Task>> tasks_;
  Event ready_;
  Event stop_;
  std::thread thread_;
};

std::shared_ptr<pw::Page> the_page(Fixture& f) {
  return f.c->run_on_page<std::shared_ptr<pw::Page>>([](const std::shared_ptr<pw::Page>& p) { return p; });
}

void BM_BareEvaluate(benchmark::State& state) {
  auto& f = fixture();
  // The page object itself, taken once through the queue; evaluate is called
  // here directly (the client allows any thread).
  auto page = the_page(f);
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
  for (auto _ : state) benchmark::DoNotOptimize(f.c->run_on_page<int>([](const auto&) { return 1; }));
}
BENCHMARK(BM_PageTaskEmpty)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_CaptureToCrop(benchmark::State& state) {
  auto& f = fixture();
  const auto roi = f.c->get_roi();
  for (auto _ : state) {
    const auto v = f.c->run_on_page<std::string>([&](const std::shared_ptr<pw::Page>& page) {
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

// An empty task and an evaluate through each queue, in alternating blocks so that
// a change of machine load falls on both.
void BM_TypedVersusAnyQueue(benchmark::State& state) {
  constexpr int kBlock = 200;
  auto& f = fixture();
  AnyQueue old_queue(the_page(f));
  const bool evaluate = state.range(0) == 1;
  std::vector<double> typed, untyped;
  const auto time_one = [](std::vector<double>& out, auto&& call) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  };
  const auto typed_block = [&] {
    for (int i = 0; i < kBlock; ++i)
      time_one(typed, [&] {
        if (evaluate)
          benchmark::DoNotOptimize(f.c->evaluate("() => 1"));
        else
          benchmark::DoNotOptimize(f.c->run_on_page<int>([](const auto&) { return 1; }));
      });
  };
  const auto any_block = [&] {
    for (int i = 0; i < kBlock; ++i)
      time_one(untyped, [&] {
        if (evaluate)
          benchmark::DoNotOptimize(std::any_cast<pw::JsValue>(old_queue.run_on_page([](const auto& page) -> std::any {
            return page->evaluate("() => 1", pw::JsUndefined{}, pw::Deadline::in(10s));
          })));
        else
          benchmark::DoNotOptimize(
              std::any_cast<int>(old_queue.run_on_page([](const auto&) -> std::any { return 1; })));
      });
  };
  // Each side goes first in every other round, so neither always follows the other.
  bool typed_first = true;
  for (auto _ : state) {
    if (typed_first) {
      typed_block();
      any_block();
    } else {
      any_block();
      typed_block();
    }
    typed_first = !typed_first;
  }
  state.counters["typed_median_us"] = bench::percentile(typed, 0.5);
  state.counters["any_median_us"] = bench::percentile(untyped, 0.5);
  state.counters["ratio_typed_to_any"] = bench::percentile(typed, 0.5) / bench::percentile(untyped, 0.5);
}
BENCHMARK(BM_TypedVersusAnyQueue)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvaro
