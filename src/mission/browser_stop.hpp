#pragma once
// How a mission's stop reason reaches the browser session: the session's stop code for
// each reason the window, the engine or the bet path gives, and the public reason the
// mission end records (a reason of the window's own, such as "manual", is recorded as
// its session code). Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace kvaro::mission {

// The session's stop code of `reason`, looked up exactly (case included); none (a
// reason that is no text) and any reason the table does not name: "mission_stopped".
std::string browser_stop_code(const std::optional<std::string>& reason);

// Whether `reason` is recorded unchanged: a reason the table names, an engine terminal
// stop, a refusal code of the play loop, "auto_loop_ended", "uncertain" or "pending".
bool is_public_stop_reason(std::string_view reason);

// The reason the mission end records: `reason` itself when public, else its code.
std::string public_stop_reason(const std::optional<std::string>& reason);

}  // namespace kvaro::mission
