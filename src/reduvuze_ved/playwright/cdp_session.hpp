#pragma once
// A session of the browser's own protocol, attached to one page: commands the
// driver's own methods do not offer (a world of our own in a frame, the execution
// contexts of the page's frames).
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/playwright/remote_object.hpp"

namespace kvaro::pw {

class CDPSession : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  // The browser's answer to `method` with `params` (an object).
  nlohmann::json command(const std::string& method, const nlohmann::json& params, Deadline deadline);
  void detach(Deadline deadline);

  // The events the browser sent on this session so far, oldest first; the first
  // KEPT_EVENTS only. The browser sends the events a command causes before its
  // answer (the contexts that "Runtime.enable" reports, for one), so they are here
  // once command() has returned.
  struct Received {
    std::string method;
    nlohmann::json params;
  };
  std::vector<Received> events() const;
  static constexpr std::size_t KEPT_EVENTS = 1024;

 protected:
  void on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify) override;

 private:
  std::vector<Received> events_;  // guarded by the connection's mutex
};

}  // namespace kvaro::pw
