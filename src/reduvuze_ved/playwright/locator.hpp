#pragma once
// Lazy element queries of a frame.
#include <memory>
#include <optional>
#include <string>

#include "reduvuze_ved/playwright/deadline.hpp"
#include "reduvuze_ved/playwright/types.hpp"

namespace kvaro::pw {

class Frame;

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

}  // namespace kvaro::pw
