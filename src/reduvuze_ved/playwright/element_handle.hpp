#pragma once
// A handle to a DOM element of the page.
#include <optional>
#include <string>

#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/playwright/types.hpp"

namespace kvaro::pw {

class ElementHandle : public JSHandle {
 public:
  using JSHandle::JSHandle;
  void click(const ClickOptions& options, Deadline deadline);
  std::optional<Rect> bounding_box(Deadline deadline);
  std::string inner_text(Deadline deadline);
};

}  // namespace kvaro::pw
