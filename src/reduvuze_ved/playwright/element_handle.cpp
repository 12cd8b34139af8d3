#include "reduvuze_ved/playwright/element_handle.hpp"

namespace kvaro::pw {

using nlohmann::json;

void ElementHandle::click(const ClickOptions& options, Deadline deadline) {
  send<protocol::ElementHandleClick>({std::nullopt, false, options}, deadline);
}

std::optional<Rect> ElementHandle::bounding_box(Deadline deadline) {
  return send<protocol::ElementHandleBoundingBox>({}, deadline).value;
}

std::string ElementHandle::inner_text(Deadline deadline) {
  return send<protocol::ElementHandleInnerText>({}, deadline).value;
}

}  // namespace kvaro::pw
