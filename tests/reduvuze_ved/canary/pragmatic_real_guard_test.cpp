// The canary's first gate: the operator's arm file, the dry-run evidence, the
// gate report and the summary file, with the cases an operator's file can
// hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "canary_chain.hpp"
#include "reduvuze_ved/canary/canary_files.hpp"
#include "reduvuze_ved/canary/pragmatic_real_guard.hpp"
#include "support/download_fixtures.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro::canary {
namespace {

using nlohmann::ordered_json;
using test_chain::with;

const DateTime kNow = DateTime::of(2030, 1, 1, 0, 0, 0, 0, 0);

ordered_json good_arm() {
  return {{"provider", "pragmatic"}, {"enabled", true},        {"acknowledgement", std::string(ACKNOWLEDGEMENT)},
          {"max_amount", 2.0},       {"allowed_table_id", 12}, {"expires_at", "2030-01-01T00:00:01Z"},
          {"extra", "kept"}};
}

ordered_json failures(const ordered_json& arm, const ordered_json& amount = 1.0, std::int64_t table = 12) {
  return validate_pragmatic_real_arm(arm, {.table_id = table, .amount = amount, .now = kNow})["failures"];
}

TEST(PragmaticGuard, AValidArmIsArmedForPreflightOnly) {
  const ordered_json r = validate_pragmatic_real_arm(good_arm(), {.table_id = 12, .amount = 1.0, .now = kNow});
  EXPECT_EQ(r.dump(), ordered_json({{"ok", true},
                                    {"status", "armed_for_preflight_only"},
                                    {"failures", ordered_json::array()},
                                    {"arm_file", good_arm()},
                                    {"real_bets_enabled", false},
                                    {"can_execute_real_bet", false}})
                          .dump());
}

TEST(PragmaticGuard, EachArmFieldFailsWithItsCode) {
  const ordered_json none = ordered_json::value_t::discarded;
  struct Case {
    std::string key;
    ordered_json value;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"enabled", 1, {"not_enabled"}},
      {"enabled", "true", {"not_enabled"}},
      {"provider", "Pragmatic", {"provider_invalid"}},
      {"acknowledgement", "we_ljvdyjn_gwa_gvke_slos_ytuuchg_susknhff_zayt", {"acknowledgement_invalid"}},
      {"max_amount", 5.0, {}},
      {"max_amount", 5.01, {"max_amount_above_guard_cap"}},
      {"max_amount", "5", {}},
      {"max_amount", true, {}},
      {"max_amount", std::nan(""), {"max_amount_invalid"}},
      {"max_amount", nullptr, {"max_amount_invalid"}},
      {"max_amount", none, {"max_amount_invalid"}},
      {"max_amount", "2,50", {"max_amount_invalid"}},
      {"max_amount", INFINITY, {"max_amount_invalid"}},
      {"allowed_table_id", "12", {}},
      {"allowed_table_id", 12.9, {}},
      {"allowed_table_id", "12.0", {"table_not_allowed"}},
      {"allowed_table_id", none, {"table_not_allowed"}},
      {"expires_at", "2030-01-01T00:00:00", {"expired"}},
      {"expires_at", "2030-01-01T03:00:00+03:00", {"expired"}},
      {"expires_at", "2030-01-01", {"expired"}},
      {"expires_at", "2030-01-01T03:00:01+03:00", {}},
      {"expires_at", "soon", {"expires_at_invalid"}},
      {"expires_at", "", {"expires_at_invalid"}},
      {"expires_at", nullptr, {"expires_at_invalid"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + (c.value.is_discarded() ? "absent" : c.value.dump()));
    ordered_json expected = ordered_json::array();
    for (const auto& code : c.expected) expected.push_back(code);
    EXPECT_EQ(failures(with(good_arm(), c.key, c.value)), expected);
  }
}

TEST(PragmaticGuard, AmountsAgainstTheArmsCap) {
  EXPECT_EQ(failures(with(good_arm(), "max_amount", 10), 8), ordered_json::array({"max_amount_above_guard_cap"}));
  EXPECT_EQ(failures(with(good_arm(), "max_amount", 2), 2.5), ordered_json::array({"amount_exceeds_max"}));
  EXPECT_EQ(failures(with(good_arm(), "max_amount", 2), 2), ordered_json::array());
  EXPECT_EQ(failures(good_arm(), 0), ordered_json::array({"amount_invalid"}));
  EXPECT_EQ(failures(good_arm(), "abc"), ordered_json::array({"amount_invalid"}));
}

TEST(PragmaticGuard, EveryCheckOfAnEmptyPayloadFailsInOrder) {
  for (const ordered_json& payload : {ordered_json::object(), ordered_json::array({1}), ordered_json("x")}) {
    const ordered_json r = validate_pragmatic_real_arm(payload, {.table_id = 7, .amount = 0, .now = kNow});
    EXPECT_EQ(r["failures"],
              ordered_json::array({"provider_invalid", "not_enabled", "acknowledgement_invalid", "max_amount_invalid",
                                   "amount_invalid", "table_not_allowed", "expires_at_invalid"}));
    EXPECT_EQ(r["status"], "blocked");
    EXPECT_EQ(r["arm_file"], ordered_json::object());
  }
}

TEST(PragmaticGuard, LoadsTheArmFileOrSaysWhy) {
  test::TempDir dir;
  const auto file = dir.path / "arm.json";
  test::write_file(file, good_arm().dump());
  ordered_json r = load_pragmatic_real_arm_file(file);
  EXPECT_EQ(r["status"], "loaded");
  EXPECT_EQ(r["payload"], good_arm());
  EXPECT_EQ(r["path"], path_text(file));
  EXPECT_FALSE(r.contains("error"));

  test::write_file(file, "[1, 2]");
  r = load_pragmatic_real_arm_file(file);
  EXPECT_EQ(r["status"], "loaded");
  EXPECT_EQ(r["payload"], ordered_json::object());

  for (const std::string& bytes :
       {std::string("\xEF\xBB\xBF{}"), std::string("{\"a\": "), std::string("{\"a\": \"\xFF\"}")}) {
    test::write_file(file, bytes);
    r = load_pragmatic_real_arm_file(file);
    EXPECT_EQ(r["failures"], ordered_json::array({"arm_file_invalid_json"}));
    EXPECT_TRUE(r["error"].is_string());
  }
  std::vector<std::string> keys;
  for (const auto& item : r.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "status", "path", "payload", "failures", "error", "real_bets_enabled",
                                            "can_execute_real_bet"}));

  for (const auto& missing : {dir.path / "absent.json", dir.path}) {
    r = load_pragmatic_real_arm_file(missing);
    EXPECT_EQ(r["failures"], ordered_json::array({"arm_file_missing"}));
    EXPECT_FALSE(r.contains("error"));
  }
  EXPECT_EQ(load_pragmatic_real_arm_file(std::filesystem::path())["path"], ".");
}

