#include "reduvuze_ved/controller/controller.hpp"

#include <sys/stat.h>

#include <cmath>
#include <thread>

#include "core/runtime/logging.hpp"
#include "core/runtime/paths.hpp"
#include "core/runtime/thread_entry.hpp"
#include "reduvuze_ved/pinned_browser/errors.hpp"
#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/cdp_session.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "util/exception_text.hpp"
#include "util/steady_clock.hpp"

namespace kvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double now_seconds() { return monotonic_seconds(); }

// Canonical text of a fresh random version-4 UUID.
std::string canonical_uuid4() {
  const std::string h = random_uuid4_hex();
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20, 12);
}

// The program's extension marks every document its relay runs in (relay.js).
constexpr const char* RELAY_PRESENT_SCRIPT = "() => window.__kvaroRelay === true";
// Reloads of a start page the extension did not run in, and the time they share.
constexpr int START_PAGE_RELOADS = 3;
constexpr auto START_PAGE_RELOAD_TIME = 15s;

bool relay_present(pw::Page& page, pw::Deadline deadline) {
  return page.evaluate(RELAY_PRESENT_SCRIPT, {}, deadline) == pw::JsValue(true);
}

// The browser loads its extension while it starts, and a document that began
// loading before the extension was up never gets its scripts: nothing of that
// page, its frames or their sockets reaches the collector. So a start page
// without the relay is reloaded, a short while later each time, until the
// extension runs in it. A page that cannot be checked (it went on to another
// document) is left as it is.
void reload_until_extension_runs(pw::Page& page) {
  const pw::Deadline deadline = pw::Deadline::in(START_PAGE_RELOAD_TIME);
  try {
    for (int attempt = 1; !relay_present(page, deadline); ++attempt) {
      if (attempt > START_PAGE_RELOADS) {
        controller_logger()->warning("reduvuze_ved: a extensao nao roda na pagina inicial");
        return;
      }
      controller_logger()->info("reduvuze_ved: pagina inicial carregada antes da extensao; recarregando ({})", attempt);
      std::this_thread::sleep_for(attempt * 250ms);
      page.reload(pw::LoadState::domcontentloaded, deadline);
    }
  } catch (const std::exception& e) {
    controller_logger()->warning("reduvuze_ved: verificar a extensao na pagina inicial falhou: {}", e.what());
  }
}

}  // namespace

namespace {
// The controller whose page thread the calling thread is, if any.
thread_local const ReduvuzeVEDController* page_thread_owner = nullptr;
}  // namespace

bool ReduvuzeVEDController::on_page_thread() const { return page_thread_owner == this; }

// The page thread's handle: "alive" until its body has returned.
struct ReduvuzeVEDController::PageThread {
  Event ended;
  std::thread::id id;
  bool alive() const { return !ended.is_set(); }
};

Logger* controller_logger() {
  static Logger* const logger = get_logger("reduvuze_ved.controller");
  return logger;
}

std::string collector_start_error_text(int port) {
  return "Nao consegui iniciar o coletor ao vivo na porta " + std::to_string(port);
}

ControllerPlatform program_controller_platform() {
  const Paths& where = paths();
  ControllerPlatform p;
  p.packaged = where.frozen;
  p.app_root = where.app_dir;
  p.driver.cli_js = pw::driver_cli_path(where.app_dir);
  p.pinned = program_pinned_browser();
  return p;
}

bool PageTaskRecord::mark_timed_out() {
  AnnotatedLock lock(_completion_lock);
  if (_completed) return false;
  _timed_out = true;
  if (on_timeout) {
    try {
      on_timeout();
    } catch (...) {
      controller_logger()->exception(std::current_exception(), "on_timeout de tarefa da página falhou");
    }
  }
  return true;
}

void PageTaskRecord::complete() {
  AnnotatedLock lock(_completion_lock);
  if (_completed) return;
  _completed = true;
  try {
    notify_complete(_timed_out);
  } catch (...) {
    const auto failure = std::current_exception();
    controller_logger()->exception(failure, "on_complete de tarefa da página falhou{}",
                                   _timed_out ? " (depois do tempo esgotado)" : "");
    if (!_timed_out && !error()) fail(std::make_exception_ptr(PageTaskCompletionError(exception_text(failure))));
  }
  done.set();
}

// ---------------------------------------------------------------- construction

