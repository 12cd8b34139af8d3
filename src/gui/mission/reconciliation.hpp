#pragma once
// Settling an uncertain real bet by hand, from the window: the operator's claim is
// checked against the recorded evidence, the proven winning number asked and confirmed,
// and the settlement sent to the session as its ReconcileSettlement command; once
// that command has completed, the settled result is booked in the daily ledger against
// the reservation it belongs to, and a running mission is stopped.
//
// Thread contract: Tk thread only; the dialogs are modal.
#include <memory>
#include <string_view>

#include "mission/browser_control.hpp"

namespace kvaro::gui {

class KvaroApp;

// Whether `now` is still the attempt the bet check asked about in `asked`: the same
// attempt of the same session, in the same state, with the same evidence its question
// was built from. The rest of a snapshot moves by itself while the dialogs are open (a
// mission revoked on its stop thread, the table detected, a refused bet's amounts) and
// changes nothing the operator answered; a command is checked against the session's
// snapshot of the moment it is sent.
bool same_check_attempt(const session::SessionStatus& now, const session::SessionStatus& asked);

// `status` is a snapshot of `session` that needs a settlement; `effect` is the
// operator's claim (true: the bet appeared on the table). Sends nothing when the claim
// contradicts the evidence (a warning box), when the number or the confirmation is not
// given, or when the window closes meanwhile; nor, told, when the window's session was
// replaced or its attempt changed meanwhile (another attempt, state or evidence).
void reconcile_from_gui(KvaroApp& app, const mission::BrowserSessionPtr& session, const session::SessionStatus& status,
                        bool effect = true);

// A press of the bet check that sent nothing, and why (`text`): in the LOG and in a
// warning box "Conferir aposta".
void tell_check_not_sent(KvaroApp& app, std::string_view text);

// A step of the bet check (ReconcilePending, ReconcileSettlement) the session refused
// with `code`: its text and its `detail` (the refusal's own reason), in the LOG and in
// a warning box.
void tell_reconciliation_refusal(KvaroApp& app, const std::string& code, const std::string& detail);

// The bet check of a reservation the journal lost (DataManager::kept_reservations),
// the oldest first: `effect` true asks the round's number and settles it as an effect
// the journal cannot attribute (no prize, the whole stake lost); false releases it at
// 0. The operator confirms before anything is booked; a booking refused is told. False
// when no reservation is kept.
bool reconcile_kept_reservation(KvaroApp& app, bool effect);

// After a ReconcileSettlement without an error whose status is `status`: books the
// attempt's settled profit only when its strategy has a reservation not yet settled,
// and stops a running mission with "manual".
void finish_reconciliation_gui(KvaroApp& app, const mission::BrowserSessionPtr& session,
                               const session::SessionStatus& status);

}  // namespace kvaro::gui
