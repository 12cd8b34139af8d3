#pragma once
// The window's browser session as the mission runner holds it: status snapshots, the
// session id and attempt state of a snapshot, the final close and the late-result mark.
// Any thread (the session's own locks guard it).
#include <memory>

#include "mission/play_loop.hpp"

namespace kvaro::session {
class SingleTableSession;
}

namespace kvaro::gui::browser_session {

std::shared_ptr<mission::BrowserSessionHandle> make_session_handle(
    std::shared_ptr<session::SingleTableSession> session);

}  // namespace kvaro::gui::browser_session
