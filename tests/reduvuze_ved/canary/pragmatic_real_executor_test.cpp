// The executor's evidence and permission: the dry-run runtime report chosen
// from the runtime contract summary, the verified hit of a target, and the
// execution arm bound to its file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/canary/canary_files.hpp"
#include "reduvuze_ved/canary/pragmatic_real_executor.hpp"
#include "reduvuze_ved/canary/pragmatic_real_guard.hpp"
#include "support/download_fixtures.hpp"

namespace kvaro::canary {
namespace {

using executor::_frame_offset_from_hit;
using executor::_is_dry_verified_report;
using executor::_verified_hit_for_locator;
using nlohmann::ordered_json;

ordered_json hit(const std::string& locator = "pragmatic.bet.red") {
  return {{"locator", locator}, {"page_x", 640.5},
          {"page_y", 400},      {"inside_viewport", true},
          {"unoccluded", true}, {"top", {{"tag", "IFRAME"}, {"rect", {{"x", 10}, {"y", 20.5}}}}}};
}

ordered_json dry_report() {
  return {{"status", "dry_verified"},
          {"provider", "pragmatic"},
          {"real_bets_enabled", false},
          {"dry_contract_validation",
           {{"dry_contract_ok", true}, {"real_bets_enabled", false}, {"can_enable_real_bets", false}}},
          {"parent_hit_tests", ordered_json::array({hit()})},
          {"chips", ordered_json::array()}};
}

TEST(PragmaticRuntimeReport, DryVerifiedRules) {
  EXPECT_TRUE(_is_dry_verified_report(dry_report()));
  const auto without = [](const std::string& key, ordered_json value) {
    ordered_json r = dry_report();
    r[key] = std::move(value);
    return r;
  };
  EXPECT_FALSE(_is_dry_verified_report(without("status", "Dry_verified")));
  EXPECT_FALSE(_is_dry_verified_report(without("provider", "evolution")));
  EXPECT_FALSE(_is_dry_verified_report(without("real_bets_enabled", 0)));
  EXPECT_FALSE(_is_dry_verified_report(without("dry_contract_validation", "ok")));
  EXPECT_FALSE(_is_dry_verified_report(without("parent_hit_tests", ordered_json::array())));
  ordered_json contract = dry_report()["dry_contract_validation"];
  contract["can_enable_real_bets"] = nullptr;
  EXPECT_FALSE(_is_dry_verified_report(without("dry_contract_validation", contract)));
  ordered_json blank = hit("   ");
  EXPECT_FALSE(_is_dry_verified_report(without("parent_hit_tests", {blank, "text", 5})));
  ordered_json padded = hit(" pragmatic.bet.red ");
  padded["top"] = "none";  // the tag is not looked at here
  EXPECT_TRUE(_is_dry_verified_report(without("parent_hit_tests", ordered_json::array({padded}))));
  EXPECT_FALSE(_is_dry_verified_report(without("parent_hit_tests", "pragmatic.bet.red")));
  EXPECT_THROW(_is_dry_verified_report(without("parent_hit_tests", 2)), CanaryTypeError);
}

TEST(PragmaticRuntimeReport, VerifiedHitChoosesTheFirstPassingCandidate) {
  ordered_json r = dry_report();
  ordered_json no_point = hit();
  no_point["page_x"] = std::nan("");
  ordered_json second = hit();
  second["page_x"] = 1;
  r["parent_hit_tests"] = {no_point, second};
  auto [chosen, codes] = _verified_hit_for_locator(r, "pragmatic.bet.red");
  EXPECT_EQ(chosen, second);
  EXPECT_EQ(codes, ordered_json::array());

  ordered_json outside = hit();
  outside["inside_viewport"] = 1;
  ordered_json div = hit();
  div["top"]["tag"] = "div";
  ordered_json spaced = hit();
  spaced["top"]["tag"] = " iframe";
  ordered_json covered = hit();
  covered["unoccluded"] = "true";
  r["parent_hit_tests"] = {div, outside, spaced, no_point, covered, hit("pragmatic.bet.black")};
  std::tie(chosen, codes) = _verified_hit_for_locator(r, "pragmatic.bet.red");
  EXPECT_EQ(chosen, ordered_json::object());
  EXPECT_EQ(codes, ordered_json::array({"target_not_inside_viewport", "target_not_unoccluded", "target_point_missing",
                                        "target_top_not_iframe"}));

  r["parent_hit_tests"] = ordered_json::array({hit(" pragmatic.bet.red ")});
  EXPECT_EQ(_verified_hit_for_locator(r, "pragmatic.bet.red").second, ordered_json::array({"target_hit_missing"}));
}

TEST(PragmaticRuntimeReport, FrameOffsetFromTheTopElement) {
  EXPECT_EQ(_frame_offset_from_hit(hit()).dump(), R"({"x":10.0,"y":20.5})");
  ordered_json zero = hit();
  zero["top"]["rect"] = {{"x", 0}, {"y", 0}};
  EXPECT_EQ(_frame_offset_from_hit(zero).dump(), R"({"x":0.0,"y":0.0})");
  ordered_json flagged = hit();
  flagged["top"]["rect"]["x"] = true;
  EXPECT_EQ(_frame_offset_from_hit(flagged), ordered_json::object());
  EXPECT_EQ(_frame_offset_from_hit({{"locator", "x"}}), ordered_json::object());
}

struct ReportFiles : ::testing::Test {
  test::TempDir dir;
  ordered_json summary = {{"status", "verified"},
                          {"requested_runs", 3},
                          {"ok_runs", 3},
                          {"real_bets_enabled", false},
                          {"reports", ordered_json::array()}};
  std::string add_report(const std::string& name, const std::string& bytes) {
    const auto p = dir.path / name;
    test::write_file(p, bytes);
    return p.string();
  }
};

TEST_F(ReportFiles, TheFirstExistingListedReportDecides) {
  const std::string good = add_report("good.json", dry_report().dump());
  ordered_json bad_report = dry_report();
  bad_report["status"] = "planned";
  const std::string bad = add_report("bad.json", bad_report.dump());
  summary["reports"] = {{{"report_path", ""}},
                        {{"report_path", (dir.path / "absent.json").string()}},
                        {{"report_path", dir.path.string()}},
                        "text",
                        {{"report_path", bad}},
                        {{"report_path", good}}};
  ordered_json r = load_pragmatic_runtime_report(summary);
  EXPECT_EQ(r["failures"], ordered_json::array({"runtime_report_not_dry_verified"}));
  EXPECT_EQ(r["path"], path_text(bad));
  EXPECT_EQ(r["report"], bad_report);

  summary["reports"] = ordered_json::array({{{"report_path", dir.path.string() + "//./good.json"}}});
  r = load_pragmatic_runtime_report(summary);
  EXPECT_EQ(r.dump(), ordered_json({{"ok", true},
                                    {"status", "loaded"},
                                    {"path", path_text(good)},
                                    {"report", dry_report()},
                                    {"failures", ordered_json::array()},
                                    {"real_bets_enabled", false},
                                    {"can_execute_real_bet", false}})
                          .dump());

  const std::string bom = add_report("bom.json", "\xEF\xBB\xBF" + dry_report().dump());
  summary["reports"] = ordered_json::array({{{"report_path", bom}}});
  r = load_pragmatic_runtime_report(summary);
  EXPECT_EQ(r["failures"], ordered_json::array({"runtime_report_not_dry_verified"}));
  EXPECT_EQ(r["report"], ordered_json::object());

  summary["reports"] = {"a.json", "b.json"};
  EXPECT_EQ(load_pragmatic_runtime_report(summary)["failures"], ordered_json::array({"runtime_report_missing"}));
  summary["reports"] = 7;
  EXPECT_THROW(load_pragmatic_runtime_report(summary), CanaryTypeError);
}

TEST_F(ReportFiles, TheContractMustBeThreeOfThree) {
  const std::string good = add_report("good.json", dry_report().dump());
  summary["reports"] = ordered_json::array({{{"report_path", good}}});
  struct Case {
    std::string key;
    ordered_json value;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"ok_runs", 4, true},
      {"ok_runs", 2, false},
      {"requested_runs", 2, false},
      {"requested_runs", " 3 ", true},
      {"requested_runs", 3.0, true},
      {"requested_runs", true, false},
      {"requested_runs", 3.5, false},
      {"requested_runs", "3.0", false},
      {"real_bets_enabled", nullptr, false},
      {"real_bets_enabled", 0, false},
      {"real_bets_enabled", "false", false},
      {"status", "Verified", false},
  };
  for (const auto& c : cases) {
    ordered_json s = summary;
    s[c.key] = c.value;
    const ordered_json r = load_pragmatic_runtime_report(s);
    EXPECT_EQ(r["status"], c.passes ? "loaded" : "blocked") << c.key << "=" << c.value;
    if (!c.passes) {
      EXPECT_EQ(r["failures"], ordered_json::array({"runtime_contract_not_verified_3_of_3"}));
      EXPECT_EQ(r["path"], "");
    }
  }
  ordered_json s = summary;
  s.erase("ok_runs");
  EXPECT_EQ(load_pragmatic_runtime_report(s)["status"], "blocked");
  EXPECT_EQ(load_pragmatic_runtime_report(nullptr)["failures"],
            ordered_json::array({"runtime_contract_not_verified_3_of_3"}));
}

// A complete, valid execution permission and everything it is checked
// against, written to a temporary folder.
struct ExecutionArm : ::testing::Test {
  test::TempDir dir;
  std::string arm_path = (dir.path / "pragmatic_real_arm.json").string();
  DateTime now = DateTime::of(2030, 1, 1, 12, 0, 0, 0, 0);
  ordered_json arm = {{"provider", "pragmatic"},
                      {"enabled", true},
                      {"acknowledgement", std::string(ACKNOWLEDGEMENT)},
                      {"allow_single_real_execution", true},
                      {"max_amount", 0.5},
                      {"allowed_table_id", "3"},
                      {"allowed_target_locator", "pragmatic.bet.red"},
                      {"allowed_runtime_contract_summary_path", "logs/runtime/summary.json"},
                      {"one_shot_nonce", "  n-1  "},
                      {"expires_at", "2030-01-01T12:02:00"}};
  ordered_json gate = {{"ok", true},
                       {"status", "ready_for_manual_review"},
                       {"provider", "pragmatic"},
                       {"table_id", 3},
                       {"amount", 0.5},
                       {"target_locators", ordered_json::array({"pragmatic.bet.red"})},
                       {"runtime_contract_summary_path", "logs/runtime/summary.json"},
                       {"arm_file_path", ""},
                       {"arm_file_valid", true},
                       {"gate_failures", ordered_json::array()},
                       {"real_bets_enabled", false},
                       {"can_execute_real_bet", false}};
  ordered_json runtime = {{"summary_path", "logs/runtime/summary.json"}};

