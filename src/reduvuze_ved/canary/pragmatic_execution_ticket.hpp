#pragma once
// The execution ticket of a Pragmatic Play canary: everything one execution
// needs, joined from the gate summary, the dry-run runtime report and its
// click points, and the verified execution arm. Building or writing a ticket
// never clicks, never consumes the nonce and never enables real betting.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/strategies/strategy_keys.hpp"
#include "util/timefmt.hpp"

namespace kvaro::canary {

// The strategies a ticket may carry.
inline constexpr StrategyKey TICKET_ONLY_ALLOWED_STRATEGIES[] = {StrategyKey::divu};

struct TicketInputs {
  nlohmann::ordered_json gate_summary;
  nlohmann::ordered_json runtime_contract_summary;
  nlohmann::ordered_json runtime_report;
  nlohmann::ordered_json rec;
  std::optional<DateTime> now;
};

// The 22-key ticket, "ready_for_single_shot" only when no step found a
// failure; "gate_failures" holds every reason, once each and sorted. A ticket
// whose arm gave no nonce carries "blocked-" and a fresh random hex id. Every
// step runs; throws what the click points throw, and CanaryTypeError for a
// "gate_failures" that is a non-zero number or true.
nlohmann::ordered_json build_pragmatic_execution_ticket(const TicketInputs& inputs);

// Writes "execution_ticket.json" into `output_dir` (none: a new folder
// "logs/pragmatic_real_execution_<local time %Y%m%d_%H%M%S_%f>", relative to
// the working directory) and returns what was written: both flags false, the
// click points emptied unless the ticket is ready, then "output_dir" and
// "ticket_path". Throws std::filesystem::filesystem_error or
// std::system_error when the folder or the file cannot be written.
nlohmann::ordered_json write_pragmatic_execution_ticket(const std::optional<std::filesystem::path>& output_dir,
                                                        const nlohmann::ordered_json& ticket);

// The default folder of tickets and execution results.
std::filesystem::path default_execution_folder();

}  // namespace kvaro::canary
