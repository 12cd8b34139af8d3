#include "gui/support/async_window.hpp"

#include <exception>

#include "mission/background_thread.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

AsyncWindow::AsyncWindow(tk::Widget& parent, std::shared_ptr<const update::ServerClient> client, CallOnUi call_on_ui)
    : _client(std::move(client)), _call_on_ui(std::move(call_on_ui)) {
  window_ = tk::make<tk::Window>(parent);
  if (!_call_on_ui) {
    // Drained every 50 ms like the main window's queue (a 0 ms timer would keep the
    // event loop busy for as long as the window is open).
    queue_ = tk::UiQueue::create(window_->interp(), 50);
    queue_->start();
    // Holds the queue weakly: a worker that outlives the window posts into nothing.
    std::weak_ptr<tk::UiQueue> weak = queue_;
    _call_on_ui = [weak](std::function<void()> fn) {
      if (auto q = weak.lock()) q->post(std::move(fn));
    };
  }
}

AsyncWindow::~AsyncWindow() {
  if (queue_) queue_->stop();
}

void AsyncWindow::_run(Worker worker, Done done, const std::shared_ptr<tk::Window>& owner) {
  const std::uint64_t id = ++next_id_;
  pending_[id] = Pending{std::move(done), owner ? owner : window_};
  std::weak_ptr<AsyncWindow> weak = weak_from_this();
  // The thread gets the worker, the hand-over and the window's weak pointer: nothing
  // whose destruction could reach Tk.
  mission::BackgroundThread::start("", [worker = std::move(worker), call_on_ui = _call_on_ui, weak, id] {
    bool ok = false;
    SupportJson data;
    try {
      std::tie(ok, data) = worker();
    } catch (const std::exception& e) {
      ok = false;
      data = SupportJson{{"error", e.what()}};
    } catch (...) {
      ok = false;
      data = SupportJson{{"error", ""}};
    }
    call_on_ui([weak, id, ok, data = std::move(data)] {
      if (auto self = weak.lock()) self->complete(id, ok, data);
    });
  });
}

void AsyncWindow::complete(std::uint64_t id, bool ok, const SupportJson& data) {
  const auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending p = std::move(it->second);
  pending_.erase(it);
  const auto owner = p.owner.lock();
  if (!owner || owner->destroyed() || !owner->winfo_exists()) return;
  p.done(ok, data);
}

void AsyncWindow::_clear(tk::Widget& widget) {
  // A copy: destroying a child changes the parent's list.
  const auto children = widget.children();  // NOLINT(performance-unnecessary-copy-initialization)
  for (const auto& c : children)
    if (!c->destroyed()) c->destroy();
}

std::string AsyncWindow::_status_text(const SupportJson& data) {
  if (data.is_object()) {
    for (const char* key : {"error", "detail", "message"}) {
      const auto it = data.find(key);
      if (it != data.end() && py_truthy(*it)) return py_str(*it);
    }
    return "Falha na operação";
  }
  return py_truthy(data) ? py_str(data) : "Falha na operação";
}

std::vector<SupportJson> _items(const SupportJson& data, const std::vector<std::string>& keys) {
  if (data.is_array()) return data.get<std::vector<SupportJson>>();
  if (!data.is_object()) return {};
  std::vector<std::string> order = keys;
  for (const char* k : {"items", "results", "data"}) order.emplace_back(k);
  for (const std::string& k : order) {
    const auto it = data.find(k);
    if (it != data.end() && it->is_array()) return it->get<std::vector<SupportJson>>();
  }
  return {};
}

SupportJson _get(const SupportJson& data, const std::vector<std::string>& keys, const SupportJson& fallback) {
  if (!data.is_object()) return fallback;
  for (const std::string& k : keys) {
    const auto it = data.find(k);
    if (it == data.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) continue;
    return *it;
  }
  return fallback;
}

std::string _fmt_ts(const SupportJson& value) {
  if (!py_truthy(value)) return "-";
  std::string text = py_str(value);
  for (char& c : text)
    if (c == 'T') c = ' ';
  return py_slice(text, 0, 16);
}

}  // namespace kvaro::gui
