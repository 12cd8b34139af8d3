#include "reduvuze_ved/playwright/objects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "reduvuze_ved/playwright/connection.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/fd_io.hpp"

namespace kvaro::pw {

using nlohmann::json;

namespace {

std::atomic<std::uint64_t> next_serial{1};

// Writes `body` to `path` with mode 0600: a private temporary file in the same
// folder, flushed and synced, then moved over the old file.
void write_private_file(const std::filesystem::path& path, const std::string& body) {
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) throw Error("IOError", "não consegui criar " + tmpl + ": " + std::strerror(errno));
  bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write_all(fd, body.data(), body.size());
  ok = ok && ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!ok || std::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int e = ok ? errno : err;
    ::unlink(tmpl.c_str());
    throw Error("IOError", "não consegui gravar " + path.string() + ": " + std::strerror(e));
  }
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

// ---- RemoteObject ----

RemoteObject::RemoteObject(std::shared_ptr<Connection> conn, std::string type, std::string guid, json initializer)
    : conn_(std::move(conn)),
      type_(std::move(type)),
      guid_(std::move(guid)),
      initializer_(std::move(initializer)),
      serial_(next_serial++) {}

bool RemoteObject::is_disposed() const {
  std::lock_guard lk(conn_->mutex());
  return disposed_;
}

json RemoteObject::call(const std::string& method, json params, Deadline deadline) const {
  return conn_->call(guid_, method, std::move(params), deadline);
}

template <class T>
std::shared_ptr<T> RemoteObject::result_object(const protocol::Ref& ref) const {
  std::lock_guard lk(conn_->mutex());
  auto obj = std::dynamic_pointer_cast<T>(conn_->find_locked(ref.guid));
  if (obj) return obj;
  // After the driver has gone the registry is empty: that is no protocol fault.
  if (conn_->closed_locked()) throw DriverClosedError(type_ + ": " + conn_->close_reason_locked());
  throw ProtocolError(type_ + ": resposta do driver cita objeto desconhecido");
}

void RemoteObject::on_event_locked(const protocol::Event&, std::vector<std::function<void()>>&) {}

std::shared_ptr<RemoteObject> make_remote_object(std::shared_ptr<Connection> conn, const std::string& type,
                                                 const std::string& guid, const json& initializer) {
  auto make = [&]<class T>() -> std::shared_ptr<RemoteObject> {
    return std::make_shared<T>(std::move(conn), type, guid, initializer);
  };
  if (type == "Playwright") return make.operator()<Playwright>();
  if (type == "BrowserType") return make.operator()<BrowserType>();
  if (type == "Browser") return make.operator()<Browser>();
  if (type == "BrowserContext") return make.operator()<BrowserContext>();
  if (type == "Page") return make.operator()<Page>();
  if (type == "Frame") return make.operator()<Frame>();
  if (type == "JSHandle") return make.operator()<JSHandle>();
  if (type == "ElementHandle") return make.operator()<ElementHandle>();
  return make.operator()<RemoteObject>();
}

// ---- Playwright, BrowserType, Browser ----

std::shared_ptr<BrowserType> Playwright::chromium() const {
  return result_object<BrowserType>(
      protocol::read_initializer<protocol::PlaywrightInitializer>(type_, initializer_).chromium);
}

std::vector<std::string> extension_args(const std::filesystem::path& extension_dir) {
  const std::string p = std::filesystem::absolute(extension_dir).lexically_normal().string();
  return {"--disable-extensions-except=" + p, "--load-extension=" + p};
}

std::string BrowserType::name() const {
  return protocol::read_initializer<protocol::BrowserTypeInitializer>(type_, initializer_).name;
}

std::shared_ptr<BrowserContext> BrowserType::launch_persistent_context(const LaunchOptions& o, Deadline deadline) {
  if (o.user_data_dir.empty()) throw UsageError("launch_persistent_context sem pasta de perfil");
  protocol::BrowserTypeLaunchPersistentContext::Params p;
  p.user_data_dir = std::filesystem::absolute(o.user_data_dir).string();
  p.args = o.args;
  p.headless = o.headless;
  if (!o.executable_path.empty()) p.executable_path = o.executable_path.string();
  if (!o.channel.empty()) p.channel = o.channel;
  p.ignore_default_args = o.ignore_default_args;
  p.viewport = o.viewport;
  p.screen = o.screen;
  p.device_scale_factor = o.device_scale_factor;
  if (!o.locale.empty()) p.locale = o.locale;
  return result_object<BrowserContext>(send<protocol::BrowserTypeLaunchPersistentContext>(p, deadline).context);
}

std::string Browser::version() const {
  return protocol::read_initializer<protocol::BrowserInitializer>(type_, initializer_).version;
}

bool Browser::is_closed() const {
  std::lock_guard lk(conn_->mutex());
  return closed_ || disposed_;
}

void Browser::close(Deadline deadline) { send<protocol::BrowserClose>({}, deadline); }

void Browser::on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>&) {
  if (std::holds_alternative<protocol::event::Close>(event)) closed_ = true;
}

