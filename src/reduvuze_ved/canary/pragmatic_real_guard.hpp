#pragma once
// The first gate of a Pragmatic Play canary: the operator's arm file and the
// dry-run evidence are checked and joined into a gate report that an operator
// reviews by hand. Nothing here places a bet or enables real betting: every
// record returned or written carries "real_bets_enabled" and
// "can_execute_real_bet" false.
//
// Records are JSON objects in the order the operator's tooling writes and
// reads them. Refusals are failure codes in the returned record, never
// exceptions; what is raised is listed at each function. No state; any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/timefmt.hpp"

namespace kvaro::canary {

// The informed-consent phrase the arm file must carry in "acknowledgement",
// compared exactly. An accident guard against a half-written file, not an
// access control.
inline constexpr std::string_view ACKNOWLEDGEMENT = "WE_LJVDYJN_GWA_GVKE_SLOS_YTUUCHG_SUSKNHFF_ZAYT";
// Where the arm file is read when no path is given, relative to the process's
// working directory.
inline const std::filesystem::path DEFAULT_ARM_FILE =
    std::filesystem::path("data") / "reduvuze_ved" / "pragmatic_real_arm.json";
// The largest "max_amount" an arm file may allow.
inline constexpr double MAX_GUARD_ONLY_AMOUNT = 5.0;

// The guard's own value readers (the executor reads values more strictly).
namespace guard {

// float(value) of Python with every refusal as 0.0: numbers as they are, true
// 1.0 and false 0.0, a decimal text with a point ("2,50" gives 0.0); null,
// lists, records and every non-finite result give 0.0.
double _float_or_zero(const nlohmann::ordered_json& value);

// int(value) of Python with every refusal as 0: an empty value 0, integers as
// they are, floats truncated toward zero, true 1, a text holding a whole
// decimal number (sign and blanks allowed); "3.0", "abc", lists, records, NaN
// and infinities give 0. A float beyond 64 bits saturates; a digit text beyond
// 64 bits gives 0.
std::int64_t _int_value(const nlohmann::ordered_json& value);

// The value's text (str() of Python; an empty value gives the empty text) read
// as an ISO 8601 date or date and time; a time without zone is UTC. The result
// is in UTC; none when it does not parse. An eight-digit number reads as a date.
std::optional<DateTime> _parse_expiry(const nlohmann::ordered_json& value);

// `now` in UTC (a naive time is taken as UTC); the system clock when absent.
DateTime _now_utc(const std::optional<DateTime>& now = std::nullopt);

}  // namespace guard

// The arm load record: "ok", "status" ("loaded" or "blocked"), "path",
// "payload", "failures" (["arm_file_missing"] or ["arm_file_invalid_json"]),
// "error" (only for an unreadable file), and the two false flags. A file
// holding JSON other than an object loads with an empty payload. Never throws
// for the file itself.
nlohmann::ordered_json load_pragmatic_real_arm_file(const std::optional<std::filesystem::path>& path = std::nullopt);

struct ArmValidation {
  std::int64_t table_id = 0;
  nlohmann::ordered_json amount;
  std::optional<DateTime> now;
};

// The arm validation record: "ok", "status" ("armed_for_preflight_only" or
// "blocked"), "failures" in check order, "arm_file" (a copy of the payload
// record), the two false flags. Every check runs.
nlohmann::ordered_json validate_pragmatic_real_arm(const nlohmann::ordered_json& payload, const ArmValidation& args);

// The evidence validation record: "ok", "status" ("evidence_verified" or
// "blocked"), "failures" in check order, the two false flags. Throws
// CanaryTypeError for "target_locators" that is a non-zero number or true.
nlohmann::ordered_json validate_pragmatic_evidence(const nlohmann::ordered_json& contract_summary,
                                                   const nlohmann::ordered_json& shadow_loop_summary,
                                                   const nlohmann::ordered_json& shadow_report);

struct GateReportInputs {
  std::int64_t table_id = 0;
  nlohmann::ordered_json rec;
  nlohmann::ordered_json shadow_report;
  nlohmann::ordered_json evidence_validation;
  nlohmann::ordered_json arm_validation;
};

// The fifteen-key gate report; "ready_for_manual_review" only when both
// records passed in are ok. Throws CanaryTypeError as the evidence validation.
nlohmann::ordered_json build_pragmatic_real_gate_report(const GateReportInputs& inputs);

// Writes "real_gate_summary.json" into `output_dir` (none: a new folder
// "logs/pragmatic_real_gate_<local time %Y%m%d_%H%M%S>", relative to the
// working directory), creating the folder, and returns the summary as
// written: the report's keys with both flags false, then "output_dir" and
// "summary_path". Throws std::filesystem::filesystem_error or
// std::system_error when the folder or the file cannot be written.
nlohmann::ordered_json write_pragmatic_real_gate_summary(const std::optional<std::filesystem::path>& output_dir,
                                                         const nlohmann::ordered_json& report);

// [] when the float reading of `value` is above 0, else ["amount_invalid"].
nlohmann::ordered_json pragmatic_guard_amount_failures(const nlohmann::ordered_json& value);

}  // namespace kvaro::canary
