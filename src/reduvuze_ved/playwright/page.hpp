#pragma once
// A page: its frames and viewport, navigation, evaluation, screenshots and mouse
// input, and the listeners of its events.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/playwright/locator.hpp"
#include "reduvuze_ved/playwright/remote_object.hpp"
#include "reduvuze_ved/playwright/types.hpp"

namespace kvaro::pw {

class BrowserContext;
class Frame;
class JSHandle;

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
  // Makes this page the tab shown in its window: a hidden tab renders no frames,
  // and a click waits for them.
  void bring_to_front(Deadline deadline);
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

}  // namespace kvaro::pw
