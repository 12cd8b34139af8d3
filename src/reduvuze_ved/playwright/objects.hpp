#pragma once
// The driver's objects as C++ objects: one object per guid for as long as the
// driver keeps it (so comparing two shared_ptr compares browser objects), built
// from "__create__", moved by "__adopt__", and marked disposed and dropped from
// the registry by "__dispose__". Each object also carries a serial number that is
// never reused within the process, for identity tokens that must outlive it.
//
// Every method that talks to the driver takes a Deadline and throws the
// exceptions of errors.hpp (see connection.hpp for the deadline guarantee).
// State getters (url(), frames(), pages(), is_closed(), ...) read what the
// driver's events reported and never wait. All methods may be called from any
// thread except from inside an event listener (which runs on the reader thread).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/deadline.hpp"
#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/playwright/protocol.hpp"
#include "reduvuze_ved/playwright/types.hpp"

namespace kvaro::pw {

class Connection;
class BrowserType;
class Browser;
class BrowserContext;
class Page;
class Frame;
class ElementHandle;

using ListenerId = std::uint64_t;
inline std::atomic<ListenerId> next_listener_id{1};

// Listeners of one event. Guarded by the connection's mutex.
template <class... A>
class Listeners {
 public:
  ListenerId add(std::function<void(A...)> f) {
    const ListenerId id = next_listener_id++;
    items_.emplace_back(id, std::move(f));
    return id;
  }
  void remove(ListenerId id) {
    std::erase_if(items_, [id](const auto& item) { return item.first == id; });
  }
  void clear() { items_.clear(); }
  // Binds the current listeners to the arguments, to be called once the lock is released.
  void bind(std::vector<std::function<void()>>& out, const A&... args) const {
    // An init-capture, not a structured binding: clang 14 cannot capture those.
    for (const auto& item : items_) out.push_back([f = item.second, args...] { f(args...); });
  }

 private:
  std::vector<std::pair<ListenerId, std::function<void(A...)>>> items_;
};

class RemoteObject : public std::enable_shared_from_this<RemoteObject> {
 public:
  RemoteObject(std::shared_ptr<Connection> conn, std::string type, std::string guid, nlohmann::json initializer);
  virtual ~RemoteObject() = default;
  RemoteObject(const RemoteObject&) = delete;
  RemoteObject& operator=(const RemoteObject&) = delete;

  const std::string& guid() const { return guid_; }
  const std::string& type() const { return type_; }
  std::uint64_t serial() const { return serial_; }
  bool is_disposed() const;

 protected:
  nlohmann::json call(const std::string& method, nlohmann::json params, Deadline deadline) const;
  // One method of the protocol table: its params written, its result read.
  template <class M>
  typename M::Result send(const typename M::Params& params, Deadline deadline) const {
    return protocol::read_result<M>(call(std::string(M::method), params.to_json(), deadline));
  }
  // Makes std::shared_ptr<T> of an object named in a result.
  template <class T>
  std::shared_ptr<T> result_object(const protocol::Ref& ref) const;

  // Reader thread, under the connection's mutex. `event` is one of this
  // object's events in the protocol table, already read.
  virtual void on_created_locked() {}
  virtual void on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify);
  virtual void on_disposed_locked() {}

  std::shared_ptr<Connection> conn_;
  const std::string type_;
  const std::string guid_;
  const nlohmann::json initializer_;
  const std::uint64_t serial_;
  // Guarded by the connection's mutex.
  std::string parent_guid_;
  std::set<std::string> children_;
  bool disposed_ = false;

  friend class Connection;
  friend class Locator;
  friend class PageWaiter;
};

// Makes the C++ object for a "__create__" message.
std::shared_ptr<RemoteObject> make_remote_object(std::shared_ptr<Connection> conn, const std::string& type,
                                                 const std::string& guid, const nlohmann::json& initializer);

class Playwright : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  std::shared_ptr<BrowserType> chromium() const;
};

