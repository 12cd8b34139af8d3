#include "reduvuze_ved/canary/pragmatic_execution_ticket.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "readers/frame_text.hpp"
#include "reduvuze_ved/canary/canary_files.hpp"
#include "reduvuze_ved/canary/canary_values.hpp"
#include "reduvuze_ved/canary/pragmatic_click_points.hpp"
#include "reduvuze_ved/canary/pragmatic_real_executor.hpp"
#include "util/json_text.hpp"
#include "util/pynum.hpp"
#include "util/random_hex.hpp"

namespace kvaro::canary {

using nlohmann::ordered_json;
using namespace executor;

namespace {

// Numbers keep their digits ("0" too); other values as py_str_if_truthy gives them.
void append_all(std::vector<std::string>& failures, const ordered_json& codes) {
  for (const auto& code : py_list(codes)) failures.push_back(code.is_number() ? py_str(code) : py_str_if_truthy(code));
}

bool strategy_allowed(std::string_view strategy) {
  const std::optional<StrategyKey> key = strategy_key_from_text(strategy);
  return key && std::find(std::begin(TICKET_ONLY_ALLOWED_STRATEGIES), std::end(TICKET_ONLY_ALLOWED_STRATEGIES), *key) !=
                    std::end(TICKET_ONLY_ALLOWED_STRATEGIES);
}

}  // namespace

std::filesystem::path default_execution_folder() {
  return std::filesystem::path("logs") /
         ("pragmatic_real_execution_" + DateTime::now_local().strftime("%Y%m%d_%H%M%S_%f"));
}

ordered_json build_pragmatic_execution_ticket(const TicketInputs& in) {
  const ordered_json gate = _safe_dict(in.gate_summary);
  const ordered_json runtime = _safe_dict(in.runtime_contract_summary);
  const ordered_json held_report = _safe_dict(in.runtime_report);
  const ordered_json rec = _safe_dict(in.rec);
  std::vector<std::string> failures;

  if (!(is_true(field(gate, "ok")) && text_equals(field(gate, "status"), "ready_for_manual_review"))) {
    failures.push_back("real_gate_not_ready");
  }
  append_all(failures, field(gate, "gate_failures"));
  if (!is_false(field(gate, "real_bets_enabled"))) failures.push_back("real_gate_real_bets_not_false");
  if (!is_false(field(gate, "can_execute_real_bet"))) failures.push_back("real_gate_can_execute_real_bet_not_false");
  const double amount = _rec_amount(rec).value_or(0.0);
  const std::string strategy = py_str_if_truthy(field(rec, "strategy"));
  if (!strategy_allowed(lower_text(strip_text(strategy)))) failures.push_back("strategy_not_allowed");

  const ordered_json load = load_pragmatic_runtime_report(runtime);
  ordered_json points = {{"target_locators", py_list(field(gate, "target_locators"))},
                         {"chip_label", ""},
                         {"chip_click_point", ordered_json::object()},
                         {"target_click_points", ordered_json::array()},
                         {"failures", ordered_json::array()}};
  std::string report_path;
  if (!py_truthy(field(load, "ok"))) {
    append_all(failures, field(load, "failures"));
  } else if (_fingerprint_payload(record_or_empty(field(load, "report"))) != _fingerprint_payload(held_report)) {
    failures.push_back("runtime_report_mismatch");
  } else {
    report_path = py_str_if_truthy(field(load, "path"));
    points = resolve_pragmatic_click_points(field(load, "report"), rec, amount);
    append_all(failures, field(points, "failures"));
  }

  const ordered_json arm_load = load_pragmatic_execution_arm_file(py_str_if_truthy(field(gate, "arm_file_path")));
  append_all(failures, field(arm_load, "failures"));
  const ordered_json arm = validate_pragmatic_execution_arm(
      record_or_empty(field(arm_load, "payload")), {.gate_summary = gate,
                                                    .runtime_contract_summary = runtime,
                                                    .target_locators = py_list(field(points, "target_locators")),
                                                    .amount = amount,
                                                    .arm_file_path = field(arm_load, "path"),
                                                    .now = in.now});
  append_all(failures, field(arm, "failures"));
  const DateTime created = _now_utc(in.now);

  std::set<std::string> listed;
  for (const auto& code : failures) {
    if (!code.empty()) listed.insert(code);
  }
  const bool ok = failures.empty();
  std::string runtime_path = py_str_if_truthy(field(runtime, "summary_path"));
  if (runtime_path.empty()) runtime_path = py_str_if_truthy(field(gate, "runtime_contract_summary_path"));
  std::string nonce = py_str_if_truthy(field(arm, "one_shot_nonce"));
  if (nonce.empty()) {
    const auto id = uuid4_hex();
    if (!id) throw std::runtime_error("no random source for the placeholder nonce");
    nonce = "blocked-" + *id;
  }

  ordered_json ticket;
  ticket["ok"] = ok;
  ticket["status"] = ok ? "ready_for_single_shot" : "blocked";
  ticket["provider"] = "pragmatic";
  ticket["table_id"] = _int_value(field(gate, "table_id")).value_or(0);
  ticket["strategy"] = strategy;
  ticket["amount"] = amount;
  ticket["target_locators"] = py_list(field(points, "target_locators"));
  ticket["chip_label"] = py_str_if_truthy(field(points, "chip_label"));
  ticket["chip_click_point"] = ok ? record_or_empty(field(points, "chip_click_point")) : ordered_json::object();
  ticket["target_click_points"] = ok ? py_list(field(points, "target_click_points")) : ordered_json::array();
  ticket["runtime_contract_summary_path"] = runtime_path;
  ticket["runtime_report_path"] = report_path;
  ticket["shadow_loop_summary_path"] = py_str_if_truthy(field(gate, "shadow_loop_summary_path"));
  ticket["real_gate_summary_path"] = py_str_if_truthy(field(gate, "summary_path"));
  ticket["arm_file_path"] = py_str_if_truthy(field(gate, "arm_file_path"));
  ticket["arm_fingerprint"] = py_str_if_truthy(field(arm, "arm_fingerprint"));
  ticket["expires_at"] = py_str_if_truthy(field(arm, "expires_at"));
  ticket["one_shot_nonce"] = nonce;
  ticket["created_at"] = utc_text(created);
  ticket["gate_failures"] = ordered_json(listed);
  ticket["real_bets_enabled"] = false;
  ticket["can_execute_real_bet"] = false;
  return ticket;
}

ordered_json write_pragmatic_execution_ticket(const std::optional<std::filesystem::path>& output_dir,
                                              const ordered_json& ticket) {
  std::filesystem::path folder = output_dir ? *output_dir : default_execution_folder();
  if (folder.empty()) folder = ".";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "execution_ticket.json";
  ordered_json written = record_or_empty(ticket);
  written["output_dir"] = path_text(folder);
  written["real_bets_enabled"] = false;
  written["can_execute_real_bet"] = false;
  if (!(is_true(field(written, "ok")) && !text_equals(field(written, "status"), "blocked"))) {
    written["chip_click_point"] = ordered_json::object();
    written["target_click_points"] = ordered_json::array();
  }
  written["ticket_path"] = path_text(file);
  write_canary_json(file, written);
  return written;
}

}  // namespace kvaro::canary
