#pragma once
// Settling an uncertain real bet by hand, from the window: the operator's claim is
// checked against the recorded evidence, the proven winning number asked and confirmed,
// and the settlement sent to the session as its ReconcileSettlement command; once
// that command has completed, the settled result is booked in the daily ledger against
// the reservation it belongs to, and a running mission is stopped.
//
// Thread contract: Tk thread only; the dialogs are modal.
#include <memory>

#include "mission/browser_control.hpp"

namespace kvaro::gui {

class KvaroApp;

// `status` is a snapshot of `session` that needs a settlement; `effect` is the
// operator's claim (true: the bet appeared on the table). Sends nothing when the claim
// contradicts the evidence (a warning box), when the number or the confirmation is not
// given, or when the window's session, its closing or the snapshot changed meanwhile.
void reconcile_from_gui(KvaroApp& app, const mission::BrowserSessionPtr& session, const session::SessionStatus& status,
                        bool effect = true);

// After a ReconcileSettlement without an error whose status is `status`: books the
// attempt's settled profit only when its strategy has a reservation not yet settled,
// and stops a running mission with "manual".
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

void finish_reconciliation_gui(KvaroApp& app, const mission::BrowserSessionPtr& session,
                               const session::SessionStatus& status);

}  // namespace kvaro::gui