struct LaunchOptions {
  std::filesystem::path user_data_dir;    // required; the persistent profile folder
  std::filesystem::path executable_path;  // empty: the driver's own browser
  std::string channel;                    // empty: none
  std::vector<std::string> args;
  std::vector<std::string> ignore_default_args;  // driver switches to leave out
  bool headless = true;
  std::optional<Size> viewport;
  std::optional<Size> screen;
  std::optional<double> device_scale_factor;
  std::string locale;  // empty: the browser's own
};

// The browser switches that load one unpacked extension and no other.
std::vector<std::string> extension_args(const std::filesystem::path& extension_dir);

class BrowserType : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  std::string name() const;
  // Launches the browser on the profile folder; the context's browser() is the
  // launched browser. Closing the context closes the browser.
  std::shared_ptr<BrowserContext> launch_persistent_context(const LaunchOptions& options, Deadline deadline);
};

class Browser : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  std::string version() const;
  bool is_closed() const;
  void close(Deadline deadline);

 protected:
  void on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify) override;

 private:
  bool closed_ = false;
};

class PageWaiter;

class BrowserContext : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  // The open pages, in the order they appeared.
  std::vector<std::shared_ptr<Page>> pages() const;
  std::shared_ptr<Browser> browser() const;
  bool is_closed() const;

  std::shared_ptr<Page> new_page(Deadline deadline);
  void add_init_script(const std::string& source, Deadline deadline);
  // Cookies and per-origin storage as the driver reports them: {"cookies", "origins"}.
  nlohmann::json storage_state(Deadline deadline);
  // The same, written to `path` (mode 0600, through a temporary file in the same
  // folder moved over the old one): it holds session cookies in the clear.
  void storage_state(const std::filesystem::path& path, Deadline deadline);
  void close(Deadline deadline);

  ListenerId on_page(std::function<void(const std::shared_ptr<Page>&)> f);
  ListenerId on_close(std::function<void()> f);
  void remove_listener(ListenerId id);
  // Starts listening for the next new page; call before the action that opens it.
  PageWaiter expect_page();

 protected:
  void on_created_locked() override;
  void on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify) override;
  void on_disposed_locked() override;

 private:
  friend class Page;
  friend class PageWaiter;
  std::vector<std::shared_ptr<Page>> pages_;
  std::weak_ptr<Browser> browser_;
  bool closed_ = false;
  Listeners<std::shared_ptr<Page>> page_listeners_;
  Listeners<> close_listeners_;
};

// Waits for the first page a context opens after expect_page().
class PageWaiter {
 public:
  PageWaiter(std::shared_ptr<BrowserContext> context);
  ~PageWaiter();
  PageWaiter(const PageWaiter&) = delete;
  PageWaiter& operator=(const PageWaiter&) = delete;
  // The new page; TimeoutError (nothing sent) when none came before the deadline.
  std::shared_ptr<Page> wait(Deadline deadline);

 private:
  struct State;
  std::shared_ptr<BrowserContext> context_;
  std::shared_ptr<State> state_;
  ListenerId id_ = 0;
};

// A lazy element query: a frame and a selector, resolved at every call.
class Locator {
 public:
  Locator(std::shared_ptr<Frame> frame, std::string selector);
  const std::string& selector() const { return selector_; }
  const std::shared_ptr<Frame>& frame() const { return frame_; }
  Locator first() const { return nth(0); }
  Locator nth(int index) const;
  Locator locator(const std::string& selector) const;

  int count(Deadline deadline) const;
  // Waits for exactly one match to be actionable and clicks its centre (or `position`).
  void click(const ClickOptions& options, Deadline deadline) const;
  // Box in page CSS pixels; nullopt when the element is not rendered.
  std::optional<Rect> bounding_box(Deadline deadline) const;
  std::string inner_text(Deadline deadline) const;

 private:
  std::shared_ptr<Frame> frame_;
  std::string selector_;
};

