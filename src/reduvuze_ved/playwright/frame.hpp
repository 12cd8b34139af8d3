#pragma once
// A frame of a page: its url, load states and place in the frame tree, navigation
// and evaluation.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/playwright/locator.hpp"
#include "reduvuze_ved/playwright/remote_object.hpp"
#include "reduvuze_ved/playwright/types.hpp"

namespace kvaro::pw {

class Page;
class JSHandle;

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
  // The parent frame's element holding this frame, as a handle of the parent's
  // world (an argument of the parent's evaluate); throws for the page's main frame.
  std::shared_ptr<class ElementHandle> frame_element(Deadline deadline);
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

}  // namespace kvaro::pw