// ---- BrowserContext ----

void BrowserContext::on_created_locked() {
  browser_ = std::dynamic_pointer_cast<Browser>(conn_->find_locked(parent_guid_));
}

std::vector<std::shared_ptr<Page>> BrowserContext::pages() const {
  std::lock_guard lk(conn_->mutex());
  return pages_;
}

std::shared_ptr<Browser> BrowserContext::browser() const {
  std::lock_guard lk(conn_->mutex());
  return browser_.lock();
}

bool BrowserContext::is_closed() const {
  std::lock_guard lk(conn_->mutex());
  return closed_ || disposed_;
}

std::shared_ptr<Page> BrowserContext::new_page(Deadline deadline) {
  return result_object<Page>(send<protocol::BrowserContextNewPage>({}, deadline).page);
}

void BrowserContext::add_init_script(const std::string& source, Deadline deadline) {
  send<protocol::BrowserContextAddInitScript>({source}, deadline);
}

json BrowserContext::storage_state(Deadline deadline) {
  auto r = send<protocol::BrowserContextStorageState>({}, deadline);
  return {{"cookies", std::move(r.cookies)}, {"origins", std::move(r.origins)}};
}

void BrowserContext::storage_state(const std::filesystem::path& path, Deadline deadline) {
  write_private_file(path, storage_state(deadline).dump(2));
}

void BrowserContext::close(Deadline deadline) { send<protocol::BrowserContextClose>({}, deadline); }

ListenerId BrowserContext::on_page(std::function<void(const std::shared_ptr<Page>&)> f) {
  std::lock_guard lk(conn_->mutex());
  return page_listeners_.add([f = std::move(f)](std::shared_ptr<Page> p) { f(p); });
}

ListenerId BrowserContext::on_close(std::function<void()> f) {
  std::lock_guard lk(conn_->mutex());
  return close_listeners_.add(std::move(f));
}

void BrowserContext::remove_listener(ListenerId id) {
  std::lock_guard lk(conn_->mutex());
  page_listeners_.remove(id);
  close_listeners_.remove(id);
}

