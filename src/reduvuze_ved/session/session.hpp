#pragma once
// reduvuze_ved/session: one browser betting session from the user's side:
// admission and exposure of each bet, the session owner that creates the page
// controller and the table and execution objects and stops them, the
// submission of a bet, and its receipts.
//
// The top of browser mode: it may include every folder of reduvuze_ved and none
// of them includes it. The window reaches a session only through the typed
// events and commands that this folder declares.
namespace kvaro::session {}
