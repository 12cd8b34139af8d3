#include "reduvuze_ved/playwright/cdp_session.hpp"

#include "reduvuze_ved/playwright/connection.hpp"

namespace kvaro::pw {

nlohmann::json CDPSession::command(const std::string& method, const nlohmann::json& params, Deadline deadline) {
  return send<protocol::CDPSessionSend>({method, params}, deadline).result;
}

void CDPSession::detach(Deadline deadline) { send<protocol::CDPSessionDetach>({}, deadline); }

std::vector<CDPSession::Received> CDPSession::events() const {
  AnnotatedLock lk(conn_->mutex());
  return events_;
}

void CDPSession::on_event_locked(const protocol::Event& event, std::vector<std::function<void()>>&)
    KVARO_REQUIRES(conn_->mutex()) {
  const auto* received = std::get_if<protocol::event::CdpEvent>(&event);
  if (received && events_.size() < KEPT_EVENTS) events_.push_back({received->method, received->params});
}

}  // namespace kvaro::pw