void BrowserContext::on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify) {
  if (const auto* opened = std::get_if<protocol::event::PageOpened>(&event)) {
    auto page = std::dynamic_pointer_cast<Page>(conn_->find_locked(opened->page.guid));
    if (!page || std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return;
    if (page->closed_) return;
    pages_.push_back(page);
    page_listeners_.bind(notify, page);
  } else if (std::holds_alternative<protocol::event::Close>(event)) {
    closed_ = true;
    close_listeners_.bind(notify);
  }
}

void BrowserContext::on_disposed_locked() {
  closed_ = true;
  page_listeners_.clear();
  close_listeners_.clear();
}

struct PageWaiter::State {
  std::shared_ptr<Page> page;
};

PageWaiter::PageWaiter(std::shared_ptr<BrowserContext> context)
    : context_(std::move(context)), state_(std::make_shared<State>()) {
  // The listener runs under no lock; the state is guarded by the connection's mutex.
  std::weak_ptr<State> weak = state_;
  Connection* conn = context_->conn_.get();
  id_ = context_->on_page([weak, conn](const std::shared_ptr<Page>& page) {
    if (auto s = weak.lock()) {
      {
        std::lock_guard lk(conn->mutex());
        if (!s->page) s->page = page;
      }
      conn->state_cv().notify_all();
    }
  });
}

PageWaiter::~PageWaiter() { context_->remove_listener(id_); }

std::shared_ptr<Page> PageWaiter::wait(Deadline deadline) {
  Connection& conn = *context_->conn_;
  std::unique_lock lk(conn.mutex());
  const bool got = conn.state_cv().wait_until(
      lk, deadline.time(), [&] { return state_->page || conn.closed_locked() || context_->closed_; });
  if (state_->page) return state_->page;
  if (conn.closed_locked()) throw DriverClosedError("espera por nova página: " + conn.close_reason_locked());
  if (got) throw TargetClosedError("espera por nova página: o contexto foi fechado");
  throw TimeoutError("Tempo esgotado esperando nova página", false);
}

PageWaiter BrowserContext::expect_page() {
  return PageWaiter(std::static_pointer_cast<BrowserContext>(shared_from_this()));
}

// ---- Page ----

void Page::on_created_locked() {
  const auto init = protocol::read_initializer<protocol::PageInitializer>(type_, initializer_);
  main_frame_ = std::dynamic_pointer_cast<Frame>(conn_->find_locked(init.main_frame.guid));
  if (!main_frame_) throw ProtocolError("página sem quadro principal");
  auto self = std::static_pointer_cast<Page>(shared_from_this());
  main_frame_->page_ = self;
  frames_ = {main_frame_};
  context_ = std::dynamic_pointer_cast<BrowserContext>(conn_->find_locked(parent_guid_));
  closed_ = init.is_closed;
  viewport_ = init.viewport_size;
}

std::shared_ptr<BrowserContext> Page::context() const {
  std::lock_guard lk(conn_->mutex());
  return context_.lock();
}

std::shared_ptr<Frame> Page::main_frame() const { return main_frame_; }

std::vector<std::shared_ptr<Frame>> Page::frames() const {
  std::lock_guard lk(conn_->mutex());
  return frames_;
}

std::string Page::url() const { return main_frame_->url(); }

bool Page::is_closed() const {
  std::lock_guard lk(conn_->mutex());
  return closed_;
}

std::optional<Size> Page::viewport_size() const {
  std::lock_guard lk(conn_->mutex());
  return viewport_;
}

void Page::set_viewport_size(Size size, Deadline deadline) {
  send<protocol::PageSetViewportSize>({size}, deadline);
  std::lock_guard lk(conn_->mutex());
  viewport_ = size;
}

void Page::navigate(const std::string& url, LoadState wait_until, Deadline deadline) {
  main_frame_->navigate(url, wait_until, deadline);
}

void Page::reload(LoadState wait_until, Deadline deadline) { send<protocol::PageReload>({wait_until}, deadline); }

void Page::wait_for_load_state(LoadState state, Deadline deadline) {
  main_frame_->wait_for_load_state(state, deadline);
}

void Page::set_content(const std::string& html, LoadState wait_until, Deadline deadline) {
  main_frame_->set_content(html, wait_until, deadline);
}

void Page::add_init_script(const std::string& source, Deadline deadline) {
  send<protocol::PageAddInitScript>({source}, deadline);
}

JsValue Page::evaluate(const std::string& expression, const JsValue& arg, Deadline deadline) {
  return main_frame_->evaluate(expression, arg, deadline);
}

std::shared_ptr<JSHandle> Page::evaluate_handle(const std::string& expression, const JsValue& arg, Deadline deadline) {
  return main_frame_->evaluate_handle(expression, arg, deadline);
}

Locator Page::locator(const std::string& selector) { return main_frame_->locator(selector); }

std::vector<std::uint8_t> Page::screenshot(const ScreenshotOptions& o, Deadline deadline) {
  if (o.quality && o.format != ScreenshotOptions::Format::jpeg) throw UsageError("qualidade só vale para JPEG");
  return send<protocol::PageScreenshot>({o}, deadline).binary;
}

void Page::mouse_move(double x, double y, Deadline deadline) { send<protocol::PageMouseMove>({x, y}, deadline); }

void Page::mouse_click(double x, double y, Deadline deadline) { send<protocol::PageMouseClick>({x, y}, deadline); }

void Page::close(Deadline deadline) { send<protocol::PageClose>({}, deadline); }

ListenerId Page::on_close(std::function<void()> f) {
  std::lock_guard lk(conn_->mutex());
  return close_listeners_.add(std::move(f));
}

ListenerId Page::on_frame_attached(std::function<void(const std::shared_ptr<Frame>&)> f) {
  std::lock_guard lk(conn_->mutex());
  return attached_listeners_.add([f = std::move(f)](std::shared_ptr<Frame> fr) { f(fr); });
}

ListenerId Page::on_frame_detached(std::function<void(const std::shared_ptr<Frame>&)> f) {
  std::lock_guard lk(conn_->mutex());
  return detached_listeners_.add([f = std::move(f)](std::shared_ptr<Frame> fr) { f(fr); });
}

ListenerId Page::on_frame_navigated(std::function<void(const std::shared_ptr<Frame>&)> f) {
  std::lock_guard lk(conn_->mutex());
  return navigated_listeners_.add([f = std::move(f)](std::shared_ptr<Frame> fr) { f(fr); });
}

void Page::remove_listener(ListenerId id) {
  std::lock_guard lk(conn_->mutex());
  close_listeners_.remove(id);
  attached_listeners_.remove(id);
  detached_listeners_.remove(id);
  navigated_listeners_.remove(id);
}

void Page::mark_closed_locked(std::vector<std::function<void()>>& notify) {
  if (closed_) return;
  closed_ = true;
  if (auto ctx = context_.lock()) std::erase(ctx->pages_, std::static_pointer_cast<Page>(shared_from_this()));
  close_listeners_.bind(notify);
}

void Page::on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify) {
  namespace ev = protocol::event;
  if (std::holds_alternative<ev::Close>(event)) {
    mark_closed_locked(notify);
  } else if (const auto* attached = std::get_if<ev::FrameAttached>(&event)) {
    auto f = std::dynamic_pointer_cast<Frame>(conn_->find_locked(attached->frame.guid));
    if (!f) return;
    f->page_ = std::static_pointer_cast<Page>(shared_from_this());
    frames_.push_back(f);
    attached_listeners_.bind(notify, f);
  } else if (const auto* detached = std::get_if<ev::FrameDetached>(&event)) {
    auto f = std::dynamic_pointer_cast<Frame>(conn_->find_locked(detached->frame.guid));
    if (!f) return;
    f->detached_ = true;
    std::erase(frames_, f);
    detached_listeners_.bind(notify, f);
  } else if (const auto* resized = std::get_if<ev::ViewportSizeChanged>(&event)) {
    viewport_ = resized->viewport_size;
  }
}

