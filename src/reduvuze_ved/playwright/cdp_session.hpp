#pragma once
// A session of the browser's own protocol, attached to one page: commands the
// driver's own methods do not offer (a world of our own in a frame).
#include <string>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/playwright/remote_object.hpp"

namespace kvaro::pw {

class CDPSession : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  // The browser's answer to `method` with `params` (an object).
  nlohmann::json command(const std::string& method, const nlohmann::json& params, Deadline deadline);
  void detach(Deadline deadline);
};

}  // namespace kvaro::pw