  void SetUp() override {
    test::write_file(arm_path, arm.dump(2));
    gate["arm_file_path"] = arm_path;
  }
  ordered_json validate(const ordered_json& payload, ordered_json amount = 0.5,
                        ordered_json targets = ordered_json::array({"pragmatic.bet.red"})) {
    return validate_pragmatic_execution_arm(payload, {.gate_summary = gate,
                                                      .runtime_contract_summary = runtime,
                                                      .target_locators = std::move(targets),
                                                      .amount = std::move(amount),
                                                      .arm_file_path = arm_path,
                                                      .now = now});
  }
  ordered_json codes(const ordered_json& payload, ordered_json amount = 0.5,
                     ordered_json targets = ordered_json::array({"pragmatic.bet.red"})) {
    return validate(payload, std::move(amount), std::move(targets))["failures"];
  }
};

TEST_F(ExecutionArm, AValidArmVerifies) {
  const ordered_json loaded = load_pragmatic_execution_arm_file(arm_path);
  ASSERT_EQ(loaded["status"], "loaded");
  const ordered_json r = validate(loaded["payload"]);
  std::vector<std::string> keys;
  for (const auto& item : r.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "status", "failures", "payload", "arm_fingerprint", "expires_at",
                                            "one_shot_nonce", "real_bets_enabled", "can_execute_real_bet"}));
  EXPECT_EQ(r["status"], "execution_arm_verified");
  EXPECT_EQ(r["failures"], ordered_json::array());
  EXPECT_EQ(r["one_shot_nonce"], "n-1");
  EXPECT_EQ(r["expires_at"], "2030-01-01T12:02:00+00:00");
  EXPECT_EQ(r["arm_fingerprint"], executor::_fingerprint_payload(arm));
  EXPECT_EQ(r["real_bets_enabled"], false);
}

