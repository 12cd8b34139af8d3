#pragma once
// The browser mission's command worker: one session command of the window run on its
// own thread, the error code the window shows for a failure, and the compensating
// disarm after every failed command. The worker's shared link to the window (its latest
// command token and its current session) is owned jointly by the window and every
// worker, so a worker that outlives the window touches nothing the window freed.
//
// Thread contract: run_session_command runs on a worker thread; the link's two fields
// are written on the window thread and read anywhere (an atomic counter and an
// atomically replaced reference). The result reaches the window as a BrowserCommandDone
// event.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mission/background_thread.hpp"
#include "reduvuze_ved/session/session_commands.hpp"
#include "reduvuze_ved/session/session_status.hpp"

namespace kvaro::session {
class SingleTableSession;
}

namespace kvaro::mission {

struct AppShared;

// What the window and its command workers share.
struct WorkerLink {
  std::atomic<std::uint64_t> token{0};
  std::atomic<std::shared_ptr<session::SingleTableSession>> session;
};

struct CommandOutcome {
  session::SessionStatus status;  // taken after the command (and its compensation)
  std::string error;              // empty on success
  std::string detail;             // the refusal's own reason, in a sentence; may be empty
};

// Whether the window has a text for a reason code (called on the worker thread).
using KnownCode = std::function<bool(const std::string&)>;

// Runs `command` on `session`. A non-revoking command gets `expected` as its expected
// status; a failure becomes its reason code when `known` says the window has a text for
// it (else "operation_failed") and is followed by disable_real with `expected`, whose
// own failure turns the error into "disarm_failed" unless the session refused it with
// "session_changed".
CommandOutcome run_session_command(session::SingleTableSession& session, const session::SessionCommand& command,
                                   const session::SessionStatus& expected, const KnownCode& known);

// Starts the worker "ChromiumSessionCommand" for the command of generation `token`: it
// runs only while the link still holds that token and `session`, and posts its
// BrowserCommandDone to `shared`. Throws when the thread cannot start (nothing ran).
std::shared_ptr<BackgroundThread> start_command_worker(std::shared_ptr<WorkerLink> link, std::uint64_t token,
                                                       std::shared_ptr<session::SingleTableSession> session,
                                                       session::SessionCommand command, session::SessionStatus expected,
                                                       std::shared_ptr<AppShared> shared, KnownCode known);

}  // namespace kvaro::mission
