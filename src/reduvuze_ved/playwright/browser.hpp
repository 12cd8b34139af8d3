#pragma once
// A launched browser.
#include <string>

#include "reduvuze_ved/playwright/remote_object.hpp"

namespace kvaro::pw {

class Browser : public RemoteObject {
 public:
  using RemoteObject::RemoteObject;
  std::string version() const;
  bool is_closed() const;
  void close(Deadline deadline);

 protected:
  void on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>& notify) override;

 private:
  bool closed_ = false;
};

}  // namespace kvaro::pw
