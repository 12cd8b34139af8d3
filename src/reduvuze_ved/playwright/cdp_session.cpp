#include "reduvuze_ved/playwright/cdp_session.hpp"

namespace kvaro::pw {

nlohmann::json CDPSession::command(const std::string& method, const nlohmann::json& params, Deadline deadline) {
  return send<protocol::CDPSessionSend>({method, params}, deadline).result;
}

void CDPSession::detach(Deadline deadline) { send<protocol::CDPSessionDetach>({}, deadline); }

}  // namespace kvaro::pw
