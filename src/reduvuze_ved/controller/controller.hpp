#pragma once
// ReduvuzeVEDController: the page controller of one browser session.
//
// One controller owns one persistent chromium context and its page, driven only
// by its page thread "ReduvuzeVED"; every other thread reaches the page through
// the page-task queue (run_on_page<T>), which binds each task to the lifecycle
// generation of the run it was queued in. The page thread runs the queued tasks
// between screenshots (paced by capture_interval_seconds, at least 0.05 s
// apart), crops each screenshot to the region of interest and hands the
// detector's result to the result callback. stop() ends a run within a time
// budget and reports "stopped" only once the page thread has ended and no
// claimed mutating task is open.
//
// Create it with std::make_shared: the page thread holds a reference, so a
// controller is never destroyed under a running page thread.
//
// Locks, in order: _lifecycle_lock, then a task's completion lock, then the
// lock of an attached run-scoped state (the execution ticket's). Callbacks of
// page tasks must not take _lifecycle_lock, submit page tasks or wait for the
// page thread. The start and result callbacks run on the page thread with no
// controller lock held.
//
// The controller holds no state of the table folders above it (table probe,
// footer reader, executors): they own their state and run their page work
// through the page-task queue. What must end with a run is attached as a
// RunScopedState, which start() and stop() clear.
#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/pinned_browser.hpp"
#include "reduvuze_ved/controller/capture.hpp"
#include "reduvuze_ved/controller/detector.hpp"
#include "reduvuze_ved/controller/live_bridge.hpp"
#include "reduvuze_ved/controller/metrics.hpp"
#include "reduvuze_ved/controller/page_task.hpp"
#include "reduvuze_ved/controller/run_scoped_state.hpp"
#include "reduvuze_ved/plan/plan_controller.hpp"
#include "reduvuze_ved/playwright/browser_type.hpp"
#include "reduvuze_ved/playwright/driver.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

class Logger;
Logger* controller_logger();  // "reduvuze_ved.controller"

inline constexpr double STOP_TIMEOUT_SECONDS = 10.0;
inline constexpr double START_TIMEOUT_SECONDS = 30.0;
inline constexpr int NAVIGATION_TIMEOUT_MS = 60000;
inline constexpr double CAPTURE_FLOOR_SECONDS = 0.05;

// The collector-start failure of the page thread, naming the port of the
// collector it tried ("... na porta 8777" for the default collector).
std::string collector_start_error_text(int port);

// Where the controller finds what it launches. program_controller_platform()
// gives the program's own (packaged flag and program folder of paths(), the
// playwright-core driver below the program folder, the program's pinned-browser
// gates); tests give their own.
struct ControllerPlatform {
  bool packaged = false;
  std::filesystem::path app_root;  // folder of the running program file
  pw::DriverOptions driver;        // a missing cli.js: the automation driver is not installed
  std::shared_ptr<PinnedBrowser> pinned;
  // Switches the host process needs on top of the configuration's (the tests,
  // which run as root, add the sandbox switch).
  std::vector<std::string> extra_browser_args;
};
ControllerPlatform program_controller_platform();

// The two switches that load the configured extension folder (made absolute),
// or none when extensions are off, the browser is headless or the folder is
// missing. Pure.
std::vector<std::string> browser_extension_args(const ReduvuzeVEDConfig& config);

// Posts `marker` (of LiveNumberSource::bind_table_page) to the main window of
// `page`, where our extension's relay takes it before any listener of the page.
// It is posted from a world of the browser's own that the page's scripts share
// nothing with: no page script can replace the postMessage it calls, nor read
// the marker on its way. Page thread only; throws what the driver throws.
void post_table_marker_in(pw::Page& page, const std::string& marker);
// The persistent-context launch of `config` on `where`: viewport, screen,
// locale, the configuration's switches, the platform's, then `extension_args`
// (which also leave out the driver's "--disable-extensions"). A packaged
// program launches only the verified pinned browser (BrowserBootstrapError
// "browser_integrity_failed" otherwise).
pw::LaunchOptions browser_launch_options(const ReduvuzeVEDConfig& config, const ControllerPlatform& where,
                                         const std::vector<std::string>& extension_args);

// A plan::PlanController: the plan authorization binds its tokens and leases to
// the controller object and reads its lifecycle generation.
class ReduvuzeVEDController : public std::enable_shared_from_this<ReduvuzeVEDController>, public plan::PlanController {
 public:
  using ResultCallback = std::function<void(const DetectionResult&)>;
  using StatusCallback = std::function<void(const std::string&)>;
  using RoiTuple = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

  // Opens nothing and starts no thread. Without a platform, start() takes the
  // program's own.
  explicit ReduvuzeVEDController(ReduvuzeVEDConfig config, std::optional<ControllerPlatform> platform = {});
  ~ReduvuzeVEDController();
  ReduvuzeVEDController(const ReduvuzeVEDController&) = delete;
  ReduvuzeVEDController& operator=(const ReduvuzeVEDController&) = delete;

