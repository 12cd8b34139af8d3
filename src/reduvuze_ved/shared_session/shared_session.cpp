#include "reduvuze_ved/shared_session/shared_session.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/runtime/logging.hpp"
#include "core/runtime/thread_entry.hpp"
#include "readers/provider_registry.hpp"
#include "reduvuze_ved/config/slot_viewports.hpp"
#include "reduvuze_ved/pinned_browser/stealth.hpp"
#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/browser_type.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/providers/locator_tables.hpp"
#include "reduvuze_ved/table/locator_scans.hpp"
#include "util/exception_text.hpp"
#include "util/steady_clock.hpp"

namespace kvaro {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The session thread's handle: alive until its body has returned.
struct SharedChromiumSession::ThreadState {
  Event ended;
  bool alive() const { return !ended.is_set(); }
};

Logger* shared_session_logger() {
  static Logger* const logger = get_logger("reduvuze_ved.shared_session");
  return logger;
}

SharedChromiumSession::SharedChromiumSession(ReduvuzeVEDConfig c, std::optional<ControllerPlatform> platform)
    : config(std::move(c)), platform_(std::move(platform)) {}

SharedChromiumSession::~SharedChromiumSession() {
  // The session thread holds a reference while it runs, so it has ended here.
}

const ControllerPlatform& SharedChromiumSession::platform() {
  if (!platform_) platform_ = program_controller_platform();
  return *platform_;
}

bool SharedChromiumSession::is_high_priority(const std::string& priority) {
  std::string lower = priority;
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower == "high";
}

// ---------------------------------------------------------------- lifecycle

bool SharedChromiumSession::thread_alive() const {
  AnnotatedLock lock(_lifecycle_mutex);
  return _thread && _thread->alive();
}

void SharedChromiumSession::start(StatusCallback on_status) {
  const ControllerPlatform& where = platform();
  if (where.driver.cli_js.empty() || !fs::is_regular_file(where.driver.cli_js)) {
    throw std::runtime_error(
        "Playwright nao instalado. Rode ./run.sh (ou npm ci na pasta do projeto) para instalar o playwright-core.");
  }
  AnnotatedLock lifecycle(_lifecycle_mutex);
  if (is_running.load()) {
    if (on_status) {
      AnnotatedLock lock(_status_mutex);
      _on_status = std::move(on_status);
    }
    return;
  }
  if (_thread && _thread->alive()) {
    // A stop whose wait ran out leaves the old thread holding the profile folder.
    throw std::runtime_error(
        "Falha ao iniciar Chromium compartilhado: a thread anterior do Chromium compartilhado ainda esta ativa");
  }
  {
    AnnotatedLock lock(_status_mutex);
    _on_status = std::move(on_status);
  }
  {
    AnnotatedLock lock(_error_mutex);
    _last_error = nullptr;
  }
  _stop_event.clear();
  _started_event.clear();
  {
    AnnotatedLock lock(_queue_mutex);
    _stop_flag = false;
  }
  auto handle = std::make_shared<ThreadState>();
  std::shared_ptr<SharedChromiumSession> self = shared_from_this();
  std::thread t(guarded("ChromiumSharedSession", [this, self, handle] { _run(handle); }));
  _thread = handle;
  t.detach();
  if (!_started_event.wait_for(30.0)) {
    _stop_locked();
    throw std::runtime_error("Timeout ao iniciar Chromium compartilhado");
  }
  std::exception_ptr failure;
  {
    AnnotatedLock lock(_error_mutex);
    failure = std::exchange(_last_error, nullptr);
  }
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    std::throw_with_nested(std::runtime_error("Falha ao iniciar Chromium compartilhado: " + exception_text(failure)));
  }
}

void SharedChromiumSession::stop() {
  AnnotatedLock lifecycle(_lifecycle_mutex);
  _stop_locked();
}

void SharedChromiumSession::_stop_locked() {
  _stop_event.set();
  {
    AnnotatedLock lock(_queue_mutex);
    _stop_flag = true;
  }
  _queue_cv.notify_all();
  if (_thread && _thread->alive() && !on_session_thread()) _thread->ended.wait_for(10.0);
  is_running = false;
}

