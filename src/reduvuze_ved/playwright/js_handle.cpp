#include "reduvuze_ved/playwright/js_handle.hpp"

#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/errors.hpp"

namespace kvaro::pw {

using nlohmann::json;

JsValue JSHandle::evaluate(const std::string& expression, const JsValue& arg, Deadline deadline) {
  return send<protocol::JSHandleEvaluateExpression>({expression, arg}, deadline).value;
}

std::vector<std::pair<std::string, std::shared_ptr<JSHandle>>> JSHandle::get_properties(Deadline deadline) {
  const auto r = send<protocol::JSHandleGetPropertyList>({}, deadline);
  std::vector<std::pair<std::string, std::shared_ptr<JSHandle>>> out;
  for (const auto& [name, ref] : r.properties) out.emplace_back(name, result_object<JSHandle>(ref));
  return out;
}

JsValue JSHandle::json_value(Deadline deadline) { return send<protocol::JSHandleJsonValue>({}, deadline).value; }

std::shared_ptr<ElementHandle> JSHandle::as_element() {
  return std::dynamic_pointer_cast<ElementHandle>(shared_from_this());
}

void JSHandle::dispose(Deadline deadline) {
  if (is_disposed()) return;
  try {
    send<protocol::JSHandleDispose>({}, deadline);
  } catch (const TargetClosedError&) {
    // Its page or frame went away first: the handle is gone either way.
  }
}

}  // namespace kvaro::pw