  // ---- region of interest (any thread) ----
  std::optional<RoiTuple> get_roi() const KVARO_EXCLUDES(roi_mutex_);
  void set_roi(const std::optional<std::vector<ROIBox::Element>>& roi) KVARO_EXCLUDES(roi_mutex_);
  RoiTuple select_roi_interactive();

  // ---- lifecycle ----
  std::string lifecycle_generation() const override KVARO_EXCLUDES(_lifecycle_lock);
  std::string lifecycle_state() const KVARO_EXCLUDES(_lifecycle_lock);
  // Begins a run and waits up to 30 s for the browser. Throws std::runtime_error:
  // "Playwright nao instalado. ...", "chromium_lifecycle_stopped", "Timeout ao
  // iniciar Chromium", "Falha ao iniciar Chromium: <error>".
  void start(ResultCallback on_result = {}, StatusCallback on_status = {}) KVARO_EXCLUDES(_lifecycle_lock);
  // Ends the run within `timeout` seconds (10 by default); true when it ended
  // completely. std::invalid_argument "invalid_stop_timeout" for a negative or
  // non-finite budget.
  bool stop(std::optional<double> timeout = std::nullopt) KVARO_EXCLUDES(_lifecycle_lock);

  // ---- state of the folders above that ends with a run ----
  // From now on start() and stop() clear `state` under the lifecycle lock; the
  // controller keeps it as long as it lives. Any thread but the page thread.
  void attach_run_scoped_state(std::shared_ptr<RunScopedState> state) KVARO_EXCLUDES(_lifecycle_lock);

  // Runs `fn` with the current lifecycle generation while holding the
  // lifecycle lock, when the controller is running, no stop is asked for and
  // the generation is set; throws LifecycleStoppedError otherwise (fn not
  // run). fn may take only locks that come after the lifecycle lock (an
  // attached run-scoped state's) and must not call the controller. Any thread.
  void with_running_generation(const std::function<void(const std::string& generation)>& fn)
      KVARO_EXCLUDES(_lifecycle_lock);

  // Whether the calling thread is this controller's page thread (a cheap,
  // lock-free check for callers that must never run there). Any thread.
  bool on_page_thread() const;

  // ---- plain page calls (not on the page thread) ----
  void set_content(const std::string& html);
  pw::JsValue evaluate(const std::string& script);
  // Names this controller's tab to the live collector: posts the marker of
  // LiveNumberSource::bind_table_page() in the page, where our extension's relay
  // hands it on with the tab (post_table_marker_in). Throws as run_on_page does.
  void post_table_marker(const std::string& marker);

  // ---- live-source delegates ----
  void attach_live_source(std::shared_ptr<LiveNumberSource> source, bool owns_source = false);
  bool start_live_source();
  void stop_live_source(bool force = false);
  nlohmann::ordered_json live_status() const;
  std::string live_status_text() const;
  std::optional<nlohmann::ordered_json> get_live_dom(double max_age = 15.0) const;
  std::pair<std::optional<int>, double> wait_for_number(double timeout = 120.0) const;

  // ---- the page-task queue ----
  // Queues `fn` for the page thread and waits up to `timeout` seconds. Returns
  // what fn returned (nothing for T = void); throws LifecycleStoppedError,
  // PageTaskTimeout, PageTaskCompletionError (on_complete failed), or fn's own
  // error unchanged.
  template <class T>
  T run_on_page(PageTaskFn<T> fn, double timeout = 10.0, bool mutating = false, PageTaskOnComplete<T> on_complete = {},
                const PageTaskOnTimeout& on_timeout = {}) {
    auto task = std::make_shared<PageTask<T>>();
    task->fn = std::move(fn);
    task->mutating = mutating;
    task->on_complete = std::move(on_complete);
    task->on_timeout = on_timeout;
    _await_page_task(task, timeout);
    if constexpr (!std::is_void_v<T>) {
      if (!task->outcome.value) throw PageTaskCompletionError("a tarefa terminou sem valor");
      return std::move(*task->outcome.value);
    }
  }
  void _reject_pending_page_tasks(const std::optional<std::string>& generation = std::nullopt)
      KVARO_EXCLUDES(_lifecycle_lock);
  static void _reject_page_task(PageTaskRecord& task);

  // The page function that removes every marker ([data-kvaro-marker='1']) from
  // the document it runs in and returns how many there were. The page markers
  // of the table folder draw them; the controller clears them from the page it
  // has just opened.
  static constexpr const char* CLEAR_MARKERS_JS =
      "() => { const found = Array.from(document.querySelectorAll(\"[data-kvaro-marker='1']\"));"
      " for (const el of found) el.remove(); return found.length; }";
  // CLEAR_MARKERS_JS in every frame of the page, in frame order; the total
  // removed (a frame whose script fails adds nothing). Page thread only.
  static std::int64_t _clear_markers_on_page(const std::shared_ptr<pw::Page>& page);