class Frame : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  std::shared_ptr<Page> page() const;
  std::string url() const;
  std::string name() const;
  std::shared_ptr<Frame> parent_frame() const;
  std::vector<std::shared_ptr<Frame>> child_frames() const;
  bool is_detached() const;

  // Navigates and waits for `wait_until`. (goto is a C++ keyword.)
  void navigate(const std::string& url, LoadState wait_until, Deadline deadline);
  // Waits, without a request, until the frame has reached the load state.
  void wait_for_load_state(LoadState state, Deadline deadline);
  void set_content(const std::string& html, LoadState wait_until, Deadline deadline);
  // Evaluates an expression, or a function called with `arg`.
  JsValue evaluate(const std::string& expression, const JsValue& arg, Deadline deadline);
  std::shared_ptr<class JSHandle> evaluate_handle(const std::string& expression, const JsValue& arg, Deadline deadline);
  Locator locator(const std::string& selector);

 protected:
  void on_created_locked() override;
  void on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify) override;

 private:
  friend class Page;
  std::string url_;
  std::string name_;
  std::set<std::string> load_states_;
  std::weak_ptr<Frame> parent_;
  std::weak_ptr<Page> page_;
  bool detached_ = false;
};

class Page : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  std::shared_ptr<BrowserContext> context() const;
  std::shared_ptr<Frame> main_frame() const;
  // The main frame first, then the attached frames in the order they attached.
  std::vector<std::shared_ptr<Frame>> frames() const;
  std::string url() const;
  bool is_closed() const;
  std::optional<Size> viewport_size() const;

  void set_viewport_size(Size size, Deadline deadline);
  void navigate(const std::string& url, LoadState wait_until, Deadline deadline);
  void reload(LoadState wait_until, Deadline deadline);
  void wait_for_load_state(LoadState state, Deadline deadline);
  void set_content(const std::string& html, LoadState wait_until, Deadline deadline);
  void add_init_script(const std::string& source, Deadline deadline);
  JsValue evaluate(const std::string& expression, const JsValue& arg, Deadline deadline);
  std::shared_ptr<class JSHandle> evaluate_handle(const std::string& expression, const JsValue& arg, Deadline deadline);
  Locator locator(const std::string& selector);
  // The visible viewport (or the clip, or the full page) encoded as PNG or JPEG.
  std::vector<std::uint8_t> screenshot(const ScreenshotOptions& options, Deadline deadline);
  void mouse_move(double x, double y, Deadline deadline);
  // Press and release of the left button at a point in page CSS pixels.
  void mouse_click(double x, double y, Deadline deadline);
  void close(Deadline deadline);

  ListenerId on_close(std::function<void()> f);
  ListenerId on_frame_attached(std::function<void(const std::shared_ptr<Frame>&)> f);
  ListenerId on_frame_detached(std::function<void(const std::shared_ptr<Frame>&)> f);
  ListenerId on_frame_navigated(std::function<void(const std::shared_ptr<Frame>&)> f);
  void remove_listener(ListenerId id);

 protected:
  void on_created_locked() override;
  void on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify) override;

 private:
  friend class Frame;
  friend class BrowserContext;
  void mark_closed_locked(std::vector<std::function<void()>>& notify);
  std::shared_ptr<Frame> main_frame_;
  std::vector<std::shared_ptr<Frame>> frames_;
  std::weak_ptr<BrowserContext> context_;
  std::optional<Size> viewport_;
  bool closed_ = false;
  Listeners<> close_listeners_;
  Listeners<std::shared_ptr<Frame>> attached_listeners_, detached_listeners_, navigated_listeners_;
};

class JSHandle : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  // Evaluates a function with this handle as its first argument and `arg` as its second.
  JsValue evaluate(const std::string& expression, const JsValue& arg, Deadline deadline);
  // The handles of the value's own properties, by name.
  std::vector<std::pair<std::string, std::shared_ptr<JSHandle>>> get_properties(Deadline deadline);
  JsValue json_value(Deadline deadline);
  // The same object as an element handle, or nullptr when it is not an element (no request).
  std::shared_ptr<ElementHandle> as_element();
  // Releases the page object. Disposing twice is harmless.
  void dispose(Deadline deadline);
};

class ElementHandle : public JSHandle {
 public:
  using JSHandle::JSHandle;
  void click(const ClickOptions& options, Deadline deadline);
  std::optional<Rect> bounding_box(Deadline deadline);
  std::string inner_text(Deadline deadline);
};

}  // namespace kvaro::pw
