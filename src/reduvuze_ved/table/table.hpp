#pragma once
// reduvuze_ved/table: one table page as the program sees it. The table probe
// and the page and table identities it hands out, detection and readiness of a
// table, the footer reader (balance and stake) with its identities, the page's
// bounded DOM call, the locator clicks and markers that detection uses, and the
// round state read from the dealer message.
//
// It runs its page work through the page controller's page-task queue, so it
// sits above the controller; below it are plan and providers. Its state lives
// in objects of its own (TableProbeState, FooterIdentities), each with its own
// lock, never in the controller.
namespace kvaro::table {}
