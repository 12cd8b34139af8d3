#include "reduvuze_ved/playwright/page.hpp"

#include "reduvuze_ved/playwright/browser_context.hpp"
#include "reduvuze_ved/playwright/connection.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"

namespace kvaro::pw {

using nlohmann::json;

void Page::on_created_locked() KVARO_REQUIRES(conn_->mutex()) {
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
  AnnotatedLock lk(conn_->mutex());
  return context_.lock();
}

std::shared_ptr<Frame> Page::main_frame() const { return main_frame_; }

std::vector<std::shared_ptr<Frame>> Page::frames() const {
  AnnotatedLock lk(conn_->mutex());
  return frames_;
}

std::string Page::url() const { return main_frame_->url(); }

bool Page::is_closed() const {
  AnnotatedLock lk(conn_->mutex());
  return closed_;
}

std::optional<Size> Page::viewport_size() const {
  AnnotatedLock lk(conn_->mutex());
  return viewport_;
}

void Page::set_viewport_size(Size size, Deadline deadline) {
  send<protocol::PageSetViewportSize>({size}, deadline);
  AnnotatedLock lk(conn_->mutex());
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

void Page::bring_to_front(Deadline deadline) { send<protocol::PageBringToFront>({}, deadline); }

void Page::close(Deadline deadline) { send<protocol::PageClose>({}, deadline); }

ListenerId Page::on_close(std::function<void()> f) {
  AnnotatedLock lk(conn_->mutex());
  return close_listeners_.add(std::move(f));
}

ListenerId Page::on_frame_attached(std::function<void(const std::shared_ptr<Frame>&)> f) {
  AnnotatedLock lk(conn_->mutex());
  return attached_listeners_.add([f = std::move(f)](const std::shared_ptr<Frame>& fr) { f(fr); });
}

ListenerId Page::on_frame_detached(std::function<void(const std::shared_ptr<Frame>&)> f) {
  AnnotatedLock lk(conn_->mutex());
  return detached_listeners_.add([f = std::move(f)](const std::shared_ptr<Frame>& fr) { f(fr); });
}

ListenerId Page::on_frame_navigated(std::function<void(const std::shared_ptr<Frame>&)> f) {
  AnnotatedLock lk(conn_->mutex());
  return navigated_listeners_.add([f = std::move(f)](const std::shared_ptr<Frame>& fr) { f(fr); });
}

void Page::remove_listener(ListenerId id) {
  AnnotatedLock lk(conn_->mutex());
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

void Page::on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify)
    KVARO_REQUIRES(conn_->mutex()) {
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

}  // namespace kvaro::pw
