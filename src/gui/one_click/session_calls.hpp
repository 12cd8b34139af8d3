#pragma once
// What the one-click flow asks of the window's browser table session and of the mission
// start, in one place: a status snapshot, the identity of the session object, the
// user's balance proof, the missed-spin detail, the mission's revocation, the hand
// settlement and the start's hand-over; the session's side of each is the mission's
// (mission/browser_control.hpp). Tk thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/one_click/panel_view.hpp"
#include "mission/browser_snapshot.hpp"
#include "mission/mission_stop.hpp"
#include "util/decimal.hpp"

namespace kvaro::gui {
class KvaroApp;
}  // namespace kvaro::gui

namespace kvaro::gui::mission_texts {
struct MissionSessionView;
}  // namespace kvaro::gui::mission_texts

namespace kvaro::gui::one_click {

// A fresh snapshot of the window's session; none without a session.
std::optional<session::SessionStatus> session_snapshot(KvaroApp& app);
// The session object as an identity (null: none), to see whether it was replaced while
// a dialog was open.
const void* session_identity(KvaroApp& app);
// The user's proof of the refused footer's amount: true when the session accepted and
// recorded it. Throws when the session cannot take a proof.
bool confirm_user_balance(KvaroApp& app, const Decimal& amount);
// The bet whose settlement is uncertain, or none (also when the session cannot say).
std::optional<MissedSpin> missed_spin_detail(KvaroApp& app);
// Ends what the session still holds (a mission, real betting) when the window runs no
// mission, as the mission's own stop does (MissionRunner::stop_browser_mission_off_gui):
// on the thread "ChromiumMissionStop" when there is something to revoke; the session's
// status comes back as an event, a disarm not confirmed as the window's error text.
void stop_session_mission(KvaroApp& app, const mission::MissionStop& stop);
// Hands an owed settlement to the human reconciliation with the operator's claim.
void reconcile_settlement(KvaroApp& app, const session::SessionStatus& status, bool effect);
// The tables the session's last detection named (SingleTableSession::detection_tables);
// empty without a session.
std::vector<std::string> detection_tables(KvaroApp& app);
// The session as the mission texts read it; none: the engine's own settings.
std::optional<mission_texts::MissionSessionView> session_view(KvaroApp& app);
// The start's hand-over to the window's mission start: the bankroll (none: the engine's
// own) and its source text, and the one-click consent for the run `token`; and their
// removal by an abort or a stop.
void hand_over_start(KvaroApp& app, std::optional<double> bankroll, const std::string& source, std::uint64_t token);
void clear_hand_over(KvaroApp& app);

}  // namespace kvaro::gui::one_click
