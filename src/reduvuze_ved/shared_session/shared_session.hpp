#pragma once
// SharedChromiumSession: one persistent chromium context serving several live
// tables, each known by a source id ("mesa_1"), all driven by one thread of
// the session, "ChromiumSharedSession".
//
// Threads. start() creates the session thread, which owns the driver, the
// context, every page and the page registry (_pages, _open_details,
// _confirmed_closed_sources, the tag records). Any other thread reaches them
// only by posting a task (_run_on_session): a high- and a low-priority FIFO
// queue; each pass of the loop runs up to 8 high tasks, then every low task,
// then waits at most 0.05 s for the stop or for the next posted task. A task
// posted from the session thread runs at once. A running task is never
// pre-empted: a lobby opening holds the thread for its whole length. A caller
// whose wait runs out gets "Timeout executando comando no Chromium
// compartilhado"; its task stays queued, still runs, and its result is
// dropped (the task record is shared by queue and caller). Page handles the
// commands return are for use on the session thread only (run_on_page).
// page_mode() reads the open modes on the caller's thread through their own
// lock (PageModeTable). Status texts go to the start() callback, on the
// session thread; it must not wait for the session.
//
// Lifetime: create with std::make_shared. The session thread holds a
// reference, so the session outlives it. stop() waits at most 10 s; while a
// thread that outlived that wait still runs, start() refuses (a second thread
// would launch on the same profile folder).
//
// Rules the roads below rely on, chosen here where the behaviour was left open:
// - A page "looks like a table of provider P" when the address of one of its
//   frames (the main frame included) names P by detect_provider_from_text;
//   with no target provider, any known provider counts. This is both the
//   adoption's test and the opened-page wait's table signal.
// - The lobby scan lists, in every frame, the visible elements matching
//   "a,button,[role='button'],[onclick],[data-provider]" and scores each by the
//   number of opener keywords found in its lower-cased text, link and
//   data-provider; elements without a keyword are dropped. A candidate whose
//   provider equals the slot's target provider gains 100. The best score wins,
//   the first in frame and document order on ties.
// - The health record is "ready" when every locator of REQUIRED_TABLE_LOCATORS
//   shows in one of the page's frames (the automation locators the locator scan
//   lists); "ready_reason" is then "ready", else "missing_required_locators".
// - The source tag runs in every frame of the page, not only its main
//   document: a casino's table runs in a cross-origin frame whose session
//   storage is its own, and the relay reads the tag there.
// - Addresses reach statuses and lobby diagnostic files without their query
//   and fragment (casino links carry session tokens).
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/driver.hpp"
#include "reduvuze_ved/shared_session/session_tasks.hpp"
#include "reduvuze_ved/shared_session/source_slots.hpp"
#include "util/annotated_mutex.hpp"

namespace kvaro {

class Logger;
Logger* shared_session_logger();  // "reduvuze_ved.shared_session"

namespace pw {
class BrowserContext;
class Frame;
class JSHandle;
class Page;
}  // namespace pw

inline constexpr const char* SHARED_NOT_RUNNING = "Chromium compartilhado nao esta rodando";
inline constexpr const char* SHARED_TASK_TIMEOUT = "Timeout executando comando no Chromium compartilhado";

// The opener of a lobby table: a configured selector's element handle or a
// click by coordinates in the candidate's frame.
class LobbyOpener {
 public:
  virtual ~LobbyOpener() = default;
  virtual void click(double timeout_ms) = 0;
  virtual void dispose() = 0;
};

// A click by coordinates: scrolls the point of the candidate's box into the
// middle of the frame's viewport and clicks the element there through the DOM.
class LobbyClickProxy final : public LobbyOpener {
 public:
  LobbyClickProxy(std::shared_ptr<pw::Frame> frame, double cx, double cy);
  // `timeout_ms` is accepted and not used; the script's answer is not read.
  void click(double timeout_ms = 5000) override;
  void dispose() override {}
  static const char* const CLICK_SCRIPT;

