#pragma once
// How a mission's stop reaches the browser session: the session's stop_mission with the
// stop's session code (MissionStop, which also gives the public reason the mission end
// records), run off the window thread when it may wait.
#include <functional>

#include "util/refusal_code.hpp"

namespace kvaro::session {
class SingleTableSession;
}  // namespace kvaro::session

namespace kvaro::mission {

struct AppShared;

inline constexpr const char* DISARM_FAILED_TEXT = "Desarme não confirmado; operação bloqueada.";

// The session side of a browser stop: when the session has a mission or real betting,
// its stop_mission with the stop's session code (MissionStop::session_code). Any failure (a status that cannot be read,
// a disarm not confirmed) is posted as DISARM_FAILED_TEXT and answers false; nothing is thrown. May wait for a
// submission in progress; never on the window thread.
bool revoke_browser_mission(session::SingleTableSession& session, RefusalCode code, AppShared& shared);

// Whether a stop must revoke something in the session (a mission, real betting, or a
// status that cannot be read), so the window thread hands it to a worker.
bool browser_stop_must_revoke(const session::SingleTableSession& session);

// Runs `stop` on a worker "ChromiumMissionStop" that does not hold the program up, or in
// place when no worker can start.
void run_browser_stop_off_gui(const std::function<void()>& stop);

}  // namespace kvaro::mission
