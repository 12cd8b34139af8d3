#pragma once
// The single-table browser session as the mission texts read it.
#include "gui/mission/confirmation_texts.hpp"
#include "mission/browser_control.hpp"

namespace kvaro::gui::mission_texts {

// A view that reads `session` at every call (its status snapshot, the running
// mission's settings, its preview); it keeps the session alive. Null gives an empty
// view, which no caller should pass on: use a null view pointer for no session.
MissionSessionView session_view(const mission::BrowserSessionPtr& session);

}  // namespace kvaro::gui::mission_texts
