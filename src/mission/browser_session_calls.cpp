// The session's submission, its receipt verification and its one-time confirmation,
// as the browser bet path calls them.
#include <stdexcept>

#include "core/engine/strategy_manager.hpp"
#include "mission/mission_runner.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::mission {

session::SubmissionReceipt MissionRunner::submit_to_session(const SessionPtr&, const Recommendation&,
                                                            const nlohmann::ordered_json&,
                                                            const session::SessionStatus&, std::optional<double>) {
  throw std::runtime_error("envio de aposta pelo navegador indisponível nesta versão");
}

bool MissionRunner::verify_with_session(const SessionPtr&, const session::SubmissionReceipt&, const Recommendation&,
                                        const session::SessionStatus&) {
  return false;
}

bool MissionRunner::confirm_with_session(const SessionPtr&, const session::SubmissionReceipt&, const Recommendation&,
                                         const session::SessionStatus&) {
  return false;
}

}  // namespace kvaro::mission
