#include "reduvuze_ved/playwright/cdp_session.hpp"

namespace kvaro::pw {

nlohmann::json CDPSession::send(const std::string& method, const nlohmann::json& params, Deadline deadline) {
  return RemoteObject::send<protocol::CDPSessionSend>({method, params}, deadline).result;
}

void CDPSession::detach(Deadline deadline) { RemoteObject::send<protocol::CDPSessionDetach>({}, deadline); }

}  // namespace kvaro::pw