ReduvuzeVEDController::ReduvuzeVEDController(ReduvuzeVEDConfig config_, std::optional<ControllerPlatform> platform)
    : config(std::move(config_)), detector(config.min_confidence), platform_(std::move(platform)) {
  if (config.roi) _roi = ROIBox::from_tuple(config.roi->x, config.roi->y, config.roi->width, config.roi->height);
  _claimed_mutations_done.set();
}

ReduvuzeVEDController::~ReduvuzeVEDController() {
  // Only reached once no page thread holds the controller (it keeps a reference
  // while it runs), unless the controller was not made with make_shared.
  std::shared_ptr<PageThread> thread;
  {
    AnnotatedLock lock(_lifecycle_lock);
    thread = _thread;
  }
  if (thread && thread->alive() && thread->id != std::this_thread::get_id()) {
    try {
      stop();
    } catch (...) {
      // A destructor never throws; the thread's own clean-up still runs.
    }
    thread->ended.wait();
  }
}

const ControllerPlatform& ReduvuzeVEDController::platform() {
  if (!platform_) platform_ = program_controller_platform();
  return *platform_;
}

// ---------------------------------------------------------------- region of interest

std::optional<ReduvuzeVEDController::RoiTuple> ReduvuzeVEDController::get_roi() const {
  AnnotatedLock lock(roi_mutex_);
  if (!_roi) return std::nullopt;
  return _roi->as_tuple();
}

void ReduvuzeVEDController::set_roi(const std::optional<std::vector<ROIBox::Element>>& roi) {
  const auto box = ROIBox::from_tuple(roi);
  AnnotatedLock lock(roi_mutex_);
  _roi = box;
  if (box) {
    config.roi = Roi{box->x, box->y, box->width, box->height};
  } else {
    config.roi.reset();
  }
}

ReduvuzeVEDController::RoiTuple ReduvuzeVEDController::select_roi_interactive() {
  if (auto current = get_roi()) return *current;
  const auto fallback = config.viewport();
  const auto t = run_on_page<RoiTuple>(
      [fallback](const std::shared_ptr<pw::Page>& page) {
        const auto size = page->viewport_size();
        const std::int64_t w = size ? size->width : fallback.at("width");
        const std::int64_t h = size ? size->height : fallback.at("height");
        return RoiTuple{0, 0, w, h};
      },
      10.0);
  set_roi(std::vector<ROIBox::Element>{std::get<0>(t), std::get<1>(t), std::get<2>(t), std::get<3>(t)});
  return t;
}

// ---------------------------------------------------------------- lifecycle

std::string ReduvuzeVEDController::lifecycle_generation() const {
  AnnotatedLock lock(_lifecycle_lock);
  return _lifecycle_generation;
}

bool ReduvuzeVEDController::pause_unless_stopped(double seconds) {
  if (_stop_requested.load()) return false;
  if (_stop_event.wait_for(seconds)) return false;
  return !_stop_requested.load();
}

std::string ReduvuzeVEDController::lifecycle_state() const {
  AnnotatedLock lock(_lifecycle_lock);
  return _lifecycle_state;
}

void ReduvuzeVEDController::attach_run_scoped_state(std::shared_ptr<RunScopedState> state) {
  if (!state) throw std::invalid_argument("run_scoped_state_missing");
  AnnotatedLock lock(_lifecycle_lock);
  _run_scoped_states.push_back(std::move(state));
}

void ReduvuzeVEDController::with_running_generation(const std::function<void(const std::string&)>& fn) {
  AnnotatedLock lock(_lifecycle_lock);
  if (_lifecycle_state != LIFECYCLE_RUNNING || _stop_requested || _lifecycle_generation.empty())
    throw LifecycleStoppedError();
  fn(_lifecycle_generation);
}

std::int64_t ReduvuzeVEDController::claimed_mutations() const {
  AnnotatedLock lock(_lifecycle_lock);
  return _claimed_mutations;
}

std::size_t ReduvuzeVEDController::queued_tasks() const {
  AnnotatedLock lock(tasks_mutex_);
  return _tasks.size();
}

std::optional<pid_t> ReduvuzeVEDController::driver_pid() const {
  const pid_t pid = driver_pid_.load();
  if (pid <= 0) return std::nullopt;
  return pid;
}

