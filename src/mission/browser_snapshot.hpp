#pragma once
// The browser session as the window sees it: its typed status snapshot and the typed
// commands the window sends it, the session's own types, for window code that reads
// and sends them without reaching into the session itself.
#include "reduvuze_ved/session/session_commands.hpp"  // IWYU pragma: export
#include "reduvuze_ved/session/session_status.hpp"    // IWYU pragma: export