std::shared_ptr<pw::BrowserContext> SharedChromiumSession::_launch_context() {
  const auto o = browser_launch_options(config, platform(), _extension_args());
  return _playwright->chromium()->launch_persistent_context(o, pw::Deadline::in(60s));
}

bool SharedChromiumSession::_install_context_stealth() {
  if (_context_stealth_installed) return true;
  try {
    _context->add_init_script(std::string(pinned::STEALTH_JS), pw::Deadline::in(10s));
  } catch (...) {
    shared_session_logger()->log(Level::Warning, "chromium_shared: stealth init script indisponivel",
                                 std::current_exception());
    return false;
  }
  _context_stealth_installed = true;
  shared_session_logger()->info("chromium_shared: stealth init script instalado no contexto");
  return true;
}

void SharedChromiumSession::_run(const std::shared_ptr<ThreadState>& me) {
  _session_thread_id = std::this_thread::get_id();
  try {
    _playwright = pw::Driver::start(platform().driver, pw::Deadline::in(30s));
    _context = _launch_context();
    _context_stealth_installed = false;  // a new context has no script yet
    _install_context_stealth();
    is_running = true;
    _started_event.set();
    _emit_status("Chromium compartilhado ativo (" + std::to_string(config.viewport_width) + "x" +
                 std::to_string(config.viewport_height) + ", " +
                 (_extension_args().empty() ? "sem extensao" : "extensao compartilhada") + ")");
    while (!_stop_event.is_set()) {
      _drain_tasks();
      _idle_wait(0.05);
    }
  } catch (...) {
    const auto failure = std::current_exception();
    shared_session_logger()->log(Level::Error, "chromium_shared: falha na thread do Chromium compartilhado", failure);
    {
      AnnotatedLock lock(_error_mutex);
      _last_error = failure;
    }
    _started_event.set();
  }
  is_running = false;
  try {
    _drain_tasks();
  } catch (...) {
    // Tasks keep their own errors; nothing reaches here.
  }
  if (_context && config.storage_state_file && !config.storage_state_file->empty()) {
    try {
      // The driver client writes it 0600 through a temporary file: it holds session cookies.
      fs::create_directories(fs::absolute(*config.storage_state_file).parent_path());
      _context->storage_state(fs::path(*config.storage_state_file), pw::Deadline::in(10s));
    } catch (...) {
      shared_session_logger()->log(Level::Warning, "chromium_shared: salvar o estado da sessao falhou",
                                   std::current_exception());
    }
  }
  if (_context) {
    try {
      _context->close(pw::Deadline::in(10s));
    } catch (...) {
      // The browser may already be gone.
    }
  }
  if (_playwright) {
    try {
      _playwright->stop();
    } catch (...) {
      // Stopping a driver that already ended.
    }
  }
  _emit_status("Chromium compartilhado parado");
  _started_event.set();
  _session_thread_id = std::thread::id();
  me->ended.set();
}

// ---------------------------------------------------------------- queues

void SharedChromiumSession::_post(std::shared_ptr<SessionTask> task, bool high) {
  {
    AnnotatedLock lock(_queue_mutex);
    (high ? _tasks_high : _tasks_low).push_back(std::move(task));
  }
  _queue_cv.notify_all();
}

std::shared_ptr<SessionTask> SharedChromiumSession::_pop(bool high) {
  AnnotatedLock lock(_queue_mutex);
  auto& q = high ? _tasks_high : _tasks_low;
  if (q.empty()) return nullptr;
  auto task = std::move(q.front());
  q.pop_front();
  return task;
}

std::size_t SharedChromiumSession::queued_tasks() const {
  AnnotatedLock lock(_queue_mutex);
  return _tasks_high.size() + _tasks_low.size();
}

