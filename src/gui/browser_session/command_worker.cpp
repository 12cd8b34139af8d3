#include "gui/browser_session/command_worker.hpp"

#include <exception>
#include <stdexcept>

#include "gui/app/app_tables.hpp"
#include "gui/browser_session/browser_display.hpp"
#include "reduvuze_ved/session/single_table_session.hpp"

namespace kvaro::gui::browser_session {

using session::SessionError;
using session::SingleTableSession;

namespace {

void call_command(SingleTableSession& s, const std::string& command, const CommandArgs& args,
                  const session::SessionStatus& expected) {
  if (command == "open_browser")
    s.open_browser(&expected);
  else if (command == "stop_browser")
    s.stop_browser();
  else if (command == "detect_table")
    s.detect_table(&expected);
  else if (command == "enable_real")
    s.enable_real(&expected);
  else if (command == "disable_real")
    s.disable_real();
  else if (command == "reconcile_pending")
    s.reconcile_pending(args.attempt_id, args.resolution, &expected);
  else if (command == "reconcile_settlement")
    s.reconcile_settlement(args.attempt_id,
                           args.result_number ? std::optional<std::int64_t>(*args.result_number) : std::nullopt,
                           &expected);
  else
    throw std::logic_error("comando de sessão desconhecido: " + command);
}

}  // namespace

CommandOutcome run_session_command(SingleTableSession& session, const std::string& command, const CommandArgs& args,
                                   const session::SessionStatus& expected) {
  CommandOutcome out;
  try {
    call_command(session, command, args, expected);
  } catch (const SessionError& e) {
    out.error = CHROMIUM_MESSAGES().count(e.reason_code()) ? e.reason_code() : "operation_failed";
  } catch (const std::exception&) {
    out.error = "operation_failed";
  }
  if (!out.error.empty()) {
    try {
      session.disable_real("operator_disarmed", &expected);
    } catch (const SessionError& e) {
      // A session that moved on governs with its newer state.
      if (e.reason_code() != "session_changed") out.error = "disarm_failed";
    } catch (const std::exception&) {
      out.error = "disarm_failed";
    }
  }
  out.status = session.snapshot_status();
  return out;
}

}  // namespace kvaro::gui::browser_session