TEST(PragmaticGuard, DefaultArmFileIsBelowTheWorkingDirectory) {
  test::TempDir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  const ordered_json missing = load_pragmatic_real_arm_file();
  std::filesystem::create_directories(DEFAULT_ARM_FILE.parent_path());
  test::write_file(DEFAULT_ARM_FILE, good_arm().dump());
  const ordered_json loaded = load_pragmatic_real_arm_file();
  std::filesystem::current_path(before);
  EXPECT_EQ(missing["path"], "data/reduvuze_ved/pragmatic_real_arm.json");
  EXPECT_EQ(missing["failures"], ordered_json::array({"arm_file_missing"}));
  EXPECT_EQ(loaded["status"], "loaded");
}

ordered_json good_contract() {
  return {{"status", "verified"}, {"requested_runs", 3}, {"ok_runs", 3}, {"real_bets_enabled", false}};
}
ordered_json good_loop() {
  return {{"decision", "next_phase_design"}, {"contract_ok", true}, {"shadow_ok", true}, {"real_bets_enabled", false}};
}
ordered_json good_shadow() {
  return {{"target_locators", ordered_json::array({"pragmatic.bet.red"})},
          {"status", "planned"},
          {"real_bets_enabled", false},
          {"can_execute_real_bet", false}};
}