  std::shared_ptr<pw::Frame> _frame;
  double _cx, _cy;
};

class SharedChromiumSession : public std::enable_shared_from_this<SharedChromiumSession> {
 public:
  using StatusCallback = std::function<void(const std::string&)>;
  template <class T>
  using PageFn = std::function<T(const std::shared_ptr<pw::Page>&)>;

  // Starts nothing. Without a platform, start() takes the program's own.
  explicit SharedChromiumSession(ReduvuzeVEDConfig config, std::optional<ControllerPlatform> platform = {});
  ~SharedChromiumSession();
  SharedChromiumSession(const SharedChromiumSession&) = delete;
  SharedChromiumSession& operator=(const SharedChromiumSession&) = delete;

  // ---- lifecycle (any thread but the session thread) ----
  // Waits up to 30 s for the launch. Throws std::runtime_error: "Playwright
  // nao instalado. ...", "Timeout ao iniciar Chromium compartilhado", "Falha
  // ao iniciar Chromium compartilhado: <cause>" (the cause nested), also while
  // an earlier session thread still runs.
  void start(StatusCallback on_status = {});
  // Sets the stop event and waits at most 10 s for the thread; is_running is
  // false afterwards either way. Harmless before start and twice.
  void stop();
  // True while the thread of an earlier start has not ended.
  bool thread_alive() const;

  // ---- commands (any thread) ----
  std::shared_ptr<pw::Page> open_login(const std::optional<std::string>& url = std::nullopt);
  std::shared_ptr<pw::Page> open_table(const SourceId& source_id, const std::optional<std::string>& url = std::nullopt);
  nlohmann::ordered_json reload_table(const SourceId& source_id);
  // Closes the table's tab and forgets it; when that tab is the browser's
  // last, a blank tab is opened first so that the browser stays up.
  void close_table(const SourceId& source_id);
  // `timeout`: a JSON number (see valid_check_timeout); std::invalid_argument
  // "Timeout de verificacao de pagina invalido" / "... de liveness invalido".
  bool has_page(const SourceId& source_id, const nlohmann::json& timeout = 5.0);
  std::string page_association_liveness(const SourceId& source_id, const nlohmann::json& timeout = 5.0);
  std::int64_t page_count();
  // The recorded open mode, "aba" without one. Never waits for the session.
  std::string page_mode(const SourceId& source_id) const;
  template <class T>
  T run_on_page(const SourceId& source_id, PageFn<T> fn, double timeout = 10.0, const std::string& priority = "low") {
    const std::string source = source_id.text;
    return _run_on_session<T>(
        [this, source, fn = std::move(fn)]() -> T {
          const auto page = _require_page(source);
          if constexpr (std::is_void_v<T>) {
            fn(page);
          } else {
            return fn(page);
          }
        },
        timeout, priority);
  }
  // Sets the diagnostic capture flag; with a folder, creates it and keeps it.
  void enable_diag_capture(bool enabled, const std::optional<std::filesystem::path>& diag_dir = std::nullopt);
  bool diag_capture() const { return _diag_capture.load(); }
  std::optional<std::string> diag_dir() const;

  // ---- the session thread's queue ----
  // Posts `fn` ("high" in any case is the high queue, anything else low) and
  // waits up to `timeout` seconds. Throws SHARED_NOT_RUNNING, SHARED_TASK_TIMEOUT
  // (std::runtime_error) or fn's own error unchanged.
  template <class T>
  T _run_on_session(std::function<T()> fn, double timeout = 10.0, const std::string& priority = "low") {
    if (!is_running.load()) throw std::runtime_error(SHARED_NOT_RUNNING);
    if (on_session_thread()) return fn();
    auto task = std::make_shared<TypedSessionTask<T>>(std::move(fn));
    _post(task, is_high_priority(priority));
    if (!task->done.wait_for(timeout)) throw std::runtime_error(SHARED_TASK_TIMEOUT);
    if (task->error) std::rethrow_exception(task->error);
    if constexpr (!std::is_void_v<T>) return std::move(*task->value);
  }
  bool on_session_thread() const { return std::this_thread::get_id() == _session_thread_id.load(); }
  static bool is_high_priority(const std::string& priority);
  // Session thread: one pass over the queues (at most 8 high, then all low).
  void _drain_tasks();
  std::size_t queued_tasks() const KVARO_EXCLUDES(_queue_mutex);

