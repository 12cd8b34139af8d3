#include "reduvuze_ved/canary/pragmatic_real_guard.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "reduvuze_ved/canary/canary_files.hpp"
#include "reduvuze_ved/canary/canary_values.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/py_json_reader.hpp"
#include "util/pynum.hpp"

namespace kvaro::canary {

using nlohmann::ordered_json;

namespace guard {

double _float_or_zero(const ordered_json& value) {
  std::optional<double> x;
  if (value.is_boolean()) {
    x = value.get<bool>() ? 1.0 : 0.0;
  } else if (value.is_number()) {
    x = value.get<double>();
  } else if (value.is_string()) {
    x = py_float(value.get_ref<const std::string&>());
  }
  return x && std::isfinite(*x) ? *x : 0.0;
}

std::int64_t _int_value(const ordered_json& value) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (!py_truthy(value)) return 0;
  if (value.is_boolean()) return 1;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double x = std::trunc(value.get<double>());
    if (!std::isfinite(x)) return 0;
    if (x >= 9223372036854775808.0) return kMax;
    if (x < -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(x);
  }
  if (value.is_string()) return py_int(value.get_ref<const std::string&>()).value_or(0);
  return 0;
}

std::optional<DateTime> _parse_expiry(const ordered_json& value) { return parse_utc(value); }

DateTime _now_utc(const std::optional<DateTime>& now) { return now_utc(now); }

}  // namespace guard

namespace {

constexpr std::string_view kProvider = "pragmatic";
constexpr std::string_view kTargetPrefix = "pragmatic.bet.";

void add_flags(ordered_json& record) {
  record["real_bets_enabled"] = false;
  record["can_execute_real_bet"] = false;
}

ordered_json verdict(std::string_view ok_status, ordered_json failures) {
  const bool ok = failures.empty();
  ordered_json record;
  record["ok"] = ok;
  record["status"] = std::string(ok ? ok_status : std::string_view("blocked"));
  record["failures"] = std::move(failures);
  return record;
}

}  // namespace

ordered_json load_pragmatic_real_arm_file(const std::optional<std::filesystem::path>& path) {
  const std::filesystem::path p = path ? *path : DEFAULT_ARM_FILE;
  ordered_json record;
  record["ok"] = false;
  record["status"] = "blocked";
  record["path"] = path_text(p);
  record["payload"] = ordered_json::object();
  if (!regular_file_exists(p)) {
    record["failures"] = ordered_json::array({"arm_file_missing"});
    add_flags(record);
    return record;
  }
  try {
    ordered_json loaded = py_json_loads(read_file(p));
    record["ok"] = true;
    record["status"] = "loaded";
    if (loaded.is_object()) record["payload"] = std::move(loaded);
    record["failures"] = ordered_json::array();
  } catch (const std::exception& e) {
    record["failures"] = ordered_json::array({"arm_file_invalid_json"});
    record["error"] = e.what();
  }
  add_flags(record);
  return record;
}

ordered_json validate_pragmatic_real_arm(const ordered_json& payload_in, const ArmValidation& args) {
  const ordered_json payload = record_or_empty(payload_in);
  auto failures = ordered_json::array();
  if (!text_equals(field(payload, "provider"), kProvider)) failures.push_back("provider_invalid");
  if (!is_true(field(payload, "enabled"))) failures.push_back("not_enabled");
  if (!text_equals(field(payload, "acknowledgement"), ACKNOWLEDGEMENT)) failures.push_back("acknowledgement_invalid");
  const double max_amount = guard::_float_or_zero(field(payload, "max_amount"));
  const double requested = guard::_float_or_zero(args.amount);
  if (max_amount <= 0) {
    failures.push_back("max_amount_invalid");
  } else if (max_amount > MAX_GUARD_ONLY_AMOUNT) {
    failures.push_back("max_amount_above_guard_cap");
  }
  if (requested <= 0) {
    failures.push_back("amount_invalid");
  } else if (max_amount > 0 && requested > max_amount) {
    failures.push_back("amount_exceeds_max");
  }
  if (guard::_int_value(field(payload, "allowed_table_id")) != args.table_id) failures.push_back("table_not_allowed");
  const auto expires_at = guard::_parse_expiry(field(payload, "expires_at"));
  if (!expires_at) {
    failures.push_back("expires_at_invalid");
  } else if (expires_at->epoch_us() <= guard::_now_utc(args.now).epoch_us()) {
    failures.push_back("expired");
  }
  ordered_json record = verdict("armed_for_preflight_only", std::move(failures));
  record["arm_file"] = payload;
  add_flags(record);
  return record;
}