TEST(PragmaticGuard, EvidenceRules) {
  const auto codes = [](const ordered_json& c, const ordered_json& l, const ordered_json& s) {
    return validate_pragmatic_evidence(c, l, s)["failures"];
  };
  const ordered_json none = ordered_json::array();
  const ordered_json contract_fail = ordered_json::array({"runtime_contract_not_verified_3_of_3"});
  EXPECT_EQ(codes(good_contract(), good_loop(), good_shadow()), none);
  EXPECT_EQ(codes(with(with(good_contract(), "requested_runs", 2), "ok_runs", 2), good_loop(), good_shadow()),
            contract_fail);
  EXPECT_EQ(codes(with(good_contract(), "ok_runs", 5), good_loop(), good_shadow()), none);
  EXPECT_EQ(codes(with(good_contract(), "requested_runs", "3"), good_loop(), good_shadow()), none);
  EXPECT_EQ(
      codes(with(good_contract(), "real_bets_enabled", ordered_json::value_t::discarded), good_loop(), good_shadow()),
      contract_fail);
  EXPECT_EQ(codes(good_contract(), with(good_loop(), "contract_ok", 1), good_shadow()),
            ordered_json::array({"shadow_loop_not_ready"}));

  const ordered_json targets_fail = ordered_json::array({"shadow_targets_not_pragmatic"});
  for (const ordered_json& targets :
       {ordered_json::array(), ordered_json::array({"pragmatic.bet.red", "evolution.bet.red"}),
        ordered_json("pragmatic.bet.red"), ordered_json::array({nullptr})}) {
    EXPECT_EQ(codes(good_contract(), good_loop(), with(good_shadow(), "target_locators", targets)), targets_fail)
        << targets.dump();
  }
  // A record stands for its keys, as list() of it does.
  EXPECT_EQ(codes(good_contract(), good_loop(), with(good_shadow(), "target_locators", {{"pragmatic.bet.red", 1}})),
            none);
  EXPECT_THROW(codes(good_contract(), good_loop(), with(good_shadow(), "target_locators", 3)), CanaryTypeError);

  const ordered_json all = validate_pragmatic_evidence(nullptr, "x", ordered_json::array());
  EXPECT_EQ(all["failures"],
            ordered_json::array({"runtime_contract_not_verified_3_of_3", "shadow_loop_not_ready",
                                 "shadow_targets_not_pragmatic", "shadow_report_not_planned",
                                 "shadow_report_real_bets_not_false", "shadow_report_can_execute_real_bet_not_false"}));
  EXPECT_EQ(all["status"], "blocked");
  EXPECT_EQ(validate_pragmatic_evidence(good_contract(), good_loop(), good_shadow())["status"], "evidence_verified");
}

TEST(PragmaticGuard, GateReportTrustsEachRecordsOk) {
  const ordered_json ok = {{"ok", true}};
  ordered_json r = build_pragmatic_real_gate_report(
      {.table_id = 3, .rec = nullptr, .shadow_report = nullptr, .evidence_validation = ok, .arm_validation = ok});
  const ordered_json expected = {{"ok", true},
                                 {"status", "ready_for_manual_review"},
                                 {"provider", "pragmatic"},
                                 {"table_id", 3},
                                 {"strategy", ""},
                                 {"amount", 0.0},
                                 {"target_locators", ordered_json::array()},
                                 {"runtime_contract_summary_path", ""},
                                 {"shadow_loop_summary_path", ""},
                                 {"arm_file_path", ""},
                                 {"arm_file_valid", true},
                                 {"gate_failures", ordered_json::array()},
                                 {"real_bets_enabled", false},
                                 {"can_execute_real_bet", false},
                                 {"next_action", "manual_review_required_before_real_executor"}};
  EXPECT_EQ(r.dump(), expected.dump());

  r = build_pragmatic_real_gate_report({.table_id = 3,
                                        .rec = {{"strategy", "divu"}, {"bet_size", 0}, {"amount", 2.5}},
                                        .shadow_report = good_shadow(),
                                        .evidence_validation = {{"ok", true},
                                                                {"failures", ordered_json::array({"e1"})},
                                                                {"runtime_contract_summary_path", "r.json"},
                                                                {"shadow_loop_summary_path", "s.json"}},
                                        .arm_validation = {{"ok", false}, {"path", "arm.json"}}});
  EXPECT_EQ(r["status"], "blocked");
  EXPECT_EQ(r["next_action"], "fix_guard_failures");
  EXPECT_EQ(r["arm_file_valid"], false);
  EXPECT_EQ(r["strategy"], "divu");
  EXPECT_EQ(r["amount"], 2.5);
  EXPECT_EQ(r["gate_failures"], ordered_json::array({"e1"}));
  EXPECT_EQ(r["target_locators"], ordered_json::array({"pragmatic.bet.red"}));
  EXPECT_EQ(r["runtime_contract_summary_path"], "r.json");
  EXPECT_EQ(r["arm_file_path"], "arm.json");
}

