#include "mission/browser_commands.hpp"

#include <exception>
#include <utility>

#include "mission/app_shared.hpp"
#include "mission/mission_events.hpp"
#include "reduvuze_ved/session/session_error.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::mission {

using session::SessionError;

CommandOutcome run_session_command(session::SingleTableSession& session, const session::SessionCommand& command,
                                   const session::SessionStatus& expected, const KnownCode& known) {
  CommandOutcome out;
  try {
    session::run_command(session, command, expected);
  } catch (const SessionError& e) {
    out.error = known && known(e.reason_code()) ? e.reason_code() : "operation_failed";
    out.detail = e.detail();
  } catch (const std::exception&) {
    out.error = "operation_failed";
  }
  if (!out.error.empty()) {
    try {
      session.disable_real(RefusalCode::operator_disarmed, &expected);
    } catch (const SessionError& e) {
      // A session that moved on governs with its newer state.
      if (e.code() != RefusalCode::session_changed) out.error = to_text(RefusalCode::disarm_failed);
    } catch (const std::exception&) {
      out.error = to_text(RefusalCode::disarm_failed);
    }
  }
  out.status = session.snapshot_status();
  return out;
}

std::shared_ptr<BackgroundThread> start_command_worker(std::shared_ptr<WorkerLink> link, std::uint64_t token,
                                                       std::shared_ptr<session::SingleTableSession> session,
                                                       session::SessionCommand command, session::SessionStatus expected,
                                                       std::shared_ptr<AppShared> shared, KnownCode known) {
  // The worker owns everything it touches: the link, the session and the queue's owner.
  return BackgroundThread::start(
      "ChromiumSessionCommand",
      [link = std::move(link), token, session = std::move(session), command = std::move(command),
       expected = std::move(expected), shared = std::move(shared), known = std::move(known)] {
        if (link->token.load() != token || link->session.load() != session) return;
        CommandOutcome outcome = run_session_command(*session, command, expected, known);
        shared->gui_queue.put(
            BrowserCommandDone{token, std::move(outcome.status), outcome.error, command, std::move(outcome.detail)});
      });
}

}  // namespace kvaro::mission