void SharedChromiumSession::_idle_wait(double seconds) {
  AnnotatedUniqueLock lock(_queue_mutex);
  _queue_cv.wait_for(lock, std::chrono::duration<double>(seconds), [&]() KVARO_REQUIRES(_queue_mutex) {
    return _stop_flag || !_tasks_high.empty() || !_tasks_low.empty();
  });
}

void SharedChromiumSession::_drain_tasks() {
  for (int i = 0; i < 8; ++i) {
    auto task = _pop(true);
    if (!task) break;
    task->run();
  }
  while (auto task = _pop(false)) task->run();
}

// ---------------------------------------------------------------- commands

std::shared_ptr<pw::Page> SharedChromiumSession::open_login(const std::optional<std::string>& url) {
  return _run_on_session<std::shared_ptr<pw::Page>>([this, url] { return _open_login_in_thread(url); }, 60.0);
}

std::shared_ptr<pw::Page> SharedChromiumSession::open_table(const SourceId& source_id,
                                                            const std::optional<std::string>& url) {
  const std::string source = source_id.text;
  return _run_on_session<std::shared_ptr<pw::Page>>([this, source, url] { return _open_table_in_thread(source, url); },
                                                    60.0);
}

nlohmann::ordered_json SharedChromiumSession::reload_table(const SourceId& source_id) {
  const std::string source = source_id.text;
  return _run_on_session<nlohmann::ordered_json>([this, source] { return _reload_table_in_thread(source); }, 60.0);
}

void SharedChromiumSession::close_table(const SourceId& source_id) {
  const std::string source = source_id.text;
  _run_on_session<void>([this, source] { _close_table_in_thread(source); }, 15.0);
}

bool SharedChromiumSession::has_page(const SourceId& source_id, const nlohmann::json& timeout) {
  const auto t = valid_check_timeout(timeout);
  if (!t) throw std::invalid_argument("Timeout de verificacao de pagina invalido");
  if (!is_running.load()) return false;
  const std::string source = source_id.text;
  return _run_on_session<bool>([this, source] { return _page_is_open(source); }, *t);
}

std::string SharedChromiumSession::page_association_liveness(const SourceId& source_id, const nlohmann::json& timeout) {
  const auto t = valid_check_timeout(timeout);
  if (!t) throw std::invalid_argument("Timeout de verificacao de liveness invalido");
  if (!is_running.load()) return "unknown";
  const std::string source = source_id.text;
  return _run_on_session<std::string>([this, source] { return _page_association_liveness_in_thread(source); }, *t);
}

std::int64_t SharedChromiumSession::page_count() {
  if (!is_running.load()) return 0;
  return _run_on_session<std::int64_t>(
      [this] {
        std::int64_t n = 0;
        for (const auto& [source, page] : _pages)
          if (_page_is_open(source)) ++n;
        return n;
      },
      5.0);
}

std::string SharedChromiumSession::page_mode(const SourceId& source_id) const {
  return _page_modes.get(source_id.text).value_or("aba");
}

void SharedChromiumSession::enable_diag_capture(bool enabled, const std::optional<fs::path>& diag_dir) {
  _diag_capture = enabled;
  AnnotatedLock lock(_diag_mutex);
  if (enabled && diag_dir) {
    _diag_dir = diag_dir->string();
    fs::create_directories(*diag_dir);
  } else if (!enabled) {
    _diag_dir.reset();
  }
}

std::optional<std::string> SharedChromiumSession::diag_dir() const {
  AnnotatedLock lock(_diag_mutex);
  return _diag_dir;
}

// ---------------------------------------------------------------- registry (session thread)

std::shared_ptr<pw::Page> SharedChromiumSession::_open_login_in_thread(const std::optional<std::string>& url) {
  auto page = _login_page;
  if (!page || _page_closed(page)) {
    page = _reusable_blank_page();
    if (!page) page = _context->new_page(pw::Deadline::in(30s));
  }
  _login_page = page;
  _tag_page(page, "login");
  _goto_if_needed(page, url && !url->empty() ? *url : config.start_url);
  _emit_status("Login aberto na sessao Chromium compartilhada");
  return page;
}