TEST(PragmaticGuard, AWholeGateRunWritesItsSummary) {
  test::TempDir dir;
  const auto arm_file = dir.path / "arm.json";
  test::write_file(arm_file, good_arm().dump());
  const ordered_json load = load_pragmatic_real_arm_file(arm_file);
  ordered_json arm = validate_pragmatic_real_arm(load["payload"], {.table_id = 12, .amount = 1.0, .now = kNow});
  arm["path"] = load["path"];
  ordered_json evidence = validate_pragmatic_evidence(good_contract(), good_loop(), good_shadow());
  ordered_json report = build_pragmatic_real_gate_report({.table_id = 12,
                                                          .rec = {{"strategy", "divu"}, {"bet_size", 1.0}},
                                                          .shadow_report = good_shadow(),
                                                          .evidence_validation = evidence,
                                                          .arm_validation = arm});
  ASSERT_EQ(report["status"], "ready_for_manual_review");
  report["real_bets_enabled"] = true;  // a hand-edited report is written with false
  const auto out = dir.path / "gate" / "nested";
  const ordered_json summary = write_pragmatic_real_gate_summary(out, report);
  EXPECT_EQ(summary["real_bets_enabled"], false);
  EXPECT_EQ(summary["output_dir"], path_text(out));
  EXPECT_EQ(summary["summary_path"], path_text(out / "real_gate_summary.json"));
  const std::string bytes = test::read_file(out / "real_gate_summary.json");
  EXPECT_EQ(py_json_loads(bytes).dump(), summary.dump());
  EXPECT_NE(bytes.back(), '\n');
  EXPECT_NE(bytes.find("\n  \"ok\": true,\n"), std::string::npos);
  // The flags keep their places; the two paths come last.
  const auto last = std::prev(summary.end());
  EXPECT_EQ(last.key(), "summary_path");
  EXPECT_EQ(std::prev(last).key(), "output_dir");
  EXPECT_EQ(std::prev(last, 2).key(), "next_action");
}

TEST(PragmaticGuard, SummaryOfAReportWithoutFlagsAndInTheDefaultFolder) {
  test::TempDir dir;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  const ordered_json summary = write_pragmatic_real_gate_summary(std::nullopt, {{"ok", false}, {"é", "ã"}});
  std::filesystem::current_path(before);
  const std::string folder = summary["output_dir"].get<std::string>();
  EXPECT_TRUE(folder.starts_with("logs/pragmatic_real_gate_")) << folder;
  EXPECT_EQ(folder.size(), std::string("logs/pragmatic_real_gate_20300101_000000").size());
  std::vector<std::string> keys;
  for (const auto& item : summary.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "é", "output_dir", "real_bets_enabled", "can_execute_real_bet",
                                            "summary_path"}));
  const std::string bytes = test::read_file(dir.path / folder / "real_gate_summary.json");
  EXPECT_NE(bytes.find("\"é\": \"ã\""), std::string::npos);
}

TEST(PragmaticGuard, AmountFailuresOffered) {
  EXPECT_EQ(pragmatic_guard_amount_failures(0.5), ordered_json::array());
  EXPECT_EQ(pragmatic_guard_amount_failures("0"), ordered_json::array({"amount_invalid"}));
  EXPECT_EQ(pragmatic_guard_amount_failures(nullptr), ordered_json::array({"amount_invalid"}));
}

}  // namespace
}  // namespace kvaro::canary