void ReduvuzeVEDController::start(ResultCallback on_result, StatusCallback on_status) {
  const ControllerPlatform& where = platform();
  if (where.driver.cli_js.empty() || !fs::is_regular_file(where.driver.cli_js)) {
    throw std::runtime_error(
        "Playwright nao instalado. Rode ./run.sh (ou npm ci na pasta do projeto) para instalar o playwright-core.");
  }
  {
    AnnotatedLock lock(_lifecycle_lock);
    if (_lifecycle_state == LIFECYCLE_RUNNING) return;
    if (_lifecycle_state == LIFECYCLE_STOPPING) throw LifecycleStoppedError();
    if (_thread && _thread->alive()) throw LifecycleStoppedError();
    _on_result = std::move(on_result);
    _on_status = std::move(on_status);
    {
      AnnotatedLock e(last_error_mutex_);
      _last_error = nullptr;
    }
    _stop_event.clear();
    _started_event.clear();
    _lifecycle_generation = canonical_uuid4();
    _lifecycle_state = LIFECYCLE_RUNNING;
    _stop_requested = false;
    _claimed_mutations = 0;
    _claimed_mutations_done.set();
    for (const auto& state : _run_scoped_states) state->clear_at_run_boundary();
    auto handle = std::make_shared<PageThread>();
    try {
      // The page thread keeps the controller alive while it runs.
      std::shared_ptr<ReduvuzeVEDController> self = weak_from_this().lock();
      std::thread t(guarded("ReduvuzeVED", [this, self, handle] { _run(handle); }));
      handle->id = t.get_id();
      _thread = handle;
      t.detach();
    } catch (...) {
      _stop_requested = true;
      _lifecycle_state = LIFECYCLE_STOPPED;
      _stop_event.set();
      _thread.reset();
      is_running = false;
      throw LifecycleStoppedError();
    }
  }
  if (!_started_event.wait_for(START_TIMEOUT_SECONDS)) {
    stop();
    throw std::runtime_error("Timeout ao iniciar Chromium");
  }
  std::exception_ptr failure;
  {
    AnnotatedLock e(last_error_mutex_);
    failure = std::exchange(_last_error, nullptr);
  }
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    std::throw_with_nested(std::runtime_error("Falha ao iniciar Chromium: " + exception_text(failure)));
  }
}

bool ReduvuzeVEDController::stop(std::optional<double> timeout) {
  double budget = STOP_TIMEOUT_SECONDS;
  if (timeout) {
    if (!std::isfinite(*timeout) || *timeout < 0) throw std::invalid_argument("invalid_stop_timeout");
    budget = *timeout;
  }
  const double deadline = now_seconds() + budget;
  std::shared_ptr<PageThread> thread;
  std::string generation;
  {
    AnnotatedLock lock(_lifecycle_lock);
    _stop_requested = true;
    _lifecycle_state = LIFECYCLE_STOPPING;
    _stop_event.set();
    _page_task_ready.set();
    thread = _thread;
    generation = _lifecycle_generation;
    // No click under a ticket of this run may pass once a stop is asked for.
    for (const auto& state : _run_scoped_states) state->clear_at_run_boundary();
  }
  _reject_pending_page_tasks(generation);
  const bool mutations_completed = _claimed_mutations_done.wait_for(std::max(0.0, deadline - now_seconds()));
  if (thread && thread->alive() && thread->id != std::this_thread::get_id()) {
    thread->ended.wait_for(std::max(0.0, deadline - now_seconds()));
  }
  _reject_pending_page_tasks(generation);
  const bool thread_stopped = !thread || !thread->alive();
  AnnotatedLock lock(_lifecycle_lock);
  const bool same_generation = generation == _lifecycle_generation;
  bool complete = thread_stopped && mutations_completed;
  if (same_generation) complete = complete && _claimed_mutations == 0;
  if (complete && same_generation) {
    _lifecycle_state = LIFECYCLE_STOPPED;
    is_running = false;
  }
  return complete;
}

// ---------------------------------------------------------------- emitters

void ReduvuzeVEDController::_emit_status(const std::string& status) {
  if (!_on_status) return;
  try {
    _on_status(status);
  } catch (...) {
    controller_logger()->exception(std::current_exception(), "on_status do controlador falhou");
  }
}