nlohmann::ordered_json SharedChromiumSession::_reload_table_in_thread(const std::string& source_id) {
  const auto page = _require_page(source_id);
  _emit_status(source_id + ": reload pelo watchdog");
  _tag_page(page, source_id);
  try {
    page->reload(pw::LoadState::domcontentloaded, pw::Deadline::in(60s));
  } catch (...) {
    shared_session_logger()->log(Level::Warning, "chromium_shared: reload falhou", std::current_exception());
  }
  _tag_page(page, source_id);
  return _table_health_in_thread(source_id);
}

void SharedChromiumSession::_close_table_in_thread(const std::string& source_id) {
  const auto registered = _registered_page(source_id);
  if (registered && !_page_closed(registered)) {
    // A headed chromium quits when its last window closes, and every table of
    // the session would go with it: a blank tab keeps it running (the next
    // login reuses it). If that tab cannot be opened, nothing is closed.
    const auto pages = _context_pages();
    const bool last = std::none_of(pages.begin(), pages.end(),
                                   [&](const auto& other) { return other != registered && !_page_closed(other); });
    if (last) _context->new_page(pw::Deadline::in(30s));
  }
  std::shared_ptr<pw::Page> page;
  if (const auto it = _pages.find(source_id); it != _pages.end()) {
    page = it->second;
    _pages.erase(it);
  }
  if (page) _confirmed_closed_sources.insert(source_id);
  _page_modes.erase(source_id);
  _open_details.erase(source_id);
  if (page && !_page_closed(page)) page->close(pw::Deadline::in(10s));
}

std::string SharedChromiumSession::_page_association_liveness_in_thread(const std::string& source_id) {
  const auto it = _pages.find(source_id);
  if (it == _pages.end() || !it->second) return _confirmed_closed_sources.count(source_id) ? "closed" : "unknown";
  if (!_page_closed(it->second)) return "open";
  _confirmed_closed_sources.insert(source_id);
  return "closed";
}

std::shared_ptr<pw::Page> SharedChromiumSession::_require_page(const std::string& source_id) {
  const auto it = _pages.find(source_id);
  if (it == _pages.end() || !it->second || _page_closed(it->second))
    throw std::runtime_error("Pagina da mesa nao esta aberta: " + source_id);
  return it->second;
}

bool SharedChromiumSession::_page_is_open(const std::string& source_id) {
  const auto it = _pages.find(source_id);
  return it != _pages.end() && it->second && !_page_closed(it->second);
}

bool SharedChromiumSession::_page_closed(const std::shared_ptr<pw::Page>& page) {
  try {
    return page->is_closed();
  } catch (...) {
    return false;
  }
}

void SharedChromiumSession::_emit_status(const std::string& status) {
  StatusCallback callback;
  {
    AnnotatedLock lock(_status_mutex);
    callback = _on_status;
  }
  if (!callback) return;
  try {
    callback(status);
  } catch (...) {
    // A failing receiver must not stop the operation that reported.
  }
}

std::vector<std::string> SharedChromiumSession::_extension_args() const { return browser_extension_args(config); }

std::shared_ptr<pw::Page> SharedChromiumSession::_registered_page(const std::string& source_id) const {
  const auto it = _pages.find(source_id);
  return it == _pages.end() ? nullptr : it->second;
}

nlohmann::ordered_json SharedChromiumSession::_open_detail(const std::string& source_id) const {
  const auto it = _open_details.find(source_id);
  return it == _open_details.end() ? nlohmann::ordered_json() : it->second;
}

std::map<std::string, std::int64_t> SharedChromiumSession::_tag_versions(const std::shared_ptr<pw::Page>& page) const {
  const auto it = _tagged_page_ids.find(page->guid());
  return it == _tagged_page_ids.end() ? std::map<std::string, std::int64_t>{} : it->second;
}

void SharedChromiumSession::_set_mode(const std::string& source_id, const std::string& mode) {
  _page_modes.set(source_id, mode);
}

