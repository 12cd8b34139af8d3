#include "reduvuze_ved/playwright/objects.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "reduvuze_ved/playwright/connection.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/storage_state_file.hpp"
#include "util/base64.hpp"

namespace kvaro::pw {

using nlohmann::json;

namespace {

std::atomic<std::uint64_t> next_serial{1};

const char* load_state_name(LoadState s) {
  switch (s) {
    case LoadState::commit:
      return "commit";
    case LoadState::domcontentloaded:
      return "domcontentloaded";
    case LoadState::load:
      return "load";
    case LoadState::networkidle:
      return "networkidle";
  }
  return "load";
}

std::vector<std::uint8_t> base64_decode(const std::string& in) {
  auto bytes = base64::decode(in, base64::Strictness::line_breaks);
  if (!bytes) throw ProtocolError("binário base64 inválido do driver");
  return std::move(*bytes);
}

// Runs `read`, which takes apart a driver answer; an answer of the wrong shape
// becomes ProtocolError.
template <class F>
auto read_answer(const char* what, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const nlohmann::json::exception& e) {
    throw ProtocolError(std::string(what) + ": resposta malformada do driver: " + e.what());
  }
}

json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }

std::optional<Rect> rect_from(const json& result) {
  return read_answer("boundingBox", [&]() -> std::optional<Rect> {
    auto v = result.find("value");
    if (v == result.end() || v->is_null()) return std::nullopt;
    return Rect{v->at("x").get<double>(), v->at("y").get<double>(), v->at("width").get<double>(),
                v->at("height").get<double>()};
  });
}

json click_params(const ClickOptions& o) {
  json p = json::object();
  if (o.force) p["force"] = true;
  if (o.position) p["position"] = {{"x", o.position->x}, {"y", o.position->y}};
  return p;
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
std::shared_ptr<T> RemoteObject::result_object(const json& ref) const {
  std::lock_guard lk(conn_->mutex());
  auto obj = std::dynamic_pointer_cast<T>(conn_->resolve_locked(ref));
  if (obj) return obj;
  // After the driver has gone the registry is empty: that is no protocol fault.
  if (conn_->closed_locked()) throw DriverClosedError(type_ + ": " + conn_->close_reason_locked());
  throw ProtocolError(type_ + ": resposta do driver cita objeto desconhecido");
}

void RemoteObject::on_event_locked(const std::string&, const json&, std::vector<std::function<void()>>&) {}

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
  return result_object<BrowserType>(read_answer("Playwright", [&] { return initializer_.at("chromium"); }));
}

std::vector<std::string> extension_args(const std::filesystem::path& extension_dir) {
  const std::string p = std::filesystem::absolute(extension_dir).lexically_normal().string();
  return {"--disable-extensions-except=" + p, "--load-extension=" + p};
}

std::string BrowserType::name() const {
  return read_answer("BrowserType", [&] { return initializer_.value("name", ""); });
}

std::shared_ptr<BrowserContext> BrowserType::launch_persistent_context(const LaunchOptions& o, Deadline deadline) {
  if (o.user_data_dir.empty()) throw UsageError("launch_persistent_context sem pasta de perfil");
  json p = {
      {"userDataDir", std::filesystem::absolute(o.user_data_dir).string()}, {"args", o.args}, {"headless", o.headless}};
  if (!o.executable_path.empty()) p["executablePath"] = o.executable_path.string();
  if (!o.channel.empty()) p["channel"] = o.channel;
  if (!o.ignore_default_args.empty()) p["ignoreDefaultArgs"] = o.ignore_default_args;
  if (o.viewport) p["viewport"] = size_json(*o.viewport);
  if (o.screen) p["screen"] = size_json(*o.screen);
  if (o.device_scale_factor) p["deviceScaleFactor"] = *o.device_scale_factor;
  if (!o.locale.empty()) p["locale"] = o.locale;
  const json r = call("launchPersistentContext", std::move(p), deadline);
  return result_object<BrowserContext>(read_answer("launchPersistentContext", [&] { return r.at("context"); }));
}