TEST_F(ExecutionArm, ExpiryIsExactToTheMicrosecond) {
  const auto at = [&](const std::string& expires) {
    ordered_json a = arm;
    a["expires_at"] = expires;
    test::write_file(arm_path, a.dump());
    return codes(a);
  };
  EXPECT_EQ(at("2030-01-01T12:05:00"), ordered_json::array());
  EXPECT_EQ(at("2030-01-01T12:05:00.000001"), ordered_json::array({"expires_at_too_far"}));
  EXPECT_EQ(at("2030-01-01T12:00:00"), ordered_json::array({"expired"}));
  EXPECT_EQ(at("2030-01-01T15:04:00+03:00"), ordered_json::array());
  EXPECT_EQ(validate(arm)["expires_at"], "2030-01-01T12:02:00+00:00");
  EXPECT_EQ(at("2030-01-01"), ordered_json::array({"expired"}));
  EXPECT_EQ(at("tomorrow"), ordered_json::array({"expires_at_invalid"}));
  ordered_json invalid = arm;
  invalid["expires_at"] = "tomorrow";
  EXPECT_EQ(validate(invalid)["expires_at"], "");
}

TEST_F(ExecutionArm, AmountsCapsAndTables) {
  const auto with_cap = [&](ordered_json cap) {
    ordered_json a = arm;
    a["max_amount"] = std::move(cap);
    test::write_file(arm_path, a.dump());
    return a;
  };
  EXPECT_EQ(codes(with_cap(1.0)), ordered_json::array());
  EXPECT_EQ(codes(with_cap("0.5")), ordered_json::array());
  for (const ordered_json& bad : {ordered_json(1.01), ordered_json(true), ordered_json("half")}) {
    EXPECT_EQ(codes(with_cap(bad)), ordered_json::array({"max_amount_invalid"})) << bad;
  }
  // A cap refused for being at most 0 still bounds the amount.
  for (const ordered_json& bad : {ordered_json(0), ordered_json(-1)}) {
    EXPECT_EQ(codes(with_cap(bad)), ordered_json::array({"max_amount_invalid", "amount_exceeds_max"})) << bad;
  }
  EXPECT_EQ(codes(with_cap(0.4)), ordered_json::array({"amount_exceeds_max"}));
  gate["amount"] = 2.0;
  EXPECT_EQ(codes(with_cap(5.0), 2.0), ordered_json::array({"max_amount_invalid", "amount_invalid"}));
  gate["amount"] = 0.5;
  EXPECT_EQ(codes(with_cap(0.5), 0.50000001), ordered_json::array({"real_gate_amount_mismatch", "amount_exceeds_max"}));

  for (const ordered_json& table : {ordered_json(0), ordered_json(-3), ordered_json(3.5), ordered_json(true)}) {
    ordered_json a = arm;
    a["allowed_table_id"] = table;
    test::write_file(arm_path, a.dump());
    EXPECT_EQ(codes(a), ordered_json::array({"table_not_allowed"})) << table;
  }
}