std::vector<std::shared_ptr<pw::Page>> SharedChromiumSession::_context_pages() const {
  if (!_context) return {};
  return _context->pages();
}

// ---------------------------------------------------------------- slots, tags, navigation

std::string SharedChromiumSession::_table_url_for_source(const std::string& source_id,
                                                         const std::optional<std::string>& fallback) const {
  const auto idx = static_cast<std::size_t>(_source_index(source_id));
  if (idx < config.table_urls.size() && !config.table_urls[idx].empty()) return config.table_urls[idx];
  if (fallback && !fallback->empty()) return *fallback;
  return config.start_url;
}

bool SharedChromiumSession::_has_configured_table_url(const std::string& source_id) const {
  const auto idx = static_cast<std::size_t>(_source_index(source_id));
  if (idx >= config.table_urls.size()) return false;
  const std::string& entry = config.table_urls[idx];
  return entry.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
}

std::optional<std::string> SharedChromiumSession::_target_provider_for_source(const std::string& source_id) const {
  const auto idx = static_cast<std::size_t>(_source_index(source_id));
  if (idx >= config.table_provider_targets.size()) return std::nullopt;
  const auto p = canonical_provider(config.table_provider_targets[idx]);
  if (!p) return std::nullopt;
  return std::string(*p);
}

std::optional<std::pair<std::int64_t, std::int64_t>> SharedChromiumSession::_viewport_for_source(
    const std::string& source_id) const {
  const auto dims = slot_viewport_dimensions(config, _source_index(source_id), _target_provider_for_source(source_id));
  const std::int64_t base_w = config.viewport_width ? config.viewport_width : 1280;
  const std::int64_t base_h = config.viewport_height ? config.viewport_height : 720;
  if (dims.first == base_w && dims.second == base_h) return std::nullopt;
  return dims;
}

bool SharedChromiumSession::_apply_table_viewport(const std::shared_ptr<pw::Page>& page, const std::string& source_id) {
  const auto size = _viewport_for_source(source_id);
  if (!size) return false;
  try {
    page->set_viewport_size(pw::Size{static_cast<int>(size->first), static_cast<int>(size->second)},
                            pw::Deadline::in(10s));
    return true;
  } catch (...) {
    shared_session_logger()->log(Level::Warning, "chromium_shared: viewport nao aplicado", std::current_exception());
    return false;
  }
}

void SharedChromiumSession::_tag_page(const std::shared_ptr<pw::Page>& page, const std::string& source_id) {
  auto& versions = _tagged_page_ids[page->guid()];
  std::string script;
  if (const auto it = versions.find(source_id); it != versions.end()) {
    script = _source_tag_script(source_id, it->second);
  } else {
    const std::int64_t version = ++_source_tag_seq;
    versions[source_id] = version;
    script = _source_tag_script(source_id, version);
    try {
      page->add_init_script(script, pw::Deadline::in(10s));
    } catch (...) {
      // Untagged frames reach the hub without a source id: say so.
      shared_session_logger()->log(Level::Warning, "chromium_shared: tag de origem nao instalado em " + source_id,
                                   std::current_exception());
    }
  }
  // Every frame: a table's cross-origin frame keeps its own session storage.
  for (const auto& frame : page->frames()) {
    try {
      frame->evaluate(script, pw::JsUndefined{}, pw::Deadline::in(5s));
    } catch (...) {
      shared_session_logger()->log(Level::Warning, "chromium_shared: tag de origem nao aplicado em " + source_id,
                                   std::current_exception());
    }
  }
}

void SharedChromiumSession::_goto_if_needed(const std::shared_ptr<pw::Page>& page, const std::string& url) {
  if (url.empty() || url == "about:blank") return;
  bool there = false;
  try {
    there = page->url() == url;
  } catch (...) {
    there = false;
  }
  if (there) return;
  page->navigate(url, pw::LoadState::domcontentloaded, pw::Deadline::in(60000ms));
}

