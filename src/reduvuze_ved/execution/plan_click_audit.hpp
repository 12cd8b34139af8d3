#pragma once
// The click audit of an authorized plan: just before the page thread performs
// click i of a plan, the journal must show exactly that click as the one in
// flight. Its pending attempt is the plan's attempt with a click started, the
// attempt row describes this plan, and the attempt's trail is exactly:
// admitted, each earlier click started and completed, this click started.
// Nothing more, nothing less: no plan click happens without its own durable
// "click_started" written before it.
//
// Also the one home of the canonical text forms of journal audit records (the
// key set of an event, its time format, the token and UUID version 4 forms),
// which the Evolution ticket checks use.
//
// Stateless: every call reads the journal afresh on connections of its own and
// takes no lock of the controller. Runs on the page thread inside the click's
// page task; a journal held by another writer delays it up to the journal's
// busy time-out.
#include <array>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/plan/plan_authorization.hpp"

namespace kvaro::execution {

// The 16 columns of one audit event as the journal returns it.
inline constexpr std::array<std::string_view, 16> AUDIT_EVENT_KEYS = {
    "event_seq",     "event_type",   "event_at",      "arm_id",     "attempt_id", "run_id",
    "click_index",   "click_kind",   "locator_key",   "round_id",   "amount",     "balance",
    "result_number", "result_color", "payout_amount", "reason_code"};
// Whole-text patterns over ASCII digits only. For the event time that is no
// narrowing: a time written with other scripts' digits never formats back to
// itself, so the round trip below refuses it anyway.
inline constexpr std::string_view AUDIT_EVENT_AT_RE =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}Z";
inline constexpr std::string_view AUDIT_TOKEN_RE = "[A-Za-z0-9][A-Za-z0-9_.:-]{0,127}";
inline constexpr std::string_view CANONICAL_UUID_V4_RE =
    "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// True only for a text that is an event time as the journal writes it
// ("2024-01-02T03:04:05.123456Z"), parsed and written back unchanged: a real
// calendar day, hours 00-23, minutes and seconds 00-59, and a year from 1000
// (an earlier year is written back without its leading zeros).
bool is_canonical_audit_event_at(const nlohmann::json& value);
bool is_canonical_audit_event_at(std::string_view value);

// True when the journal bound to `context` shows click `index` as the one
// in flight (see above); false for any mismatch, a missing journal, a journal
// failure it reports as a result, or an event list it could not read. An error
// raised while the attempt row is read is not caught: it reaches the caller.
bool plan_click_audit_is_current(const plan::ExecutionContext& context, std::int64_t index);

}  // namespace kvaro::execution