std::string Browser::version() const {
  return read_answer("Browser", [&] { return initializer_.value("version", ""); });
}

bool Browser::is_closed() const {
  std::lock_guard lk(conn_->mutex());
  return closed_ || disposed_;
}

void Browser::close(Deadline deadline) { call("close", json::object(), deadline); }

void Browser::on_event_locked(const std::string& method, const json&, std::vector<std::function<void()>>&) {
  if (method == "close") closed_ = true;
}

// ---- BrowserContext ----

void BrowserContext::on_created_locked() {
  browser_ = std::dynamic_pointer_cast<Browser>(conn_->resolve_locked(json{{"guid", parent_guid_}}));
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
  const json r = call("newPage", json::object(), deadline);
  return result_object<Page>(read_answer("newPage", [&] { return r.at("page"); }));
}

void BrowserContext::add_init_script(const std::string& source, Deadline deadline) {
  call("addInitScript", {{"source", source}}, deadline);
}

json BrowserContext::storage_state(Deadline deadline) {
  json r = call("storageState", json::object(), deadline);
  return read_answer("storageState", [&]() -> json {
    return {{"cookies", r.value("cookies", json::array())}, {"origins", r.value("origins", json::array())}};
  });
}

void BrowserContext::storage_state(const std::filesystem::path& path, Deadline deadline) {
  write_storage_state_file(path, storage_state(deadline));
}

void BrowserContext::close(Deadline deadline) { call("close", json::object(), deadline); }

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

