#pragma once
// A page's own DevTools session through the driver (BrowserContext::new_cdp_session):
// the few browser commands the driver's own API does not offer, such as the
// window's bounds. It travels over the driver's pipe; no DevTools port is opened.
#include <nlohmann/json.hpp>
#include <string>

#include "reduvuze_ved/playwright/remote_object.hpp"

namespace kvaro::pw {

class CDPSession : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  // The command's result object; the browser's refusal comes back as the driver's error.
  nlohmann::json send(const std::string& method, const nlohmann::json& params, Deadline deadline);
  void detach(Deadline deadline);
};

}  // namespace kvaro::pw
