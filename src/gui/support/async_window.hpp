#pragma once
// AsyncWindow: a top-level window whose server calls run off the Tk thread. Each call
// (_run) gets a thread of its own; its result (ok, data) comes back to the Tk thread as
// one call of its completion, through the hand-over `_call_on_ui` (the main window's, or
// the window's own queue). Beside it stand the readers of the server's answers.
//
// Thread contract: construct, _run, _clear and every completion on the Tk thread. A
// worker runs on its own thread and must own everything it touches by value (texts, the
// client's shared_ptr): never a widget, never the window. The worker's thread holds the
// window only weakly and never holds a completion: completions stay with the window on
// the Tk thread, keyed by call, so a completion whose window was closed (or was let go)
// is dropped before it touches a widget, and nothing of the window is ever destroyed on
// a worker thread. Calls may overlap; completions run in the order their workers ended.
//
// "Empty" below means Python's falsy values (py_truthy): null, false, 0, "", [] and {}.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/update/server_client.hpp"
#include "gui/tk/ui_queue.hpp"
#include "gui/tk/widget.hpp"
#include "gui/tk/window.hpp"

namespace kvaro::gui {

using SupportJson = nlohmann::ordered_json;
// Arranges for a callable to run on the Tk thread; called from worker threads.
using CallOnUi = std::function<void(std::function<void()>)>;
using CallResult = std::pair<bool, SupportJson>;

class AsyncWindow : public std::enable_shared_from_this<AsyncWindow> {
 public:
  using Worker = std::function<CallResult()>;
  using Done = std::function<void(bool ok, const SupportJson& data)>;

  virtual ~AsyncWindow();
  AsyncWindow(const AsyncWindow&) = delete;
  AsyncWindow& operator=(const AsyncWindow&) = delete;

  // Starts `worker` on a thread of its own and returns at once; `done` runs later on
  // the Tk thread with the worker's pair, or with (false, {"error": message}) when the
  // worker threw. `owner` is the window the completion belongs to (null: this window):
  // when it is destroyed by then, the completion is dropped. No time-out of its own:
  // the client's transport bounds every request.
  void _run(Worker worker, Done done, const std::shared_ptr<tk::Window>& owner = nullptr);
  // Destroys every child of `widget`, in the toolkit's order; `widget` stays.
  static void _clear(tk::Widget& widget);
  // The failure text of an answer: the first non-empty "error", "detail", "message" of a
  // mapping, the text form of any other non-empty value, else "Falha na operação".
  static std::string _status_text(const SupportJson& data);

  const std::shared_ptr<tk::Window>& window() const { return window_; }
  bool exists() const { return window_ && !window_->destroyed() && window_->winfo_exists(); }
  // Calls started and not completed or dropped yet.
  std::size_t calls_in_flight() const { return pending_.size(); }

 protected:
  // `call_on_ui` null: the window's own queue, drained by a Tk timer.
  AsyncWindow(tk::Widget& parent, std::shared_ptr<const update::ServerClient> client, CallOnUi call_on_ui);

  std::shared_ptr<const update::ServerClient> _client;
  CallOnUi _call_on_ui;

 private:
  struct Pending {
    Done done;
    std::weak_ptr<tk::Window> owner;
  };
  void complete(std::uint64_t id, bool ok, const SupportJson& data);

  std::shared_ptr<tk::Window> window_;
  std::shared_ptr<tk::UiQueue> queue_;  // the fallback hand-over's
  std::map<std::uint64_t, Pending> pending_;
  std::uint64_t next_id_ = 0;
};

// The rows of an answer: a list itself; else under the first of `keys`, then "items",
// "results", "data", that holds a list; else none.
std::vector<SupportJson> _items(const SupportJson& data, const std::vector<std::string>& keys = {});
// The value under the first of `keys` that is present and neither null nor "" (0, false,
// [] and blanks are values); `fallback` otherwise, and for a data that is no mapping.
SupportJson _get(const SupportJson& data, const std::vector<std::string>& keys, const SupportJson& fallback = "-");
// A timestamp for a table cell: "-" when empty, else the text form with every capital
// "T" made a blank, cut to its first 16 characters (code points). Nothing is parsed.
std::string _fmt_ts(const SupportJson& value);

}  // namespace kvaro::gui
