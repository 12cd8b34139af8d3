#pragma once
// The root object the driver announces: the way to the browser types.
#include <memory>

#include "reduvuze_ved/playwright/remote_object.hpp"

namespace kvaro::pw {

class BrowserType;

class Playwright : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  std::shared_ptr<BrowserType> chromium() const;
};

}  // namespace kvaro::pw
