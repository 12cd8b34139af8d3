#include "reduvuze_ved/playwright/locator.hpp"

#include "reduvuze_ved/playwright/connection.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/errors.hpp"
#include "reduvuze_ved/playwright/frame.hpp"

namespace kvaro::pw {

using nlohmann::json;

Locator::Locator(std::shared_ptr<Frame> frame, std::string selector)
    : frame_(std::move(frame)), selector_(std::move(selector)) {}

Locator Locator::nth(int index) const { return Locator(frame_, selector_ + " >> nth=" + std::to_string(index)); }

Locator Locator::locator(const std::string& selector) const { return Locator(frame_, selector_ + " >> " + selector); }

int Locator::count(Deadline deadline) const {
  return frame_->send<protocol::FrameQueryCount>({selector_}, deadline).value;
}

void Locator::click(const ClickOptions& options, Deadline deadline) const {
  frame_->send<protocol::FrameClick>({selector_, true, options}, deadline);
}

std::optional<Rect> Locator::bounding_box(Deadline deadline) const {
  const auto found = frame_->send<protocol::FrameWaitForSelector>({selector_, true, "attached"}, deadline);
  // Waiting for "attached" always ends with the element or an error.
  if (!found.element) throw ProtocolError("Frame.waitForSelector: resposta malformada do driver: falta \"element\"");
  auto el = frame_->result_object<ElementHandle>(*found.element);
  struct Release {
    std::shared_ptr<ElementHandle> h;
    ~Release() { h->conn_->send_and_forget(h->guid(), "dispose", json::object()); }
  } release{el};
  return el->bounding_box(deadline);
}

std::string Locator::inner_text(Deadline deadline) const {
  return frame_->send<protocol::FrameInnerText>({selector_, true}, deadline).value;
}

}  // namespace kvaro::pw
