#include "reduvuze_ved/session/session_commands.hpp"

#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::session {

void run_command(SingleTableSession& session, const SessionCommand& command, const SessionStatus& expected) {
  dispatch_command(session, command, expected);
}

}  // namespace kvaro::session