// ---- Frame ----

void Frame::on_created_locked() {
  auto init = protocol::read_initializer<protocol::FrameInitializer>(type_, initializer_);
  url_ = std::move(init.url);
  name_ = std::move(init.name);
  load_states_.insert(init.load_states.begin(), init.load_states.end());
  if (init.parent_frame) parent_ = std::dynamic_pointer_cast<Frame>(conn_->find_locked(init.parent_frame->guid));
}

std::shared_ptr<Page> Frame::page() const {
  std::lock_guard lk(conn_->mutex());
  return page_.lock();
}

std::string Frame::url() const {
  std::lock_guard lk(conn_->mutex());
  return url_;
}

std::string Frame::name() const {
  std::lock_guard lk(conn_->mutex());
  return name_;
}

std::shared_ptr<Frame> Frame::parent_frame() const {
  std::lock_guard lk(conn_->mutex());
  return parent_.lock();
}

std::vector<std::shared_ptr<Frame>> Frame::child_frames() const {
  std::lock_guard lk(conn_->mutex());
  std::vector<std::shared_ptr<Frame>> out;
  if (auto page = page_.lock())
    for (const auto& f : page->frames_)
      if (f->parent_.lock().get() == this) out.push_back(f);
  return out;
}

bool Frame::is_detached() const {
  std::lock_guard lk(conn_->mutex());
  return detached_;
}

void Frame::on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify) {
  if (const auto* nav = std::get_if<protocol::event::Navigated>(&event)) {
    url_ = nav->url;
    name_ = nav->name;
    if (nav->error) return;
    if (auto page = page_.lock())
      page->navigated_listeners_.bind(notify, std::static_pointer_cast<Frame>(shared_from_this()));
  } else if (const auto* load = std::get_if<protocol::event::LoadStateChanged>(&event)) {
    if (load->add) load_states_.insert(*load->add);
    if (load->remove) load_states_.erase(*load->remove);
  }
}

void Frame::navigate(const std::string& url, LoadState wait_until, Deadline deadline) {
  send<protocol::FrameGoto>({url, wait_until}, deadline);
}