  // ---- session thread only: registry, roads and page routines ----
  std::shared_ptr<pw::Page> _open_login_in_thread(const std::optional<std::string>& url);
  std::shared_ptr<pw::Page> _open_table_in_thread(const std::string& source_id, const std::optional<std::string>& url);
  nlohmann::ordered_json _reload_table_in_thread(const std::string& source_id);
  void _close_table_in_thread(const std::string& source_id);
  std::string _page_association_liveness_in_thread(const std::string& source_id);
  std::shared_ptr<pw::Page> _require_page(const std::string& source_id);
  bool _page_is_open(const std::string& source_id);
  static bool _page_closed(const std::shared_ptr<pw::Page>& page);
  void _emit_status(const std::string& status);
  std::vector<std::string> _extension_args() const;
  std::string _table_open_mode() const;

  std::shared_ptr<pw::Page> _reusable_blank_page();
  std::shared_ptr<pw::Page> _lobby_page();
  std::shared_ptr<pw::Page> _open_table_direct(const std::string& source_id, const std::string& url);
  std::shared_ptr<pw::Page> _open_table_via_lobby(const std::string& source_id);
  std::pair<std::shared_ptr<LobbyOpener>, nlohmann::ordered_json> _wait_for_lobby_opener(
      const std::shared_ptr<pw::Page>& lobby, const std::string& source_id, double timeout);
  std::pair<std::shared_ptr<LobbyOpener>, nlohmann::ordered_json> _find_lobby_opener(
      const std::shared_ptr<pw::Page>& lobby, const std::string& source_id);
  std::shared_ptr<pw::Page> _wait_for_lobby_opened_page(const std::vector<std::shared_ptr<pw::Page>>& before,
                                                        const std::shared_ptr<pw::Page>& lobby, double timeout,
                                                        const std::optional<std::string>& target_provider);
  std::optional<std::string> _candidate_href(const nlohmann::ordered_json& detail,
                                             const std::shared_ptr<pw::Page>& lobby);
  std::shared_ptr<pw::Page> _open_table_from_lobby_href(const std::string& source_id, const std::string& href,
                                                        const nlohmann::ordered_json& detail);
  std::filesystem::path _write_lobby_open_diagnostic(const std::string& source_id, const nlohmann::ordered_json& detail,
                                                     const std::string& reason,
                                                     const std::vector<std::shared_ptr<pw::Page>>& before,
                                                     const std::vector<std::shared_ptr<pw::Page>>& after);
  std::optional<std::pair<std::int64_t, std::int64_t>> _viewport_for_source(const std::string& source_id) const;

  std::shared_ptr<pw::Page> _assign_table_page(const std::string& source_id, const std::shared_ptr<pw::Page>& page,
                                               const std::string& mode);
  std::shared_ptr<pw::Page> _adopt_existing_table_page(const std::string& source_id);
  nlohmann::ordered_json _table_health_in_thread(const std::string& source_id);
  // The table signal (see the header comment).
  static bool _looks_like_table(const std::shared_ptr<pw::Page>& page,
                                const std::optional<std::string>& target_provider);

