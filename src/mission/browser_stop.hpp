#pragma once
// How a mission's stop reason reaches the browser session: the session's stop code for
// each reason the window, the engine or the bet path gives, and the public reason the
// mission end records (a reason of the window's own, such as "manual", is recorded as
// its session code). Pure; any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/refusal_code.hpp"

namespace kvaro::session {
class SingleTableSession;
}  // namespace kvaro::session

namespace kvaro::mission {

struct AppShared;

inline constexpr const char* DISARM_FAILED_TEXT = "Desarme não confirmado; operação bloqueada.";

// The session's stop code of `reason`, looked up exactly (case included); none (a
// reason that is no text) and any reason the table does not name: "mission_stopped".
RefusalCode browser_stop_code(const std::optional<std::string>& reason);

// Whether `reason` is recorded unchanged: a reason the table names, an engine terminal
// stop, a refusal code of the play loop, "auto_loop_ended", "uncertain" or "pending".
bool is_public_stop_reason(std::string_view reason);

// The reason the mission end records: `reason` itself when public, else its code.
std::string public_stop_reason(const std::optional<std::string>& reason);

// The session side of a browser stop: when the session has a mission or real betting,
// its stop_mission with the stop's session code (browser_stop_code). Any failure (a status that cannot be read, a
// disarm not confirmed) is posted as DISARM_FAILED_TEXT and answers false; nothing is
// thrown. May wait for a submission in progress; never on the window thread.
bool revoke_browser_mission(session::SingleTableSession& session, RefusalCode code, AppShared& shared);

// Whether a stop must revoke something in the session (a mission, real betting, or a
// status that cannot be read), so the window thread hands it to a worker.
bool browser_stop_must_revoke(const session::SingleTableSession& session);

// Runs `stop` on a worker "ChromiumMissionStop" that does not hold the program up, or in
// place when no worker can start.
void run_browser_stop_off_gui(const std::function<void()>& stop);

}  // namespace kvaro::mission