void SharedChromiumSession::_wait_domcontentloaded(const std::shared_ptr<pw::Page>& page, double timeout) {
  const double seconds = std::isnan(timeout) ? 1.0 : std::min(3600.0, std::max(1.0, timeout));
  const auto ms = static_cast<std::int64_t>(seconds * 1000.0);
  try {
    page->wait_for_load_state(pw::LoadState::domcontentloaded, pw::Deadline::in(std::chrono::milliseconds(ms)));
  } catch (...) {
    // The page is used anyway.
  }
}

// ---------------------------------------------------------------- adoption and health

std::shared_ptr<pw::Page> SharedChromiumSession::_assign_table_page(const std::string& source_id,
                                                                    const std::shared_ptr<pw::Page>& page,
                                                                    const std::string& mode) {
  _confirmed_closed_sources.erase(source_id);
  _pages[source_id] = page;
  _set_mode(source_id, mode.empty() ? "aba" : mode);
  if (_login_page && _login_page == page && mode != "login") _login_page.reset();
  _apply_table_viewport(page, source_id);
  _tag_page(page, source_id);
  return page;
}

bool SharedChromiumSession::_looks_like_table(const std::shared_ptr<pw::Page>& page,
                                              const std::optional<std::string>& target_provider) {
  for (const auto& frame : page->frames()) {
    const auto provider = detect_provider_from_text(frame->url());
    if (provider && (!target_provider || *provider == *target_provider)) return true;
  }
  return false;
}

std::shared_ptr<pw::Page> SharedChromiumSession::_adopt_existing_table_page(const std::string& source_id) {
  const auto target = _target_provider_for_source(source_id);
  for (const auto& page : _context_pages()) {
    if (_page_closed(page)) continue;
    const bool registered =
        std::any_of(_pages.begin(), _pages.end(), [&](const auto& entry) { return entry.second == page; });
    if (registered || !_looks_like_table(page, target)) continue;
    _assign_table_page(source_id, page, "adotada");
    _emit_status(source_id + ": aba de mesa existente associada");
    return page;
  }
  return nullptr;
}

nlohmann::ordered_json SharedChromiumSession::_table_health_in_thread(const std::string& source_id) {
  nlohmann::ordered_json h = nlohmann::ordered_json::object();
  h["source_id"] = source_id;
  h["open"] = false;
  h["ready"] = false;
  h["mode"] = page_mode(source_id);
  h["url"] = "";
  h["title"] = "";
  h["frame_count"] = 0;
  h["frame_urls"] = nlohmann::ordered_json::array();
  h["locator_count"] = 0;
  h["bet_locator_count"] = 0;
  h["required_count"] = 0;
  h["required_total"] = providers::REQUIRED_TABLE_LOCATORS.size();
  h["required_seen"] = nlohmann::ordered_json::array();
  const auto detail = _open_detail(source_id);
  h["open_detail"] = detail.is_object() ? detail : nlohmann::ordered_json::object();
  h["ready_reason"] = "no_page";
  h["error"] = "pagina fechada ou inexistente";
  const auto page = _registered_page(source_id);
  if (!page || _page_closed(page)) return h;
  h["open"] = true;
  h["error"] = "";
  try {
    h["url"] = page->url();
    const auto title = page->evaluate("() => document.title", pw::JsUndefined{}, pw::Deadline::in(5s));
    if (title.is<std::string>()) h["title"] = title.as_string();
    std::set<std::string> seen;
    std::int64_t locators = 0, bets = 0;
    const auto frames = page->frames();
    h["frame_count"] = frames.size();
    for (const auto& frame : frames) {
      h["frame_urls"].push_back(frame->url());
      pw::JsValue found;
      try {
        found = frame->evaluate(table::locator_scan_js(), pw::JsUndefined{}, pw::Deadline::in(5s));
      } catch (...) {
        continue;  // a frame that went away while it was scanned
      }
      if (!found.is<pw::JsArray>()) continue;
      for (const auto& rec : found.as_array()) {
        const auto* loc = rec.find("loc");
        if (!loc || !loc->is<std::string>()) continue;
        ++locators;
        std::string lower = loc->as_string();
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.find("bet") != std::string::npos) ++bets;
        seen.insert(loc->as_string());
      }
    }
    h["locator_count"] = locators;
    h["bet_locator_count"] = bets;
    for (const auto& row : providers::REQUIRED_TABLE_LOCATORS)
      if (seen.count(std::string(row.value))) h["required_seen"].push_back(std::string(row.value));
    h["required_count"] = h["required_seen"].size();
    const bool ready = h["required_seen"].size() == providers::REQUIRED_TABLE_LOCATORS.size();
    h["ready"] = ready;
    h["ready_reason"] = ready ? "ready" : "missing_required_locators";
  } catch (const std::exception& e) {
    h["ready"] = false;
    h["ready_reason"] = "health_error";
    h["error"] = e.what();
  }
  return h;
}