void ReduvuzeVEDController::_emit_result(const DetectionResult& result) {
  if (!_on_result) return;
  try {
    _on_result(result);
  } catch (...) {
    controller_logger()->exception(std::current_exception(), "on_result do controlador falhou");
  }
}

// ---------------------------------------------------------------- page calls

void ReduvuzeVEDController::set_content(const std::string& html) {
  run_on_page<void>(
      [html](const std::shared_ptr<pw::Page>& page) {
        page->set_content(html, pw::LoadState::domcontentloaded, pw::Deadline::in(15s));
      },
      15.0);
}

pw::JsValue ReduvuzeVEDController::evaluate(const std::string& script) {
  return run_on_page<pw::JsValue>(
      [script](const std::shared_ptr<pw::Page>& page) {
        return page->evaluate(script, pw::JsUndefined{}, pw::Deadline::in(10s));
      },
      10.0);
}

void ReduvuzeVEDController::post_table_marker(const std::string& marker) {
  run_on_page<void>([marker](const std::shared_ptr<pw::Page>& page) { post_table_marker_in(*page, marker); }, 10.0);
}

void post_table_marker_in(pw::Page& page, const std::string& marker) {
  const auto deadline = pw::Deadline::in(10s);
  const std::shared_ptr<pw::BrowserContext> context = page.context();
  if (!context) throw std::runtime_error("a página não tem contexto");
  const std::shared_ptr<pw::CDPSession> session = context->new_cdp_session(page, deadline);
  struct Detach {
    pw::CDPSession& session;
    ~Detach() {
      try {
        session.detach(pw::Deadline::in(2s));
      } catch (...) {
        // The page's end detaches it too.
      }
    }
  } detach{*session};
  const nlohmann::json tree = session->command("Page.getFrameTree", nlohmann::json::object(), deadline);
  const nlohmann::json world = session->command(
      "Page.createIsolatedWorld",
      {{"frameId", tree.at("frameTree").at("frame").at("id")}, {"worldName", "kvaro-marca-da-aba"}}, deadline);
  // The marker goes in as the function's argument, never into its text.
  const nlohmann::json posted =
      session->command("Runtime.callFunctionOn",
                       {{"functionDeclaration", "function (m) { window.postMessage(m, '*'); return true; }"},
                        {"executionContextId", world.at("executionContextId")},
                        {"arguments", nlohmann::json::array({{{"value", "__kvaro_table_tab:" + marker}}})},
                        {"returnByValue", true}},
                       deadline);
  if (posted.contains("exceptionDetails")) throw std::runtime_error("a marca da aba não foi postada na página");
}

// ---------------------------------------------------------------- live delegates

void ReduvuzeVEDController::attach_live_source(std::shared_ptr<LiveNumberSource> source, bool owns_source) {
  live_bridge.attach(std::move(source), owns_source);
}
bool ReduvuzeVEDController::start_live_source() { return live_bridge.start(); }
void ReduvuzeVEDController::stop_live_source(bool force) { live_bridge.stop(force); }
nlohmann::ordered_json ReduvuzeVEDController::live_status() const { return live_bridge.status(); }
std::string ReduvuzeVEDController::live_status_text() const { return live_bridge.status_text(); }
std::optional<nlohmann::ordered_json> ReduvuzeVEDController::get_live_dom(double max_age) const {
  return live_bridge.get_live_dom(max_age);
}
std::pair<std::optional<int>, double> ReduvuzeVEDController::wait_for_number(double timeout) const {
  return live_bridge.wait_for_number(timeout);
}

// ---------------------------------------------------------------- page-task queue

void ReduvuzeVEDController::_await_page_task(const std::shared_ptr<PageTaskRecord>& task, double timeout) {
  {
    AnnotatedLock lock(_lifecycle_lock);
    if (_lifecycle_state != LIFECYCLE_RUNNING || _stop_requested) throw LifecycleStoppedError();
    task->generation = _lifecycle_generation;
    {
      AnnotatedLock q(tasks_mutex_);
      _tasks.push_back(task);
    }
    _page_task_ready.set();
  }
  if (!task->done.wait_for(timeout)) {
    if (task->mark_timed_out()) throw PageTaskTimeout();
    task->done.wait();
  }
  if (auto error = task->error()) std::rethrow_exception(error);
}

std::shared_ptr<PageTaskRecord> ReduvuzeVEDController::_pop_task() {
  AnnotatedLock q(tasks_mutex_);
  if (_tasks.empty()) return nullptr;
  auto t = std::move(_tasks.front());
  _tasks.pop_front();
  return t;
}

