#include "reduvuze_ved/playwright/frame.hpp"

#include "reduvuze_ved/playwright/connection.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/playwright/page.hpp"

namespace kvaro::pw {

using nlohmann::json;

void Frame::on_created_locked() KVARO_REQUIRES(conn_->mutex()) {
  auto init = protocol::read_initializer<protocol::FrameInitializer>(type_, initializer_);
  url_ = std::move(init.url);
  name_ = std::move(init.name);
  load_states_.insert(init.load_states.begin(), init.load_states.end());
  if (init.parent_frame) parent_ = std::dynamic_pointer_cast<Frame>(conn_->find_locked(init.parent_frame->guid));
}

std::shared_ptr<Page> Frame::page() const {
  AnnotatedLock lk(conn_->mutex());
  return page_.lock();
}

std::string Frame::url() const {
  AnnotatedLock lk(conn_->mutex());
  return url_;
}

std::string Frame::name() const {
  AnnotatedLock lk(conn_->mutex());
  return name_;
}

std::shared_ptr<Frame> Frame::parent_frame() const {
  AnnotatedLock lk(conn_->mutex());
  return parent_.lock();
}

std::vector<std::shared_ptr<Frame>> Frame::child_frames() const {
  AnnotatedLock lk(conn_->mutex());
  std::vector<std::shared_ptr<Frame>> out;
  if (auto page = page_.lock())
    for (const auto& f : page->frames_)
      if (f->parent_.lock().get() == this) out.push_back(f);
  return out;
}

bool Frame::is_detached() const {
  AnnotatedLock lk(conn_->mutex());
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
  AnnotatedUniqueLock lk(conn_->mutex());
  auto gone = [&] {
    auto page = page_.lock();
    return detached_ || (page && page->closed_);
  };
  conn_->state_cv().wait_until(lk, deadline.time(), [&]() KVARO_REQUIRES(conn_->mutex()) {
    return load_states_.count(name) || gone() || conn_->closed_locked();
  });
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

std::shared_ptr<ElementHandle> Frame::frame_element(Deadline deadline) {
  return result_object<ElementHandle>(send<protocol::FrameFrameElement>({}, deadline).element);
}

Locator Frame::locator(const std::string& selector) {
  return Locator(std::static_pointer_cast<Frame>(shared_from_this()), selector);
}

}  // namespace kvaro::pw