TEST_F(ExecutionArm, TheGateMustBeReadyAndClean) {
  gate["ok"] = 1;
  EXPECT_EQ(codes(arm), ordered_json::array({"real_gate_not_ready"}));
  gate["ok"] = true;
  gate.erase("gate_failures");
  EXPECT_EQ(codes(arm), ordered_json::array({"real_gate_failures_present"}));
  gate["gate_failures"] = ordered_json::array({"x"});
  EXPECT_EQ(codes(arm), ordered_json::array({"real_gate_failures_present"}));
}

TEST_F(ExecutionArm, TheFileIsBoundToThePayload) {
  // Key order and layout do not change the fingerprint.
  test::write_file(arm_path, arm.dump());
  EXPECT_EQ(codes(arm), ordered_json::array());
  ordered_json changed = arm;
  changed["max_amount"] = 0.4;
  test::write_file(arm_path, changed.dump());
  EXPECT_EQ(codes(arm), ordered_json::array({"execution_arm_payload_mismatch"}));
  test::write_file(arm_path, "[1]");
  EXPECT_EQ(codes(arm), ordered_json::array({"execution_arm_file_unreadable"}));
  std::filesystem::remove(arm_path);
  EXPECT_EQ(codes(arm), ordered_json::array({"execution_arm_file_unreadable"}));
  // Paths are compared as texts: nothing is opened when they differ.
  gate["arm_file_path"] = dir.path.string() + "//pragmatic_real_arm.json";
  EXPECT_EQ(codes(arm), ordered_json::array({"execution_arm_path_mismatch"}));
  gate["arm_file_path"] = "";
  EXPECT_EQ(codes(arm), ordered_json::array({"execution_arm_path_mismatch"}));
}