void Frame::wait_for_load_state(LoadState state, Deadline deadline) {
  const std::string name = protocol::load_state_name(state);
  std::unique_lock lk(conn_->mutex());
  auto gone = [&] {
    auto page = page_.lock();
    return detached_ || (page && page->closed_);
  };
  conn_->state_cv().wait_until(lk, deadline.time(),
                               [&] { return load_states_.count(name) || gone() || conn_->closed_locked(); });
  if (load_states_.count(name)) return;
  if (conn_->closed_locked()) throw DriverClosedError("espera por carregamento: " + conn_->close_reason_locked());
  if (gone()) throw TargetClosedError("espera por carregamento: o quadro ou a página foi fechado");
  throw TimeoutError("Tempo esgotado esperando o estado " + name, false);
}

void Frame::set_content(const std::string& html, LoadState wait_until, Deadline deadline) {
  send<protocol::FrameSetContent>({html, wait_until}, deadline);
}

JsValue Frame::evaluate(const std::string& expression, const JsValue& arg, Deadline deadline) {
  return send<protocol::FrameEvaluateExpression>({expression, arg}, deadline).value;
}

std::shared_ptr<JSHandle> Frame::evaluate_handle(const std::string& expression, const JsValue& arg, Deadline deadline) {
  return result_object<JSHandle>(send<protocol::FrameEvaluateExpressionHandle>({expression, arg}, deadline).handle);
}

Locator Frame::locator(const std::string& selector) {
  return Locator(std::static_pointer_cast<Frame>(shared_from_this()), selector);
}

// ---- Locator ----

Locator::Locator(std::shared_ptr<Frame> frame, std::string selector)
    : frame_(std::move(frame)), selector_(std::move(selector)) {}

Locator Locator::nth(int index) const { return Locator(frame_, selector_ + " >> nth=" + std::to_string(index)); }

Locator Locator::locator(const std::string& selector) const { return Locator(frame_, selector_ + " >> " + selector); }

int Locator::count(Deadline deadline) const {
  return frame_->send<protocol::FrameQueryCount>({selector_}, deadline).value;
}

void Locator::click(const ClickOptions& options, Deadline deadline) const {
  frame_->send<protocol::FrameClick>({selector_, true, options}, deadline);
}

std::optional<Rect> Locator::bounding_box(Deadline deadline) const {
  const auto found = frame_->send<protocol::FrameWaitForSelector>({selector_, true, "attached"}, deadline);
  // Waiting for "attached" always ends with the element or an error.
  if (!found.element) throw ProtocolError("Frame.waitForSelector: resposta malformada do driver: falta \"element\"");
  auto el = frame_->result_object<ElementHandle>(*found.element);
  struct Release {
    std::shared_ptr<ElementHandle> h;
    ~Release() { h->conn_->send_and_forget(h->guid(), "dispose", json::object()); }
  } release{el};
  return el->bounding_box(deadline);
}

std::string Locator::inner_text(Deadline deadline) const {
  return frame_->send<protocol::FrameInnerText>({selector_, true}, deadline).value;
}

// ---- JSHandle, ElementHandle ----

JsValue JSHandle::evaluate(const std::string& expression, const JsValue& arg, Deadline deadline) {
  return send<protocol::JSHandleEvaluateExpression>({expression, arg}, deadline).value;
}

std::vector<std::pair<std::string, std::shared_ptr<JSHandle>>> JSHandle::get_properties(Deadline deadline) {
  const auto r = send<protocol::JSHandleGetPropertyList>({}, deadline);
  std::vector<std::pair<std::string, std::shared_ptr<JSHandle>>> out;
  for (const auto& [name, ref] : r.properties) out.emplace_back(name, result_object<JSHandle>(ref));
  return out;
}

JsValue JSHandle::json_value(Deadline deadline) { return send<protocol::JSHandleJsonValue>({}, deadline).value; }

std::shared_ptr<ElementHandle> JSHandle::as_element() {
  return std::dynamic_pointer_cast<ElementHandle>(shared_from_this());
}

void JSHandle::dispose(Deadline deadline) {
  if (is_disposed()) return;
  try {
    send<protocol::JSHandleDispose>({}, deadline);
  } catch (const TargetClosedError&) {
    // Its page or frame went away first: the handle is gone either way.
  }
}

void ElementHandle::click(const ClickOptions& options, Deadline deadline) {
  send<protocol::ElementHandleClick>({std::nullopt, false, options}, deadline);
}

std::optional<Rect> ElementHandle::bounding_box(Deadline deadline) {
  return send<protocol::ElementHandleBoundingBox>({}, deadline).value;
}

std::string ElementHandle::inner_text(Deadline deadline) {
  return send<protocol::ElementHandleInnerText>({}, deadline).value;
}

}  // namespace kvaro::pw