// ---------------------------------------------------------------- opening

std::string SharedChromiumSession::_table_open_mode() const {
  std::string mode = config.table_open_mode;
  const auto b = mode.find_first_not_of(" \t\r\n\v\f");
  mode = b == std::string::npos ? "" : mode.substr(b, mode.find_last_not_of(" \t\r\n\v\f") - b + 1);
  for (auto& ch : mode) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return mode.empty() ? "lobby" : mode;
}

std::shared_ptr<pw::Page> SharedChromiumSession::_open_table_in_thread(const std::string& source_id,
                                                                       const std::optional<std::string>& url) {
  const std::string target = _table_url_for_source(source_id, url);
  if (auto page = _registered_page(source_id); page && !_page_closed(page)) {
    _apply_table_viewport(page, source_id);
    _tag_page(page, source_id);
    _emit_status(source_id + ": mesa ja associada (" + page_mode(source_id) + ")");
    return page;
  }
  const std::string mode = _table_open_mode();
  const bool direct = mode == "direct" || mode == "url";
  const bool go = mode == "goto";
  const bool assisted = mode == "assistido" || mode == "assisted" || mode == "manual" || mode == "adopt";
  if (config.adopt_existing_table_pages && !direct) {
    if (auto page = _adopt_existing_table_page(source_id)) return page;
  }
  if (!direct && !go) {
    if (auto page = _open_table_via_lobby(source_id)) return page;
    if (assisted || !_has_configured_table_url(source_id))
      throw std::runtime_error(source_id + ": nenhuma aba de mesa aberta para associar");
  }
  return _open_table_direct(source_id, target);
}

std::shared_ptr<pw::Page> SharedChromiumSession::_open_table_direct(const std::string& source_id,
                                                                    const std::string& url) {
  auto page = _registered_page(source_id);
  if (!page || _page_closed(page)) {
    page = _context->new_page(pw::Deadline::in(30s));
    _assign_table_page(source_id, page, "url");
  }
  _apply_table_viewport(page, source_id);
  _set_mode(source_id, "url");
  nlohmann::ordered_json detail = nlohmann::ordered_json::object();
  detail["href"] = url.empty() ? config.start_url : url;
  detail["provider"] = "";
  _open_details[source_id] = detail;
  _tag_page(page, source_id);
  _emit_status(source_id + ": carregando mesa por URL");
  _goto_if_needed(page, url);
  _emit_status(source_id + " aberta por URL na sessao compartilhada");
  return page;
}

std::shared_ptr<pw::Page> SharedChromiumSession::_reusable_blank_page() {
  for (const auto& page : _context_pages()) {
    if (_page_closed(page)) continue;
    const std::string url = page->url();
    if (url.empty() || url == "about:blank") return page;
  }
  return nullptr;
}

std::shared_ptr<pw::Page> SharedChromiumSession::_lobby_page() {
  if (_login_page && !_page_closed(_login_page)) return _login_page;
  for (const auto& page : _context_pages()) {
    if (_page_closed(page)) continue;
    const bool registered =
        std::any_of(_pages.begin(), _pages.end(), [&](const auto& entry) { return entry.second == page; });
    if (registered) continue;
    _login_page = page;
    return page;
  }
  return nullptr;
}

}  // namespace kvaro