TEST_F(ExecutionArm, TargetsAndRuntimeSummaries) {
  const ordered_json two = {"pragmatic.bet.red", "pragmatic.bet.black"};
  gate["target_locators"] = two;
  EXPECT_EQ(codes(arm, 0.5, two), ordered_json::array({"target_count_invalid"}));
  gate["target_locators"] = ordered_json::array();
  EXPECT_EQ(codes(arm, 0.5, ordered_json::array()),
            ordered_json::array({"target_count_invalid", "target_not_allowed"}));
  gate["target_locators"] = {"pragmatic.bet.black", "pragmatic.bet.red"};
  EXPECT_EQ(codes(arm, 0.5, two), ordered_json::array({"real_gate_target_mismatch", "target_count_invalid"}));
  gate.erase("target_locators");
  EXPECT_EQ(codes(arm, 0.5, nullptr), ordered_json::array({"target_count_invalid", "target_not_allowed"}));
  gate["target_locators"] = ordered_json::array({"pragmatic.bet.red"});

  ordered_json a = arm;
  a.erase("allowed_runtime_contract_summary_path");
  test::write_file(arm_path, a.dump());
  runtime.erase("summary_path");
  gate.erase("runtime_contract_summary_path");
  EXPECT_EQ(codes(a), ordered_json::array({"runtime_summary_not_allowed"}));
  gate["runtime_contract_summary_path"] = "other.json";
  EXPECT_EQ(codes(a), ordered_json::array({"runtime_gate_summary_mismatch", "runtime_summary_not_allowed"}));
}

TEST_F(ExecutionArm, EveryPayloadStepFailsForAPayloadThatIsNoRecord) {
  const ordered_json r = validate(ordered_json::array({1}));
  EXPECT_EQ(r["failures"],
            ordered_json::array({"execution_arm_payload_mismatch", "provider_invalid", "not_enabled",
                                 "acknowledgement_invalid", "single_execution_not_allowed", "max_amount_invalid",
                                 "table_not_allowed", "target_not_allowed", "runtime_summary_not_allowed",
                                 "one_shot_nonce_missing", "expires_at_invalid"}));
  EXPECT_EQ(r["payload"], ordered_json::object());
  EXPECT_EQ(r["arm_fingerprint"], "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  ordered_json blank_nonce = arm;
  blank_nonce["one_shot_nonce"] = " \t ";
  test::write_file(arm_path, blank_nonce.dump());
  EXPECT_EQ(codes(blank_nonce), ordered_json::array({"one_shot_nonce_missing"}));
}

TEST_F(ExecutionArm, LoaderRefusals) {
  ordered_json r = load_pragmatic_execution_arm_file(std::filesystem::path());
  EXPECT_EQ(r["failures"], ordered_json::array({"execution_arm_missing"}));
  EXPECT_EQ(r["path"], ".");
  std::vector<std::string> keys;
  for (const auto& item : r.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "status", "failures", "real_bets_enabled", "can_execute_real_bet",
                                            "path", "payload"}));
  for (const std::string& bytes :
       {std::string("{}"), std::string("[]"), std::string("{"), "\xEF\xBB\xBF" + arm.dump()}) {
    test::write_file(arm_path, bytes);
    EXPECT_EQ(load_pragmatic_execution_arm_file(arm_path)["failures"],
              ordered_json::array({"execution_arm_invalid_json"}))
        << bytes;
  }
}

}  // namespace
}  // namespace kvaro::canary
