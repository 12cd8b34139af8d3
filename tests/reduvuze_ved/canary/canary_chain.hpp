#pragma once
// One complete canary road on disk, as an operator's tooling leaves it: a
// dry-run runtime report and its contract summary, an arm file, the gate
// summary of a passing gate run, all in a temporary folder. Tests change one
// piece to see its refusal.
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/canary/canary_files.hpp"
#include "reduvuze_ved/canary/pragmatic_real_guard.hpp"
#include "support/download_fixtures.hpp"
#include "util/timefmt.hpp"

namespace kvaro::canary::test_chain {

using nlohmann::ordered_json;

// The record with `key` set to `value`, or removed when `value` is discarded.
inline ordered_json with(ordered_json record, const std::string& key, ordered_json value) {
  if (value.is_discarded()) {
    record.erase(key);
  } else {
    record[key] = std::move(value);
  }
  return record;
}

struct CanaryChain {
  kvaro::test::TempDir dir;
  DateTime now = DateTime::of(2030, 1, 1, 12, 0, 0, 0, 0);
  std::string arm_path = (dir.path / "pragmatic_real_arm.json").string();
  std::string report_path = (dir.path / "runtime" / "run_1.json").string();
  std::string summary_path = (dir.path / "runtime" / "summary.json").string();

  // A Pragmatic table in a frame at (100, 50): red verified at (412.3456,
  // 288.001), a R$ 0,50 chip at (10, 20, 30, 30) in the frame.
  ordered_json report = {
      {"status", "dry_verified"},
      {"provider", "pragmatic"},
      {"real_bets_enabled", false},
      {"dry_contract_validation",
       {{"dry_contract_ok", true}, {"real_bets_enabled", false}, {"can_enable_real_bets", false}}},
      {"parent_hit_tests", ordered_json::array({{{"locator", "pragmatic.bet.red"},
                                                 {"page_x", 412.3456},
                                                 {"page_y", 288.001},
                                                 {"inside_viewport", true},
                                                 {"unoccluded", true},
                                                 {"top", {{"tag", "iframe"}, {"rect", {{"x", 100}, {"y", 50}}}}}}})},
      {"chips", ordered_json::array({{{"label", "R$ 0,50"}, {"box", {{"x", 10}, {"y", 20}, {"w", 30}, {"h", 30}}}},
                                     {{"label", "R$ 1"}, {"box", {{"x", 50}, {"y", 20}, {"w", 30}, {"h", 30}}}}})}};
  ordered_json runtime;
  ordered_json arm;
  ordered_json rec = {
      {"action", "BET"}, {"strategy", "divu"}, {"target_color", "red"}, {"bet_size", 0.5}, {"level", 0}};
  ordered_json gate;

  CanaryChain() {
    runtime = {{"status", "verified"},
               {"requested_runs", 3},
               {"ok_runs", 3},
               {"real_bets_enabled", false},
               {"reports", ordered_json::array({{{"report_path", report_path}}})},
               {"summary_path", summary_path}};
    arm = {{"provider", "pragmatic"},
           {"enabled", true},
           {"acknowledgement", std::string(ACKNOWLEDGEMENT)},
           {"max_amount", 0.5},
           {"allowed_table_id", 3},
           {"expires_at", "2030-01-01T12:02:00Z"},
           {"allow_single_real_execution", true},
           {"allowed_target_locator", "pragmatic.bet.red"},
           {"allowed_runtime_contract_summary_path", summary_path},
           {"one_shot_nonce", "nonce-1"}};
    write();
  }

  // Writes the report, the summary and the arm, then runs the gate.
  void write() {
    std::filesystem::create_directories(dir.path / "runtime");
    kvaro::test::write_file(report_path, report.dump(2));
    kvaro::test::write_file(summary_path, runtime.dump(2));
    kvaro::test::write_file(arm_path, arm.dump(2));
    const ordered_json load = load_pragmatic_real_arm_file(std::filesystem::path(arm_path));
    ordered_json arm_check = validate_pragmatic_real_arm(load["payload"], {.table_id = 3, .amount = 0.5, .now = now});
    arm_check["path"] = load["path"];
    const ordered_json shadow = {{"target_locators", ordered_json::array({"pragmatic.bet.red"})},
                                 {"status", "planned"},
                                 {"real_bets_enabled", false},
                                 {"can_execute_real_bet", false}};
    ordered_json evidence = validate_pragmatic_evidence(
        runtime,
        {{"decision", "next_phase_design"}, {"contract_ok", true}, {"shadow_ok", true}, {"real_bets_enabled", false}},
        shadow);
    evidence["runtime_contract_summary_path"] = summary_path;
    evidence["shadow_loop_summary_path"] = (dir.path / "shadow.json").string();
    const ordered_json gate_report = build_pragmatic_real_gate_report({.table_id = 3,
                                                                       .rec = rec,
                                                                       .shadow_report = shadow,
                                                                       .evidence_validation = evidence,
                                                                       .arm_validation = arm_check});
    gate = write_pragmatic_real_gate_summary(dir.path / "gate", gate_report);
  }
};

}  // namespace kvaro::canary::test_chain
