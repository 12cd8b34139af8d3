#include "reduvuze_ved/canary/pragmatic_real_executor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "readers/frame_text.hpp"
#include "reduvuze_ved/canary/canary_files.hpp"
#include "reduvuze_ved/canary/canary_values.hpp"
#include "reduvuze_ved/canary/pragmatic_real_guard.hpp"
#include "util/digest.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/py_json_reader.hpp"
#include "util/pyjson.hpp"
#include "util/pynum.hpp"

namespace kvaro::canary {

using nlohmann::ordered_json;

namespace executor {

std::optional<double> _float_or_none(const ordered_json& value) {
  std::optional<double> x;
  if (value.is_number()) {
    x = value.get<double>();
  } else if (value.is_string()) {
    x = py_float(value.get_ref<const std::string&>());
  }
  if (x && !std::isfinite(*x)) return std::nullopt;
  return x;
}

std::optional<std::int64_t> _int_value(const ordered_json& value) {
  if (value.is_boolean()) return std::nullopt;
  if (value.is_number_float()) {
    const double x = value.get<double>();
    if (!std::isfinite(x) || std::trunc(x) != x) return std::nullopt;
    if (x >= 9223372036854775808.0 || x < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(x);
  }
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = strip_text(value.get_ref<const std::string&>());
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // from_chars takes "-" but not "+": the sign is applied here.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (text[0] == '-') {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

ordered_json _safe_dict(const ordered_json& value) { return record_or_empty(value); }

ordered_json _safe_list(const ordered_json& value) { return value.is_array() ? value : ordered_json::array(); }

ordered_json _read_json_file(const std::filesystem::path& path) {
  try {
    ordered_json parsed = py_json_loads(read_file(path));
    return parsed.is_object() ? parsed : ordered_json::object();
  } catch (const std::exception&) {
    return ordered_json::object();
  }
}

ordered_json _base_block(const ordered_json& failures,
                         std::initializer_list<std::pair<std::string_view, ordered_json>> extra) {
  ordered_json record;
  record["ok"] = false;
  record["status"] = "blocked";
  record["failures"] = py_truthy(failures) ? py_list(failures) : ordered_json::array();
  record["real_bets_enabled"] = false;
  record["can_execute_real_bet"] = false;
  for (const auto& [key, value] : extra) record[std::string(key)] = value;
  return record;
}

namespace {

// The record elements of a list field, as `for x in (value or [])` walks it.
std::vector<ordered_json> records_of(const ordered_json& value) {
  std::vector<ordered_json> out;
  for (auto& item : py_list(value)) {
    if (item.is_object()) out.push_back(std::move(item));
  }
  return out;
}

bool usable_hit(const ordered_json& hit) {
  return !strip_text(py_str_if_truthy(field(hit, "locator"))).empty() && _float_or_none(field(hit, "page_x")) &&
         _float_or_none(field(hit, "page_y")) && is_true(field(hit, "inside_viewport")) &&
         is_true(field(hit, "unoccluded"));
}

}  // namespace

bool _is_dry_verified_report(const ordered_json& report) {
  const ordered_json contract = record_or_empty(field(report, "dry_contract_validation"));
  const auto hits = records_of(field(report, "parent_hit_tests"));
  if (!text_equals(field(report, "status"), "dry_verified")) return false;
  if (!text_equals(field(report, "provider"), "pragmatic")) return false;
  if (!is_false(field(report, "real_bets_enabled"))) return false;
  if (!is_true(field(contract, "dry_contract_ok"))) return false;
  if (!is_false(field(contract, "real_bets_enabled"))) return false;
  if (!is_false(field(contract, "can_enable_real_bets"))) return false;
  return std::any_of(hits.begin(), hits.end(), usable_hit);
}

std::pair<ordered_json, ordered_json> _verified_hit_for_locator(const ordered_json& runtime_report,
                                                                std::string_view locator) {
  std::vector<ordered_json> candidates;
  for (auto& hit : records_of(field(runtime_report, "parent_hit_tests"))) {
    if (py_str_if_truthy(field(hit, "locator")) == locator) candidates.push_back(std::move(hit));
  }
  if (candidates.empty()) return {ordered_json::object(), ordered_json::array({"target_hit_missing"})};
  std::set<std::string> codes;
  for (auto& hit : candidates) {
    if (!_float_or_none(field(hit, "page_x")) || !_float_or_none(field(hit, "page_y"))) {
      codes.insert("target_point_missing");
    } else if (!is_true(field(hit, "inside_viewport"))) {
      codes.insert("target_not_inside_viewport");
    } else if (!is_true(field(hit, "unoccluded"))) {
      codes.insert("target_not_unoccluded");
    } else if (lower_text(py_str_if_truthy(field(record_or_empty(field(hit, "top")), "tag"))) != "iframe") {
      codes.insert("target_top_not_iframe");
    } else {
      return {std::move(hit), ordered_json::array()};
    }
  }
  return {ordered_json::object(), ordered_json(codes)};
}

ordered_json _frame_offset_from_hit(const ordered_json& hit) {
  const ordered_json rect = record_or_empty(field(record_or_empty(field(hit, "top")), "rect"));
  const auto x = _float_or_none(field(rect, "x"));
  const auto y = _float_or_none(field(rect, "y"));
  if (!x || !y) return ordered_json::object();
  return ordered_json{{"x", *x}, {"y", *y}};
}

std::string _fingerprint_payload(const ordered_json& payload) {
  JsonDumpOptions options;
  options.sort_keys = true;
  options.ensure_ascii = false;
  return sha256_hex(json_dumps(record_or_empty(payload), options));
}

DateTime _now_utc(const std::optional<DateTime>& now) { return now_utc(now); }

std::optional<DateTime> _parse_dt(const ordered_json& value) { return parse_utc(value); }

std::optional<std::int64_t> _positive_int_or_none(const ordered_json& value) {
  const auto n = _int_value(value);
  if (n && *n > 0) return n;
  return std::nullopt;
}

}  // namespace executor

using namespace executor;

ordered_json load_pragmatic_runtime_report(const ordered_json& summary_in) {
  const ordered_json summary = record_or_empty(summary_in);
  const auto requested = _int_value(field(summary, "requested_runs"));
  const auto ok_runs = _int_value(field(summary, "ok_runs"));
  const bool verified = text_equals(field(summary, "status"), "verified") && requested && ok_runs && *requested >= 3 &&
                        *ok_runs >= *requested && is_false(field(summary, "real_bets_enabled"));
  if (!verified) {
    return _base_block(ordered_json::array({"runtime_contract_not_verified_3_of_3"}),
                       {{"path", ""}, {"report", ordered_json::object()}});
  }
  for (const auto& entry : records_of(field(summary, "reports"))) {
    const std::string path = py_str_if_truthy(field(entry, "report_path"));
    if (path.empty() || !regular_file_exists(path)) continue;
    ordered_json report = _read_json_file(path);
    if (!_is_dry_verified_report(report)) {
      return _base_block(ordered_json::array({"runtime_report_not_dry_verified"}),
                         {{"path", path_text(path)}, {"report", std::move(report)}});
    }
    ordered_json record;
    record["ok"] = true;
    record["status"] = "loaded";
    record["path"] = path_text(path);
    record["report"] = std::move(report);
    record["failures"] = ordered_json::array();
    record["real_bets_enabled"] = false;
    record["can_execute_real_bet"] = false;
    return record;
  }
  return _base_block(ordered_json::array({"runtime_report_missing"}),
                     {{"path", ""}, {"report", ordered_json::object()}});
}

ordered_json load_pragmatic_execution_arm_file(const std::filesystem::path& path) {
  const std::string text = path_text(path);
  if (!regular_file_exists(path)) {
    return _base_block(ordered_json::array({"execution_arm_missing"}),
                       {{"path", text}, {"payload", ordered_json::object()}});
  }
  ordered_json payload = _read_json_file(path);
  if (payload.empty()) {
    return _base_block(ordered_json::array({"execution_arm_invalid_json"}),
                       {{"path", text}, {"payload", ordered_json::object()}});
  }
  ordered_json record;
  record["ok"] = true;
  record["status"] = "loaded";
  record["path"] = text;
  record["payload"] = std::move(payload);
  record["failures"] = ordered_json::array();
  record["real_bets_enabled"] = false;
  record["can_execute_real_bet"] = false;
  return record;
}

namespace {

// Reads the arm file again and binds it to the payload: the code of the first
// step that fails, or none.
std::optional<std::string_view> arm_file_identity(const ordered_json& gate, const ordered_json& payload,
                                                  const ordered_json& arm_file_path) {
  const std::string gate_path = py_str_if_truthy(field(gate, "arm_file_path"));
  const std::string given_path = py_str_if_truthy(arm_file_path);
  if (gate_path.empty() || given_path.empty() || gate_path != given_path) return "execution_arm_path_mismatch";
  if (!regular_file_exists(given_path)) return "execution_arm_file_unreadable";
  ordered_json on_disk;
  try {
    on_disk = py_json_loads(read_file(given_path));
  } catch (const std::exception&) {
    return "execution_arm_file_unreadable";
  }
  if (!on_disk.is_object()) return "execution_arm_file_unreadable";
  if (_fingerprint_payload(on_disk) != _fingerprint_payload(payload)) return "execution_arm_payload_mismatch";
  return std::nullopt;
}

bool gate_ready(const ordered_json& gate) {
  return is_true(field(gate, "ok")) && text_equals(field(gate, "status"), "ready_for_manual_review") &&
         text_equals(field(gate, "provider"), "pragmatic") && is_true(field(gate, "arm_file_valid")) &&
         is_false(field(gate, "real_bets_enabled")) && is_false(field(gate, "can_execute_real_bet"));
}

}  // namespace

ordered_json validate_pragmatic_execution_arm(const ordered_json& payload_in, const ExecutionArmInputs& in) {
  const ordered_json payload = record_or_empty(payload_in);
  const ordered_json gate = record_or_empty(in.gate_summary);
  const ordered_json runtime = record_or_empty(in.runtime_contract_summary);
  auto failures = ordered_json::array();
  const auto fail = [&](std::string_view code) { failures.push_back(code); };

  if (!gate_ready(gate)) fail("real_gate_not_ready");
  const ordered_json& gate_failures = field(gate, "gate_failures");
  if (!gate_failures.is_array() || !gate_failures.empty()) fail("real_gate_failures_present");
  if (const auto code = arm_file_identity(gate, payload, in.arm_file_path)) fail(*code);
  if (!text_equals(field(payload, "provider"), "pragmatic")) fail("provider_invalid");
  if (!is_true(field(payload, "enabled"))) fail("not_enabled");
  if (!text_equals(field(payload, "acknowledgement"), ACKNOWLEDGEMENT)) fail("acknowledgement_invalid");
  if (!is_true(field(payload, "allow_single_real_execution"))) fail("single_execution_not_allowed");

  const auto cap = _float_or_none(field(payload, "max_amount"));
  const auto requested = _float_or_none(in.amount);
  const auto gate_amount = _float_or_none(field(gate, "amount"));
  if (!gate_amount || !requested || *gate_amount != *requested) fail("real_gate_amount_mismatch");
  if (!cap || *cap <= 0 || *cap > MAX_TICKET_AMOUNT) fail("max_amount_invalid");
  if (!requested || *requested <= 0 || *requested > MAX_TICKET_AMOUNT) {
    fail("amount_invalid");
  } else if (cap && *requested > *cap) {
    fail("amount_exceeds_max");
  }

  const auto allowed_table = _positive_int_or_none(field(payload, "allowed_table_id"));
  const auto gate_table = _positive_int_or_none(field(gate, "table_id"));
  if (!allowed_table || !gate_table || *allowed_table != *gate_table) fail("table_not_allowed");

  const std::string allowed_target = py_str_if_truthy(field(payload, "allowed_target_locator"));
  // A missing key reads as null, which equals only a null argument.
  if (!py_equal(field(gate, "target_locators"), in.target_locators)) fail("real_gate_target_mismatch");
  std::vector<std::string> target_texts;
  for (const auto& target : py_list(in.target_locators)) target_texts.push_back(py_str_if_truthy(target));
  if (target_texts.size() != 1) fail("target_count_invalid");
  if (allowed_target.empty() ||
      std::find(target_texts.begin(), target_texts.end(), allowed_target) == target_texts.end()) {
    fail("target_not_allowed");
  }

  const std::string allowed_runtime = py_str_if_truthy(field(payload, "allowed_runtime_contract_summary_path"));
  const std::string runtime_path = py_str_if_truthy(field(runtime, "summary_path"));
  const std::string gate_runtime = py_str_if_truthy(field(gate, "runtime_contract_summary_path"));
  if (runtime_path != gate_runtime) fail("runtime_gate_summary_mismatch");
  if (allowed_runtime.empty() || allowed_runtime != runtime_path) fail("runtime_summary_not_allowed");

  const std::string nonce(strip_text(py_str_if_truthy(field(payload, "one_shot_nonce"))));
  if (nonce.empty()) fail("one_shot_nonce_missing");

  const DateTime now = _now_utc(in.now);
  const auto expires = _parse_dt(field(payload, "expires_at"));
  if (!expires) {
    fail("expires_at_invalid");
  } else {
    const std::int64_t ahead_us = expires->epoch_us() - now.epoch_us();
    if (ahead_us <= 0) {
      fail("expired");
    } else if (ahead_us > MAX_TICKET_TTL_SECONDS * 1'000'000) {
      fail("expires_at_too_far");
    }
  }

  const bool ok = failures.empty();
  ordered_json record;
  record["ok"] = ok;
  record["status"] = ok ? "execution_arm_verified" : "blocked";
  record["failures"] = std::move(failures);
  record["payload"] = payload;
  record["arm_fingerprint"] = _fingerprint_payload(payload);
  record["expires_at"] = expires ? utc_text(*expires) : "";
  record["one_shot_nonce"] = nonce;
  record["real_bets_enabled"] = false;
  record["can_execute_real_bet"] = false;
  return record;
}

}  // namespace kvaro::canary