bool ReduvuzeVEDController::_claim_page_task(PageTaskRecord& task) {
  AnnotatedLock lock(_lifecycle_lock);
  if (_lifecycle_state != LIFECYCLE_RUNNING) return false;
  if (task.generation != _lifecycle_generation) return false;
  if (!task.mutating) return true;
  ++_claimed_mutations;
  _claimed_mutations_done.clear();
  return true;
}

void ReduvuzeVEDController::_finish_page_task(PageTaskRecord& task) {
  if (!task.mutating) return;
  AnnotatedLock lock(_lifecycle_lock);
  if (--_claimed_mutations == 0) _claimed_mutations_done.set();
}

void ReduvuzeVEDController::_reject_page_task(PageTaskRecord& task) {
  task.fail(std::make_exception_ptr(LifecycleStoppedError()));
  task.complete();
}

void ReduvuzeVEDController::_reject_pending_page_tasks(const std::optional<std::string>& generation) {
  AnnotatedLock lock(_lifecycle_lock);
  if (generation && *generation != _lifecycle_generation) return;
  while (auto task = _pop_task()) _reject_page_task(*task);
}

void ReduvuzeVEDController::_follow_open_page() {
  if (!_page || !_context || !_page->is_closed()) return;
  for (const auto& page : _context->pages()) {
    if (!page || page->is_closed()) continue;
    _page = page;
    controller_logger()->warning("reduvuze_ved: a aba do Chromium foi fechada; o controlador segue outra aba aberta");
    return;
  }
}

void ReduvuzeVEDController::_drain_tasks() {
  while (auto task = _pop_task()) {
    if (!_claim_page_task(*task)) {
      _reject_page_task(*task);
      continue;
    }
    _follow_open_page();
    task->run(_page);
    _finish_page_task(*task);
    task->complete();
  }
}

// ---------------------------------------------------------------- page thread

std::vector<std::string> browser_extension_args(const ReduvuzeVEDConfig& config) {
  if (!config.load_extension || config.headless) return {};
  if (!config.extension_dir || config.extension_dir->empty()) return {};
  std::error_code ec;
  if (!fs::is_directory(*config.extension_dir, ec)) return {};
  const std::string p = fs::absolute(*config.extension_dir).string();
  return {"--disable-extensions-except=" + p, "--load-extension=" + p};
}

pw::LaunchOptions browser_launch_options(const ReduvuzeVEDConfig& config, const ControllerPlatform& where,
                                         const std::vector<std::string>& extension_args) {
  pw::LaunchOptions o;
  o.user_data_dir = config.user_data_dir.value_or("");
  o.headless = config.headless;
  o.viewport = pw::Size{static_cast<int>(config.viewport_width), static_cast<int>(config.viewport_height)};
  o.screen = pw::Size{static_cast<int>(config.screen_width), static_cast<int>(config.screen_height)};
  o.device_scale_factor = config.device_scale_factor;
  o.locale = config.locale;
  o.args = config.browser_args();
  for (const auto& a : where.extra_browser_args) o.args.push_back(a);
  for (const auto& a : extension_args) o.args.push_back(a);
  if (!extension_args.empty()) o.ignore_default_args = {"--disable-extensions"};
  const bool has_channel = config.channel && !config.channel->empty();
  const bool has_executable = config.executable_path && !config.executable_path->empty();
  if (where.packaged) {
    if (has_channel || !has_executable || !where.pinned) throw pinned::BrowserBootstrapError(pinned::kIntegrityFailed);
    o.executable_path = where.pinned->require_verified(fs::absolute(where.app_root), config.executable_path);
  } else {
    if (has_channel) o.channel = *config.channel;
    if (has_executable) o.executable_path = *config.executable_path;
  }
  return o;
}

std::vector<std::string> ReduvuzeVEDController::_extension_args() const { return browser_extension_args(config); }