  // ---- state other threads may read ----
  bool running() const { return is_running.load(); }
  std::int64_t claimed_mutations() const KVARO_EXCLUDES(_lifecycle_lock);
  bool stop_requested() const { return _stop_requested.load(); }
  // The browser (or its driver) went away by itself during the last run: killed,
  // crashed, its window closed. The run then ends at once, as if stopped. Any thread.
  bool browser_lost() const { return browser_lost_.load(); }
  // Waits up to `seconds` unless a stop is asked for first (or already was):
  // true when the whole pause passed with no stop. Any thread; the page thread
  // pauses this way between footer readings, so that a stop ends the pause.
  bool pause_unless_stopped(double seconds);
  std::size_t queued_tasks() const KVARO_EXCLUDES(tasks_mutex_);
  // The driver's process id while the page thread holds one (tests).
  std::optional<pid_t> driver_pid() const;

  ReduvuzeVEDConfig config;
  ReduvuzeVEDDetector detector;
  ReduvuzeVEDMetrics metrics;
  ChromiumLiveBridge live_bridge;

 private:
  struct PageThread;

  void _emit_status(const std::string& status);
  void _emit_result(const DetectionResult& result);
  void _run(const std::shared_ptr<PageThread>& me);
  std::shared_ptr<pw::BrowserContext> _launch_context();
  std::vector<std::string> _extension_args() const;
  void _page_loop();
  void _capture_once();
  // The user closed the controller's page with other tabs of the browser still
  // open: the first of them becomes its page, so that the page tasks (a detection
  // included) and the captures go on without a restart. Page thread only.
  void _follow_open_page();
  void _drain_tasks();
  // Queues the task under the lifecycle lock and waits for it as run_on_page says.
  void _await_page_task(const std::shared_ptr<PageTaskRecord>& task, double timeout) KVARO_EXCLUDES(_lifecycle_lock);
  bool _claim_page_task(PageTaskRecord& task) KVARO_EXCLUDES(_lifecycle_lock);
  void _finish_page_task(PageTaskRecord& task) KVARO_EXCLUDES(_lifecycle_lock);
  std::shared_ptr<PageTaskRecord> _pop_task() KVARO_EXCLUDES(tasks_mutex_);
  const ControllerPlatform& platform();
  void _save_storage_state();

  std::optional<ControllerPlatform> platform_;

  mutable AnnotatedMutex roi_mutex_;  // guards _roi and config.roi
  std::optional<ROIBox> _roi KVARO_GUARDED_BY(roi_mutex_);

  Event _stop_event;
  Event _page_task_ready;
  Event _started_event;
  mutable AnnotatedMutex tasks_mutex_;
  std::deque<std::shared_ptr<PageTaskRecord>> _tasks KVARO_GUARDED_BY(tasks_mutex_);

  // Taken before the task queue's mutex and the error slot's mutex, and before the
  // locks of what it clears or rejects while held: the attached run-scoped states
  // and the completion lock of a rejected task.
  mutable AnnotatedMutex _lifecycle_lock KVARO_ACQUIRED_BEFORE(tasks_mutex_, last_error_mutex_);
  std::string _lifecycle_generation KVARO_GUARDED_BY(_lifecycle_lock);
  std::string _lifecycle_state KVARO_GUARDED_BY(_lifecycle_lock) = LIFECYCLE_STOPPED;
  std::atomic<bool> _stop_requested{true};
  std::int64_t _claimed_mutations KVARO_GUARDED_BY(_lifecycle_lock) = 0;
  Event _claimed_mutations_done;
  std::vector<std::shared_ptr<RunScopedState>> _run_scoped_states KVARO_GUARDED_BY(_lifecycle_lock);
  std::shared_ptr<PageThread> _thread KVARO_GUARDED_BY(_lifecycle_lock);

  AnnotatedMutex last_error_mutex_;
  std::exception_ptr _last_error KVARO_GUARDED_BY(last_error_mutex_);
  // Set by start() under the lifecycle lock before it starts the page thread, which
  // alone reads them; start() refuses while a page thread is alive.
  ResultCallback _on_result;
  StatusCallback _on_status;

  // Page thread only.
  std::unique_ptr<pw::Driver> _playwright;
  std::shared_ptr<pw::BrowserContext> _context;
  std::shared_ptr<pw::Page> _page;
  std::atomic<pid_t> driver_pid_{0};
  std::atomic<bool> browser_lost_{false};
  // The browser closed by itself: the run ends (any thread; the driver's reader
  // thread tells it).
  void _on_browser_gone();

 public:
  std::atomic<bool> is_running{false};
};

}  // namespace kvaro
