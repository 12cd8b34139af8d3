#pragma once
// reduvuze_ved/execution: placing one authorized bet. The click executor (the
// preflight and the click-by-click run of a plan inside the page, with its
// deadlines, footer verdicts and the single-click execution ticket), the bet
// executor that journals every click around it, and the bridge from the
// engine's strategies to a plan.
//
// It runs its clicks through the page controller's page-task queue and reads
// the table through table/, so it sits above both; only session/ includes it.
// The ticket and its lease live in ExecutionTicketLease, which the controller
// clears at every start and stop of a run through the RunScopedState interface
// that the controller owns.
namespace kvaro::execution {}
