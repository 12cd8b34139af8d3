#include "reduvuze_ved/playwright/browser.hpp"

#include "reduvuze_ved/playwright/connection.hpp"

namespace kvaro::pw {

using nlohmann::json;

std::string Browser::version() const {
  return protocol::read_initializer<protocol::BrowserInitializer>(type_, initializer_).version;
}

bool Browser::is_closed() const {
  AnnotatedLock lk(conn_->mutex());
  return closed_ || disposed_;
}

void Browser::close(Deadline deadline) { send<protocol::BrowserClose>({}, deadline); }

void Browser::on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>&) {
  if (std::holds_alternative<protocol::event::Close>(event)) closed_ = true;
}

}  // namespace kvaro::pw