std::shared_ptr<pw::BrowserContext> ReduvuzeVEDController::_launch_context() {
  const ControllerPlatform& where = platform();
  const auto extension_args = _extension_args();
  pw::LaunchOptions o = browser_launch_options(config, where, extension_args);
  const bool has_channel = config.channel && !config.channel->empty();
  const bool has_executable = config.executable_path && !config.executable_path->empty();
  controller_logger()->info(
      "reduvuze_ved: launch channel={} executable={} extension={} profile={}",
      has_channel ? *config.channel : "<managed>", has_executable ? *config.executable_path : "<playwright-default>",
      extension_args.empty() ? "<none>" : config.extension_dir.value_or(""), config.user_data_dir.value_or(""));
  return _playwright->chromium()->launch_persistent_context(o, pw::Deadline::in(60s));
}

void ReduvuzeVEDController::_save_storage_state() {
  // The file holds the casino session's cookies: owner-only, in an owner-only
  // folder, written by the driver client through a temporary file (mode 0600).
  const fs::path file = *config.storage_state_file;
  const fs::path folder = fs::absolute(file).parent_path();
  fs::create_directories(folder);
  if (::chmod(folder.c_str(), 0700) != 0) throw std::runtime_error("storage folder");
  _context->storage_state(file, pw::Deadline::in(10s));
}

void ReduvuzeVEDController::_run(const std::shared_ptr<PageThread>& me) {
  page_thread_owner = this;
  struct OwnerReset {
    ~OwnerReset() { page_thread_owner = nullptr; }
  } owner_reset;
  const std::string generation = lifecycle_generation();
  try {
    if (config.manage_live_source) {
      if (!start_live_source()) {
        const auto source = live_bridge.source();
        throw std::runtime_error(collector_start_error_text(source ? source->port() : LiveNumberSource::DEFAULT_PORT));
      }
    }
    browser_lost_ = false;
    _playwright = pw::Driver::start(platform().driver, pw::Deadline::in(30s));
    driver_pid_ = _playwright->pid();
    _context = _launch_context();
    // The browser closing by itself (killed, crashed) is seen at once, not at the next
    // page call that fails: the run ends and the session's owner sees it lost.
    const std::weak_ptr<ReduvuzeVEDController> weak = weak_from_this();
    _context->on_close([weak] {
      if (const std::shared_ptr<ReduvuzeVEDController> self = weak.lock()) self->_on_browser_gone();
    });
    const auto pages = _context->pages();
    _page = pages.empty() ? _context->new_page(pw::Deadline::in(30s)) : pages.front();
    if (!config.start_url.empty() && config.start_url != "about:blank") {
      try {
        _page->navigate(config.start_url, pw::LoadState::domcontentloaded,
                        pw::Deadline::in(std::chrono::milliseconds(NAVIGATION_TIMEOUT_MS)));
        if (!_extension_args().empty()) reload_until_extension_runs(*_page);
      } catch (const std::exception& e) {
        _emit_status(std::string("Carregamento lento/falhou: ") + e.what());
      }
    }
    try {
      _clear_markers_on_page(_page);
    } catch (...) {
      // Markers left by an earlier run are cosmetic; the page works without clearing them.
    }
    is_running = true;
    _started_event.set();
    _emit_status("Chromium ativo (" + std::to_string(config.viewport_width) + "x" +
                 std::to_string(config.viewport_height) + ", " +
                 (_extension_args().empty() ? "sem extensao" : "extensao carregada") + ")");
    _page_loop();
  } catch (...) {
    const auto failure = std::current_exception();
    controller_logger()->exception(failure, "reduvuze_ved: falha na thread do Chromium");
    {
      AnnotatedLock e(last_error_mutex_);
      _last_error = failure;
    }
    _started_event.set();
  }
  // Clean-up, in a fixed order; each step absorbs its own failure.
  is_running = false;
  {
    AnnotatedLock lock(_lifecycle_lock);
    if (generation == _lifecycle_generation) {
      _stop_requested = true;
      if (_lifecycle_state != LIFECYCLE_STOPPED) _lifecycle_state = LIFECYCLE_STOPPING;
    }
  }
  try {
    _reject_pending_page_tasks(generation);
  } catch (...) {
    controller_logger()->log(Level::Warning, "reduvuze_ved: recusar tarefas pendentes falhou",
                             std::current_exception());
  }
  if (_context && config.storage_state_file && !config.storage_state_file->empty()) {
    try {
      _save_storage_state();
    } catch (...) {
      controller_logger()->log(Level::Warning, "reduvuze_ved: salvar o estado da sessão falhou",
                               std::current_exception());
    }
  }
  if (_context) {
    try {
      _context->close(pw::Deadline::in(10s));
    } catch (...) {
      controller_logger()->log(Level::Warning, "reduvuze_ved: fechar o contexto falhou", std::current_exception());
    }
  }
  if (_playwright) {
    try {
      _playwright->stop();
    } catch (...) {
      controller_logger()->log(Level::Warning, "reduvuze_ved: parar o driver falhou", std::current_exception());
    }
  }
  if (config.manage_live_source) {
    try {
      stop_live_source(false);
    } catch (...) {
      controller_logger()->log(Level::Warning, "reduvuze_ved: parar o coletor ao vivo falhou",
                               std::current_exception());
    }
  }
  if (config.metrics_file && !config.metrics_file->empty()) {
    try {
      metrics.save(*config.metrics_file);
    } catch (...) {
      controller_logger()->log(Level::Warning, "reduvuze_ved: salvar as métricas falhou", std::current_exception());
    }
  }
  _emit_status("Chromium parado");
  _page.reset();
  _context.reset();
  _playwright.reset();
  driver_pid_ = 0;
  _started_event.set();
  {
    AnnotatedLock lock(_lifecycle_lock);
    if (generation == _lifecycle_generation && _claimed_mutations == 0) _lifecycle_state = LIFECYCLE_STOPPED;
  }
  me->ended.set();
}