void BrowserContext::on_event_locked(const std::string& method, const json& params,
                                     std::vector<std::function<void()>>& notify) {
  if (method == "page") {
    auto page = std::dynamic_pointer_cast<Page>(conn_->resolve_locked(params.at("page")));
    if (!page || std::find(pages_.begin(), pages_.end(), page) != pages_.end()) return;
    if (page->closed_) return;
    pages_.push_back(page);
    page_listeners_.bind(notify, page);
  } else if (method == "close") {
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
  main_frame_ = std::dynamic_pointer_cast<Frame>(conn_->resolve_locked(initializer_.at("mainFrame")));
  if (!main_frame_) throw ProtocolError("página sem quadro principal");
  auto self = std::static_pointer_cast<Page>(shared_from_this());
  main_frame_->page_ = self;
  frames_ = {main_frame_};
  context_ = std::dynamic_pointer_cast<BrowserContext>(conn_->resolve_locked(json{{"guid", parent_guid_}}));
  closed_ = initializer_.value("isClosed", false);
  if (auto v = initializer_.find("viewportSize"); v != initializer_.end() && v->is_object())
    viewport_ = Size{v->at("width").get<int>(), v->at("height").get<int>()};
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
  call("setViewportSize", {{"viewportSize", size_json(size)}}, deadline);
  std::lock_guard lk(conn_->mutex());
  viewport_ = size;
}

void Page::navigate(const std::string& url, LoadState wait_until, Deadline deadline) {
  main_frame_->navigate(url, wait_until, deadline);
}

void Page::reload(LoadState wait_until, Deadline deadline) {
  call("reload", {{"waitUntil", load_state_name(wait_until)}}, deadline);
}

void Page::wait_for_load_state(LoadState state, Deadline deadline) {
  main_frame_->wait_for_load_state(state, deadline);
}

void Page::set_content(const std::string& html, LoadState wait_until, Deadline deadline) {
  main_frame_->set_content(html, wait_until, deadline);
}

void Page::add_init_script(const std::string& source, Deadline deadline) {
  call("addInitScript", {{"source", source}}, deadline);
}

JsValue Page::evaluate(const std::string& expression, const JsValue& arg, Deadline deadline) {
  return main_frame_->evaluate(expression, arg, deadline);
}

std::shared_ptr<JSHandle> Page::evaluate_handle(const std::string& expression, const JsValue& arg, Deadline deadline) {
  return main_frame_->evaluate_handle(expression, arg, deadline);
}

Locator Page::locator(const std::string& selector) { return main_frame_->locator(selector); }

std::vector<std::uint8_t> Page::screenshot(const ScreenshotOptions& o, Deadline deadline) {
  json p = {{"type", o.format == ScreenshotOptions::Format::jpeg ? "jpeg" : "png"}};
  if (o.quality) {
    if (o.format != ScreenshotOptions::Format::jpeg) throw UsageError("qualidade só vale para JPEG");
    p["quality"] = *o.quality;
  }
  if (o.clip) p["clip"] = {{"x", o.clip->x}, {"y", o.clip->y}, {"width", o.clip->width}, {"height", o.clip->height}};
  if (o.full_page) p["fullPage"] = true;
  const json r = call("screenshot", std::move(p), deadline);
  return base64_decode(read_answer("screenshot", [&] { return r.at("binary").get<std::string>(); }));
}

void Page::mouse_move(double x, double y, Deadline deadline) { call("mouseMove", {{"x", x}, {"y", y}}, deadline); }

void Page::mouse_click(double x, double y, Deadline deadline) { call("mouseClick", {{"x", x}, {"y", y}}, deadline); }

void Page::close(Deadline deadline) { call("close", json::object(), deadline); }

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

void Page::on_event_locked(const std::string& method, const json& params, std::vector<std::function<void()>>& notify) {
  if (method == "close") {
    mark_closed_locked(notify);
  } else if (method == "frameAttached") {
    auto f = std::dynamic_pointer_cast<Frame>(conn_->resolve_locked(params.at("frame")));
    if (!f) return;
    f->page_ = std::static_pointer_cast<Page>(shared_from_this());
    frames_.push_back(f);
    attached_listeners_.bind(notify, f);
  } else if (method == "frameDetached") {
    auto f = std::dynamic_pointer_cast<Frame>(conn_->resolve_locked(params.at("frame")));
    if (!f) return;
    f->detached_ = true;
    std::erase(frames_, f);
    detached_listeners_.bind(notify, f);
  } else if (method == "viewportSizeChanged") {
    if (auto v = params.find("viewportSize"); v != params.end() && v->is_object())
      viewport_ = Size{v->at("width").get<int>(), v->at("height").get<int>()};
    else
      viewport_.reset();
  }
}

// ---- Frame ----

void Frame::on_created_locked() {
  url_ = initializer_.value("url", "");
  name_ = initializer_.value("name", "");
  for (const auto& s : initializer_.value("loadStates", json::array())) load_states_.insert(s.get<std::string>());
  if (auto p = initializer_.find("parentFrame"); p != initializer_.end())
    parent_ = std::dynamic_pointer_cast<Frame>(conn_->resolve_locked(*p));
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

void Frame::on_event_locked(const std::string& method, const json& params, std::vector<std::function<void()>>& notify) {
  if (method == "navigated") {
    url_ = params.value("url", url_);
    name_ = params.value("name", name_);
    if (params.contains("error")) return;
    if (auto page = page_.lock())
      page->navigated_listeners_.bind(notify, std::static_pointer_cast<Frame>(shared_from_this()));
  } else if (method == "loadstate") {
    if (auto a = params.find("add"); a != params.end()) load_states_.insert(a->get<std::string>());
    if (auto r = params.find("remove"); r != params.end()) load_states_.erase(r->get<std::string>());
  }
}

void Frame::navigate(const std::string& url, LoadState wait_until, Deadline deadline) {
  call("goto", {{"url", url}, {"waitUntil", load_state_name(wait_until)}}, deadline);
}

void Frame::wait_for_load_state(LoadState state, Deadline deadline) {
  const std::string name = load_state_name(state);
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
  call("setContent", {{"html", html}, {"waitUntil", load_state_name(wait_until)}}, deadline);
}

JsValue Frame::evaluate(const std::string& expression, const JsValue& arg, Deadline deadline) {
  const json r =
      call("evaluateExpression", {{"expression", expression}, {"arg", wire::serialize_argument(arg)}}, deadline);
  return wire::parse_value(read_answer("evaluateExpression", [&] { return r.at("value"); }));
}

std::shared_ptr<JSHandle> Frame::evaluate_handle(const std::string& expression, const JsValue& arg, Deadline deadline) {
  const json r =
      call("evaluateExpressionHandle", {{"expression", expression}, {"arg", wire::serialize_argument(arg)}}, deadline);
  return result_object<JSHandle>(read_answer("evaluateExpressionHandle", [&] { return r.at("handle"); }));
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
  const json r = frame_->conn_->call(frame_->guid(), "queryCount", {{"selector", selector_}}, deadline);
  return read_answer("queryCount", [&] { return r.at("value").get<int>(); });
}

void Locator::click(const ClickOptions& options, Deadline deadline) const {
  json p = click_params(options);
  p["selector"] = selector_;
  p["strict"] = true;
  frame_->conn_->call(frame_->guid(), "click", std::move(p), deadline);
}

std::optional<Rect> Locator::bounding_box(Deadline deadline) const {
  const json r = frame_->conn_->call(frame_->guid(), "waitForSelector",
                                     {{"selector", selector_}, {"strict", true}, {"state", "attached"}}, deadline);
  auto el = frame_->result_object<ElementHandle>(read_answer("waitForSelector", [&] { return r.at("element"); }));
  struct Release {
    std::shared_ptr<ElementHandle> h;
    ~Release() { h->conn_->send_and_forget(h->guid(), "dispose", json::object()); }
  } release{el};
  return el->bounding_box(deadline);
}

std::string Locator::inner_text(Deadline deadline) const {
  const json r =
      frame_->conn_->call(frame_->guid(), "innerText", {{"selector", selector_}, {"strict", true}}, deadline);
  return read_answer("innerText", [&] { return r.at("value").get<std::string>(); });
}

// ---- JSHandle, ElementHandle ----

JsValue JSHandle::evaluate(const std::string& expression, const JsValue& arg, Deadline deadline) {
  const json r =
      call("evaluateExpression", {{"expression", expression}, {"arg", wire::serialize_argument(arg)}}, deadline);
  return wire::parse_value(read_answer("evaluateExpression", [&] { return r.at("value"); }));
}

std::vector<std::pair<std::string, std::shared_ptr<JSHandle>>> JSHandle::get_properties(Deadline deadline) {
  const json r = call("getPropertyList", json::object(), deadline);
  std::vector<std::pair<std::string, std::shared_ptr<JSHandle>>> out;
  read_answer("getPropertyList", [&] {
    for (const auto& prop : r.at("properties"))
      out.emplace_back(prop.at("name").get<std::string>(), result_object<JSHandle>(prop.at("value")));
  });
  return out;
}

JsValue JSHandle::json_value(Deadline deadline) {
  const json r = call("jsonValue", json::object(), deadline);
  return wire::parse_value(read_answer("jsonValue", [&] { return r.at("value"); }));
}

std::shared_ptr<ElementHandle> JSHandle::as_element() {
  return std::dynamic_pointer_cast<ElementHandle>(shared_from_this());
}

void JSHandle::dispose(Deadline deadline) {
  if (is_disposed()) return;
  try {
    call("dispose", json::object(), deadline);
  } catch (const TargetClosedError&) {
    // Its page or frame went away first: the handle is gone either way.
  }
}

void ElementHandle::click(const ClickOptions& options, Deadline deadline) {
  call("click", click_params(options), deadline);
}

std::optional<Rect> ElementHandle::bounding_box(Deadline deadline) {
  return rect_from(call("boundingBox", json::object(), deadline));
}

std::string ElementHandle::inner_text(Deadline deadline) {
  const json r = call("innerText", json::object(), deadline);
  return read_answer("innerText", [&] { return r.at("value").get<std::string>(); });
}

}  // namespace kvaro::pw