ordered_json validate_pragmatic_evidence(const ordered_json& contract_in, const ordered_json& loop_in,
                                         const ordered_json& report_in) {
  const ordered_json contract = record_or_empty(contract_in);
  const ordered_json loop = record_or_empty(loop_in);
  const ordered_json report = record_or_empty(report_in);
  auto failures = ordered_json::array();

  const std::int64_t requested = guard::_int_value(field(contract, "requested_runs"));
  const std::int64_t ok_runs = guard::_int_value(field(contract, "ok_runs"));
  if (!(text_equals(field(contract, "status"), "verified") && requested >= 3 && ok_runs >= requested &&
        is_false(field(contract, "real_bets_enabled")))) {
    failures.push_back("runtime_contract_not_verified_3_of_3");
  }
  if (!(text_equals(field(loop, "decision"), "next_phase_design") && is_true(field(loop, "contract_ok")) &&
        is_true(field(loop, "shadow_ok")) && is_false(field(loop, "real_bets_enabled")))) {
    failures.push_back("shadow_loop_not_ready");
  }
  const ordered_json targets = py_list(field(report, "target_locators"));
  bool targets_ok = !targets.empty();
  for (const auto& target : targets) {
    if (!targets_ok) break;
    targets_ok = py_str_if_truthy(target).starts_with(kTargetPrefix);
  }
  if (!targets_ok) failures.push_back("shadow_targets_not_pragmatic");
  if (!text_equals(field(report, "status"), "planned")) failures.push_back("shadow_report_not_planned");
  if (!is_false(field(report, "real_bets_enabled"))) failures.push_back("shadow_report_real_bets_not_false");
  if (!is_false(field(report, "can_execute_real_bet"))) {
    failures.push_back("shadow_report_can_execute_real_bet_not_false");
  }
  ordered_json record = verdict("evidence_verified", std::move(failures));
  add_flags(record);
  return record;
}

ordered_json build_pragmatic_real_gate_report(const GateReportInputs& in) {
  const ordered_json arm = record_or_empty(in.arm_validation);
  const ordered_json evidence = record_or_empty(in.evidence_validation);
  const ordered_json shadow = record_or_empty(in.shadow_report);
  const ordered_json rec = record_or_empty(in.rec);
  const bool evidence_ok = py_truthy(field(evidence, "ok"));
  const bool arm_ok = py_truthy(field(arm, "ok"));
  const bool ok = evidence_ok && arm_ok;

  auto failures = py_list(field(evidence, "failures"));
  for (auto& code : py_list(field(arm, "failures"))) failures.push_back(std::move(code));
  const ordered_json& bet_size = field(rec, "bet_size");

  ordered_json report;
  report["ok"] = ok;
  report["status"] = ok ? "ready_for_manual_review" : "blocked";
  report["provider"] = kProvider;
  report["table_id"] = in.table_id;
  report["strategy"] = py_str_if_truthy(field(rec, "strategy"));
  report["amount"] = guard::_float_or_zero(py_truthy(bet_size) ? bet_size : field(rec, "amount"));
  report["target_locators"] = py_list(field(shadow, "target_locators"));
  report["runtime_contract_summary_path"] = py_str_if_truthy(field(evidence, "runtime_contract_summary_path"));
  report["shadow_loop_summary_path"] = py_str_if_truthy(field(evidence, "shadow_loop_summary_path"));
  report["arm_file_path"] = py_str_if_truthy(field(arm, "path"));
  report["arm_file_valid"] = arm_ok;
  report["gate_failures"] = std::move(failures);
  add_flags(report);
  report["next_action"] = ok ? "manual_review_required_before_real_executor" : "fix_guard_failures";
  return report;
}

ordered_json write_pragmatic_real_gate_summary(const std::optional<std::filesystem::path>& output_dir,
                                               const ordered_json& report) {
  std::filesystem::path folder =
      output_dir
          ? *output_dir
          : std::filesystem::path("logs") / ("pragmatic_real_gate_" + DateTime::now_local().strftime("%Y%m%d_%H%M%S"));
  if (folder.empty()) folder = ".";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "real_gate_summary.json";
  ordered_json summary = record_or_empty(report);
  summary["output_dir"] = path_text(folder);
  add_flags(summary);
  summary["summary_path"] = path_text(file);
  write_canary_json(file, summary);
  return summary;
}

ordered_json pragmatic_guard_amount_failures(const ordered_json& value) {
  return guard::_float_or_zero(value) > 0 ? ordered_json::array() : ordered_json::array({"amount_invalid"});
}

}  // namespace kvaro::canary
