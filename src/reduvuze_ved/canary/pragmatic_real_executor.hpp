#pragma once
// The Pragmatic Play canary executor's evidence and permission: the dry-run
// runtime report that shows where the clicks land, and the execution arm, the
// operator's last written permission for one real canary bet. Every record
// carries "real_bets_enabled" and "can_execute_real_bet" false; refusals are
// failure codes in the record, never exceptions (what is raised is listed at
// each function). No state; any thread.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "util/timefmt.hpp"

namespace kvaro::canary {

// The largest stake of one canary, and how far ahead an arm may expire.
inline constexpr double MAX_TICKET_AMOUNT = 1.0;
inline constexpr std::int64_t MAX_TICKET_TTL_SECONDS = 300;

// The executor's own value readers (the guard reads values more loosely).
namespace executor {

// A finite double: integers and floats as they are, a text as Python's float()
// reads it (underscores between digits, "inf" and "nan" in any case); none for
// booleans, null, lists, records and every non-finite result.
std::optional<double> _float_or_none(const nlohmann::ordered_json& value);

// A strict integer: integers as they are, whole finite floats ("3.0" is not a
// float but a text), a trimmed text of ASCII digits with one optional sign
// ("+12", "007", "-0"); none for booleans, "+-5", "5.0", "1_000", "0x10",
// "1e3", anything beyond 64 bits and every other value.
std::optional<std::int64_t> _int_value(const nlohmann::ordered_json& value);

// A record as it is, anything else an empty record.
nlohmann::ordered_json _safe_dict(const nlohmann::ordered_json& value);
// A list copied, anything else an empty list.
nlohmann::ordered_json _safe_list(const nlohmann::ordered_json& value);

// The JSON object in a UTF-8 file (NaN and the infinities accepted as numbers,
// a byte-order mark refused); an empty record on any failure or for a value
// that is no object. Nothing is logged.
nlohmann::ordered_json _read_json_file(const std::filesystem::path& path);

// "ok" false, "status" "blocked", "failures", the two false flags, then the
// extra fields in order (a key already present keeps its place).
nlohmann::ordered_json _base_block(
    const nlohmann::ordered_json& failures,
    std::initializer_list<std::pair<std::string_view, nlohmann::ordered_json>> extra = {});

// True when the report is dry-verified: status, provider, its flags, the dry
// contract's three flags, and at least one usable parent hit test. Throws
// CanaryTypeError when "parent_hit_tests" is a non-zero number or true.
bool _is_dry_verified_report(const nlohmann::ordered_json& report);

// The parent hit test chosen for `locator`, or an empty record with the codes
// (de-duplicated, sorted) of every candidate's first failing check. Throws
// CanaryTypeError as _is_dry_verified_report.
std::pair<nlohmann::ordered_json, nlohmann::ordered_json> _verified_hit_for_locator(
    const nlohmann::ordered_json& runtime_report, std::string_view locator);

// {"x", "y"} of the top element's rect at a hit, or an empty record.
nlohmann::ordered_json _frame_offset_from_hit(const nlohmann::ordered_json& hit);

// SHA-256 of json.dumps(payload, sort_keys=True, ensure_ascii=False): ", " and
// ": ", NaN and the infinities as words. A payload that is no record counts as
// the empty record.
std::string _fingerprint_payload(const nlohmann::ordered_json& payload);

// `now` in UTC (a naive time is taken as UTC); the system clock when absent.
DateTime _now_utc(const std::optional<DateTime>& now = std::nullopt);

// The value's text as an ISO 8601 date or date and time, in UTC (a time
// without zone is UTC); none when it does not parse.
std::optional<DateTime> _parse_dt(const nlohmann::ordered_json& value);

// _int_value when above 0, else none.
std::optional<std::int64_t> _positive_int_or_none(const nlohmann::ordered_json& value);

}  // namespace executor

// The runtime report load record: "ok", "status" ("loaded"), "path",
// "report", "failures", the two flags; or the blocked record with one of
// "runtime_contract_not_verified_3_of_3", "runtime_report_not_dry_verified",
// "runtime_report_missing" and the fields "path" and "report". Only the first
// listed report file that exists is read. Throws CanaryTypeError for a
// "reports" value that is a non-zero number or true.
nlohmann::ordered_json load_pragmatic_runtime_report(const nlohmann::ordered_json& runtime_contract_summary);

// The execution arm load record: "ok", "status" ("loaded"), "path",
// "payload", "failures", the two flags; or the blocked record with
// "execution_arm_missing" or "execution_arm_invalid_json" (an empty record
// counts as invalid) and the fields "path" and "payload". Never throws for
// the file itself.
nlohmann::ordered_json load_pragmatic_execution_arm_file(const std::filesystem::path& path);

struct ExecutionArmInputs {
  nlohmann::ordered_json gate_summary;
  nlohmann::ordered_json runtime_contract_summary;
  nlohmann::ordered_json target_locators;
  nlohmann::ordered_json amount;
  nlohmann::ordered_json arm_file_path;
  std::optional<DateTime> now;
};

// The nine-key execution arm validation record ("ok", "status"
// "execution_arm_verified" or "blocked", "failures" in step order, "payload",
// "arm_fingerprint", "expires_at", "one_shot_nonce", the two flags). Every
// step runs; the arm file is read again and bound to the payload by its
// fingerprint. Whether the nonce was consumed is not looked at here. Throws
// CanaryTypeError for "target_locators" that is a non-zero number or true.
nlohmann::ordered_json validate_pragmatic_execution_arm(const nlohmann::ordered_json& payload,
                                                        const ExecutionArmInputs& inputs);

}  // namespace kvaro::canary
