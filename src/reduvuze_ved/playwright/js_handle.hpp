#pragma once
// A handle to a value that lives in the page.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/playwright/remote_object.hpp"

namespace kvaro::pw {

class ElementHandle;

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

}  // namespace kvaro::pw
