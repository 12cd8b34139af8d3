#pragma once
// The one real-money canary bet of a Pragmatic Play table, or its dry run:
// the ticket is tested again from scratch, and only a real execution asked
// for with the typed confirmation clicks, exactly twice (the chip, then the
// target), after its one-shot nonce was recorded durably. Nothing in the
// program calls this; it is a library for an operator's canary tooling.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/timefmt.hpp"

namespace kvaro::canary {

// The status a canary execution's result records: refused by its gates
// (blocked), a dry run, executed, or failed between its clicks (error). Each
// value's text is the one "execution_result.json" stores; any other text
// names no status (fail closed).
enum class CanaryExecutionStatus { blocked, dry_run, executed, error };
std::string_view to_text(CanaryExecutionStatus status);
std::optional<CanaryExecutionStatus> canary_execution_status_from_text(std::string_view text);

// The only table a canary may run on.
inline constexpr std::int64_t REAL_CANARY_TABLE_ID = 3;
// The phrase a caller passes to run a real canary: a guard against running one
// by accident, not an access control.
inline constexpr std::string_view REAL_CANARY_CONFIRMATION = "UBQYAVJP_HFVKER_DPRC_UMFHWOAQE_TWALJ";

// Presses and releases the mouse once at a viewport point of the table's page
// and returns when done, or throws: the page controller's click_viewport, or
// the shared session's per-table controller's. Empty: no controller.
using CanaryClick = std::function<void(double x, double y)>;

struct CanaryExecution {
  bool execute_real = false;
  std::string real_canary_confirmation;
  std::optional<DateTime> now;
};

// The 17-key result: "blocked" (every failure, sorted, in "gate_failures";
// nothing clicked), "dry_run" (nothing clicked, nothing recorded), "executed"
// (both clicks returned) or "error" (a click threw an ordinary error; its
// message in "error"). A real execution records the nonce before the first
// click, in this process and in the data folder's record, so that no ticket
// clicks twice, also across restarts. A cancellation of the running bet
// (execution::BetExecutionInterrupted) and exceptions that are not
// std::exception pass to the caller. Calls from several threads or processes
// are serialised from the nonce test to its recording.
nlohmann::ordered_json execute_pragmatic_execution_ticket(const CanaryClick& controller,
                                                          const nlohmann::ordered_json& ticket,
                                                          const CanaryExecution& options = {});

// Writes "execution_result.json" into `output_dir` (none: a new folder
// "logs/pragmatic_real_execution_<local time>" below the working directory):
// both flags false, the points emptied unless the status is "error",
// "executed" or "dry_run", then "output_dir" and "result_path".
nlohmann::ordered_json write_pragmatic_execution_result(const std::optional<std::filesystem::path>& output_dir,
                                                        const nlohmann::ordered_json& result);

// Where consumed nonces are recorded, one JSON text a line, in the program's
// data folder.
std::filesystem::path used_real_canary_nonces_file();

// Forgets every consumed nonce, in this process and in the record. Nothing in
// the program calls it.
void clear_used_real_canary_nonces();

namespace executor {

// {"x", "y"} of a ticket's point, or an empty record.
nlohmann::ordered_json _ticket_point(const nlohmann::ordered_json& point);
// {"locator" (trimmed), "x", "y"} of a ticket's target point, or an empty record.
nlohmann::ordered_json _ticket_target_point(const nlohmann::ordered_json& point);
// True when the ticket's "expires_at" is missing, unreadable, or at or before
// `now`.
bool _ticket_expired(const nlohmann::ordered_json& ticket, const std::optional<DateTime>& now = std::nullopt);

}  // namespace executor

}  // namespace kvaro::canary
