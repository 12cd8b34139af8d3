#pragma once
// One session command of the window, as its worker thread runs it: the command on the
// session, the error code the window shows for a failure, and the compensating disarm
// after every failed command. The worker's shared link to the window (its latest
// command token and its current session) is owned jointly by the window and every
// worker, so a worker that outlives the window touches nothing the window freed.
//
// Thread contract: run_session_command runs on a worker thread; the link's two fields
// are written on the Tk thread and read anywhere (an atomic counter and an atomically
// replaced reference).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "reduvuze_ved/session/session_status.hpp"

namespace kvaro::session {
class SingleTableSession;
}

namespace kvaro::gui::browser_session {

// What the window and its command workers share.
struct WorkerLink {
  std::atomic<std::uint64_t> token{0};
  std::atomic<std::shared_ptr<session::SingleTableSession>> session;
};

// The arguments the commands take: "reconcile_pending" the attempt id and the
// resolution, "reconcile_settlement" the attempt id and the result number or none.
struct CommandArgs {
  std::string attempt_id;
  std::string resolution;
  std::optional<int> result_number;
};

struct CommandOutcome {
  session::SessionStatus status;  // taken after the command (and its compensation)
  std::string error;              // empty on success
};

// Runs `command` on `session`. A non-revoking command gets `expected` as its expected
// status; a failure becomes its reason code when the window has a text for it (else
// "operation_failed") and is followed by disable_real with `expected`, whose own
// failure turns the error into "disarm_failed" unless the session refused it with
// "session_changed".
CommandOutcome run_session_command(session::SingleTableSession& session, const std::string& command,
                                   const CommandArgs& args, const session::SessionStatus& expected);

}  // namespace kvaro::gui::browser_session