  std::string _table_url_for_source(const std::string& source_id,
                                    const std::optional<std::string>& fallback = std::nullopt) const;
  bool _has_configured_table_url(const std::string& source_id) const;
  std::optional<std::string> _target_provider_for_source(const std::string& source_id) const;
  bool _apply_table_viewport(const std::shared_ptr<pw::Page>& page, const std::string& source_id);
  void _tag_page(const std::shared_ptr<pw::Page>& page, const std::string& source_id);
  static void _goto_if_needed(const std::shared_ptr<pw::Page>& page, const std::string& url);
  static void _wait_domcontentloaded(const std::shared_ptr<pw::Page>& page, double timeout = 8.0);
  // The pages of the context, in its order (empty without a context).
  std::vector<std::shared_ptr<pw::Page>> _context_pages() const;

  // Registry reads for the session thread (tests post them as tasks).
  std::shared_ptr<pw::Page> _registered_page(const std::string& source_id) const;
  nlohmann::ordered_json _open_detail(const std::string& source_id) const;
  std::shared_ptr<pw::Page> _login_page_now() const { return _login_page; }
  std::map<std::string, std::int64_t> _tag_versions(const std::shared_ptr<pw::Page>& page) const;
  std::shared_ptr<pw::BrowserContext> _context_now() const { return _context; }

  ReduvuzeVEDConfig config;
  // True while the session thread has a launched context and serves tasks.
  std::atomic<bool> is_running{false};

 private:
  struct ThreadState;
  void _run(const std::shared_ptr<ThreadState>& me);
  void _stop_locked() KVARO_REQUIRES(_lifecycle_mutex);
  std::shared_ptr<pw::BrowserContext> _launch_context();
  bool _install_context_stealth();
  void _post(std::shared_ptr<SessionTask> task, bool high) KVARO_EXCLUDES(_queue_mutex);
  std::shared_ptr<SessionTask> _pop(bool high) KVARO_EXCLUDES(_queue_mutex);
  // Waits at most `seconds` for the stop or a posted task.
  void _idle_wait(double seconds) KVARO_EXCLUDES(_queue_mutex);
  const ControllerPlatform& platform();
  void _set_mode(const std::string& source_id, const std::string& mode);

  std::optional<ControllerPlatform> platform_;
  // Serialises start() and stop(); taken before every other lock of the session.
  mutable AnnotatedMutex _lifecycle_mutex;

  mutable AnnotatedMutex _queue_mutex;
  std::condition_variable_any _queue_cv;
  std::deque<std::shared_ptr<SessionTask>> _tasks_high KVARO_GUARDED_BY(_queue_mutex);
  std::deque<std::shared_ptr<SessionTask>> _tasks_low KVARO_GUARDED_BY(_queue_mutex);
  bool _stop_flag KVARO_GUARDED_BY(_queue_mutex) = false;

  Event _stop_event;
  Event _started_event;
  std::shared_ptr<ThreadState> _thread KVARO_GUARDED_BY(_lifecycle_mutex);
  std::atomic<std::thread::id> _session_thread_id{};
  mutable AnnotatedMutex _status_mutex;
  StatusCallback _on_status KVARO_GUARDED_BY(_status_mutex);
  mutable AnnotatedMutex _error_mutex;
  std::exception_ptr _last_error KVARO_GUARDED_BY(_error_mutex);

  // Session thread only, from here on.
  std::unique_ptr<pw::Driver> _playwright;
  std::shared_ptr<pw::BrowserContext> _context;
  bool _context_stealth_installed = false;
  std::shared_ptr<pw::Page> _login_page;
  std::map<std::string, std::shared_ptr<pw::Page>> _pages;
  PageModeTable _page_modes;
  std::map<std::string, nlohmann::ordered_json> _open_details;
  std::set<std::string> _confirmed_closed_sources;
  std::map<std::string, std::map<std::string, std::int64_t>> _tagged_page_ids;  // page guid -> source -> version
  std::int64_t _source_tag_seq = 0;

  std::atomic<bool> _diag_capture{false};
  mutable AnnotatedMutex _diag_mutex;
  std::optional<std::string> _diag_dir KVARO_GUARDED_BY(_diag_mutex);
};

}  // namespace kvaro