void ReduvuzeVEDController::_on_browser_gone() {
  // Our own stop closes the context too: that is no loss.
  if (_stop_requested.load() || _stop_event.is_set()) return;
  browser_lost_ = true;
  controller_logger()->warning("reduvuze_ved: o Chromium fechou por conta própria; a execução termina");
  _stop_event.set();
  _page_task_ready.set();
}

void ReduvuzeVEDController::_page_loop() {
  double next_capture = now_seconds();
  while (!_stop_event.is_set()) {
    // A driver that died takes the browser with it.
    if (_playwright && !_playwright->is_connected()) {
      _on_browser_gone();
      return;
    }
    _page_task_ready.clear();
    _drain_tasks();
    const double started = now_seconds();
    if (started >= next_capture) {
      _capture_once();
      next_capture = std::max(started + config.capture_interval_seconds, now_seconds() + CAPTURE_FLOOR_SECONDS);
    }
    if (_stop_event.is_set()) return;
    _page_task_ready.wait_for(std::max(0.0, next_capture - now_seconds()));
  }
}

void ReduvuzeVEDController::_capture_once() {
  std::string mode = config.capture_mode;
  const auto b = mode.find_first_not_of(" \t\r\n\v\f");
  mode = b == std::string::npos ? "" : mode.substr(b, mode.find_last_not_of(" \t\r\n\v\f") - b + 1);
  for (auto& c : mode) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (mode.empty()) mode = "calibration";
  if (mode == "off" || !_page) return;
  _follow_open_page();
  const double t0 = now_seconds();
  try {
    pw::ScreenshotOptions options;
    if (mode == "calibration") {
      options.format = pw::ScreenshotOptions::Format::jpeg;
      options.quality = 70;
    }
    const auto bytes = _page->screenshot(options, pw::Deadline::in(10s));
    const cv::Mat frame = decode_png_bytes(bytes);
    std::optional<ROIBox> roi;
    {
      AnnotatedLock lock(roi_mutex_);
      roi = _roi;
    }
    const cv::Mat crop = crop_frame(frame, roi);
    DetectionResult result = detector.detect_hybrid(crop);
    result.latency_ms = (now_seconds() - t0) * 1000.0;
    const bool detected = result.number.has_value() && result.confidence >= config.min_confidence;
    metrics.record_frame(result.latency_ms, detected, result.number, result.method);
    _emit_result(result);
  } catch (...) {
    metrics.record_error();
  }
}

std::int64_t ReduvuzeVEDController::_clear_markers_on_page(const std::shared_ptr<pw::Page>& page) {
  std::int64_t total = 0;
  for (const auto& frame : page->frames()) {
    try {
      const pw::JsValue v = frame->evaluate(CLEAR_MARKERS_JS, pw::JsUndefined{}, pw::Deadline::in(5s));
      if (v.is_number()) total += static_cast<std::int64_t>(v.as_number());
    } catch (...) {
      // A frame that detached or navigated away has no markers left to clear.
    }
  }
  return total;
}

}  // namespace kvaro
