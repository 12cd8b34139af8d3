// The canary's click points and execution ticket: what a dry run verified
// becomes two page points, and a ticket is ready only when every step agrees.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "canary_chain.hpp"
#include "reduvuze_ved/canary/pragmatic_click_points.hpp"
#include "reduvuze_ved/canary/pragmatic_execution_ticket.hpp"
#include "reduvuze_ved/canary/pragmatic_real_executor.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro::canary {
namespace {

using nlohmann::ordered_json;
using test_chain::CanaryChain;

TEST(PragmaticClickPoints, ChipLabels) {
  const std::vector<std::pair<ordered_json, std::optional<double>>> cases = {
      {"R$ 0,50", 0.5},     {"R$0.50", 0.5},         {"2,5", 2.5},
      {"1.000", 1000.0},    {"1,000", 1.0},          {"1.000,50", 1000.5},
      {"1,000.50", 1000.5}, {"R$ 2.500,00", 2500.0}, {"R$ 1 000", 1000.0},
      {"5K", 5000.0},       {"2,5K", 2500.0},        {"0.5K", 500.0},
      {"0.5k", 500.0},      {"-1.000", -1.0},        {5, 5.0},
      {"1.000.000", 1e6},   {"1.2345", 1.2345},      {"r$ 5", 5.0},
      {"", std::nullopt},   {"R$", std::nullopt},    {"K", std::nullopt},
      {"€5", std::nullopt}, {true, std::nullopt},    {0, std::nullopt},
      {"1.00", 1.0},
  };
  for (const auto& [label, value] : cases) {
    EXPECT_EQ(executor::_parse_chip_label(label), value) << label;
  }
}

TEST(PragmaticClickPoints, RecommendationStakeAndTargets) {
  EXPECT_EQ(executor::_rec_amount({{"bet_size", ""}, {"amount", 0.5}}), 0.5);
  EXPECT_EQ(executor::_rec_amount({{"bet_size", 0}, {"amount", 0.5}}), 0.0);
  EXPECT_EQ(executor::_rec_amount({{"bet_size", nullptr}}), std::nullopt);
  EXPECT_EQ(executor::_rec_amount({{"bet_size", "1,5"}}), std::nullopt);
  EXPECT_EQ(executor::_rec_targets({{"strategy", "DIVU"}, {"target", "red"}}),
            ordered_json::array({"pragmatic.bet.red"}));
  EXPECT_EQ(executor::_rec_targets({{"strategy", "divu"}, {"target", "RED"}}), ordered_json::array());
  EXPECT_EQ(executor::_rec_targets({{"strategy", "original"}}).size(), 5u);
  EXPECT_THROW(executor::_rec_targets({{"strategy", "ardelo"}, {"target", ordered_json::array({"x"})}}),
               std::invalid_argument);
}

TEST(PragmaticClickPoints, TheVerifiedPointsOfTheExample) {
  CanaryChain chain;
  const ordered_json r = resolve_pragmatic_click_points(chain.report, chain.rec, 0.5);
  EXPECT_EQ(r.dump(),
            ordered_json({{"ok", true},
                          {"status", "click_points_verified"},
                          {"failures", ordered_json::array()},
                          {"target_locators", ordered_json::array({"pragmatic.bet.red"})},
                          {"chip_label", "R$ 0,50"},
                          {"chip_click_point", {{"x", 125.0}, {"y", 85.0}}},
                          {"target_click_points",
                           ordered_json::array({{{"locator", "pragmatic.bet.red"}, {"x", 412.35}, {"y", 288.0}}})},
                          {"real_bets_enabled", false},
                          {"can_execute_real_bet", false}})
                .dump());
  EXPECT_EQ(resolve_pragmatic_click_points(chain.report, chain.rec, 0.50004)["ok"], true);
  EXPECT_EQ(resolve_pragmatic_click_points(chain.report, chain.rec, 0.5002)["failures"],
            ordered_json::array({"chip_for_amount_missing"}));
}

TEST(PragmaticClickPoints, EachRefusal) {
  CanaryChain chain;
  const auto failures = [&](ordered_json report, const ordered_json& rec, const ordered_json& amount) {
    return resolve_pragmatic_click_points(report, rec, amount)["failures"];
  };
  ordered_json doubled = chain.report;
  doubled["chips"] = ordered_json::array({{{"label", "0,50"}, {"box", {{"x", 1}, {"y", 1}, {"w", 2}, {"h", 2}}}},
                                          {{"label", "R$ 0.50"}, {"box", {{"x", 5}, {"y", 5}, {"w", 2}, {"h", 2}}}}});
  EXPECT_EQ(failures(doubled, chain.rec, 0.5), ordered_json::array({"chip_for_amount_missing"}));
  for (const ordered_json& stake : {ordered_json(0), ordered_json(-1), ordered_json(nullptr), ordered_json(true),
                                    ordered_json("x"), ordered_json(std::nan(""))}) {
    EXPECT_EQ(failures(chain.report, chain.rec, stake), ordered_json::array({"amount_invalid"})) << stake;
  }
  ordered_json one_and_half = chain.report;
  one_and_half["chips"].push_back({{"label", "1,5"}, {"box", {{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}}});
  const ordered_json above = resolve_pragmatic_click_points(one_and_half, chain.rec, 1.5);
  EXPECT_EQ(above["failures"], ordered_json::array({"amount_invalid"}));
  EXPECT_EQ(above["chip_click_point"], ordered_json({{"x", 105.0}, {"y", 55.0}}));
  EXPECT_EQ(above["target_click_points"], ordered_json::array());
  EXPECT_EQ(failures(chain.report, chain.rec, 1.0), ordered_json::array());  // the R$ 1 chip

  ordered_json flags = chain.report;
  flags.erase("real_bets_enabled");
  flags["dry_contract_validation"]["dry_contract_ok"] = 1;
  flags["status"] = "planned";
  EXPECT_EQ(failures(flags, {{"strategy", "original"}}, 0),
            ordered_json::array({"amount_invalid", "runtime_contract_not_verified", "runtime_report_not_dry_verified",
                                 "runtime_report_real_bets_not_false", "target_count_invalid"}));
  const ordered_json original = resolve_pragmatic_click_points(chain.report, {{"strategy", "original"}}, 0.5);
  EXPECT_EQ(original["target_locators"].size(), 5u);
  EXPECT_EQ(original["chip_click_point"], ordered_json::object());
  EXPECT_EQ(original["chip_label"], "");

  ordered_json no_offset = chain.report;
  no_offset["parent_hit_tests"][0]["top"]["rect"].erase("x");
  const ordered_json r = resolve_pragmatic_click_points(no_offset, chain.rec, 0.5);
  EXPECT_EQ(r["failures"], ordered_json::array({"frame_offset_missing"}));
  EXPECT_EQ(r["target_click_points"], ordered_json::array());
  EXPECT_EQ(r["chip_click_point"], ordered_json::object());

  ordered_json no_height = chain.report;
  no_height["chips"][0]["box"].erase("h");
  EXPECT_EQ(failures(no_height, chain.rec, 0.5), ordered_json::array({"chip_point_missing"}));

  ordered_json halves = chain.report;
  halves["parent_hit_tests"][0]["page_x"] = 0.125;
  halves["parent_hit_tests"][0]["page_y"] = 0.375;
  EXPECT_EQ(resolve_pragmatic_click_points(halves, chain.rec, 0.5)["target_click_points"][0].dump(),
            R"({"locator":"pragmatic.bet.red","x":0.12,"y":0.38})");
}

TEST(PragmaticTicket, AReadyTicket) {
  CanaryChain chain;
  const ordered_json t = build_pragmatic_execution_ticket({.gate_summary = chain.gate,
                                                           .runtime_contract_summary = chain.runtime,
                                                           .runtime_report = chain.report,
                                                           .rec = chain.rec,
                                                           .now = chain.now});
  std::vector<std::string> keys;
  for (const auto& item : t.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok",
                                            "status",
                                            "provider",
                                            "table_id",
                                            "strategy",
                                            "amount",
                                            "target_locators",
                                            "chip_label",
                                            "chip_click_point",
                                            "target_click_points",
                                            "runtime_contract_summary_path",
                                            "runtime_report_path",
                                            "shadow_loop_summary_path",
                                            "real_gate_summary_path",
                                            "arm_file_path",
                                            "arm_fingerprint",
                                            "expires_at",
                                            "one_shot_nonce",
                                            "created_at",
                                            "gate_failures",
                                            "real_bets_enabled",
                                            "can_execute_real_bet"}));
  EXPECT_EQ(t["status"], "ready_for_single_shot") << t["gate_failures"];
  EXPECT_EQ(t["gate_failures"], ordered_json::array());
  EXPECT_EQ(t["chip_click_point"], ordered_json({{"x", 125.0}, {"y", 85.0}}));
  EXPECT_EQ(t["target_click_points"][0]["x"], 412.35);
  EXPECT_EQ(t["one_shot_nonce"], "nonce-1");
  EXPECT_EQ(t["runtime_report_path"], path_text(chain.report_path));
  EXPECT_EQ(t["created_at"], "2030-01-01T12:00:00+00:00");
  EXPECT_EQ(t["expires_at"], "2030-01-01T12:02:00+00:00");
  EXPECT_EQ(t["arm_fingerprint"], executor::_fingerprint_payload(chain.arm));
  EXPECT_EQ(t["real_bets_enabled"], false);

  const auto out = chain.dir.path / "ticket";
  const ordered_json written = write_pragmatic_execution_ticket(out, t);
  EXPECT_EQ(written["chip_click_point"], t["chip_click_point"]);
  EXPECT_EQ(std::prev(written.end()).key(), "ticket_path");
  EXPECT_EQ(py_json_loads(kvaro::test::read_file(out / "execution_ticket.json")).dump(), written.dump());
}

TEST(PragmaticTicket, RefusalsShowOnceEachAndSorted) {
  CanaryChain chain;
  const auto build = [&](const ordered_json& gate, const ordered_json& report, const ordered_json& rec) {
    return build_pragmatic_execution_ticket({.gate_summary = gate,
                                             .runtime_contract_summary = chain.runtime,
                                             .runtime_report = report,
                                             .rec = rec,
                                             .now = chain.now});
  };
  ordered_json gate = chain.gate;
  gate["ok"] = 1;
  gate.erase("real_bets_enabled");
  gate["can_execute_real_bet"] = nullptr;
  gate["gate_failures"] = ordered_json::array({"b", "", "a", "b"});
  ordered_json t = build(gate, chain.report, chain.rec);
  for (const char* code : {"a", "b", "real_gate_not_ready", "real_gate_real_bets_not_false",
                           "real_gate_can_execute_real_bet_not_false", "real_gate_failures_present"}) {
    EXPECT_NE(std::find(t["gate_failures"].begin(), t["gate_failures"].end(), code), t["gate_failures"].end()) << code;
  }
  EXPECT_TRUE(std::is_sorted(t["gate_failures"].begin(), t["gate_failures"].end()));
  EXPECT_EQ(std::count(t["gate_failures"].begin(), t["gate_failures"].end(), ""), 0);
  EXPECT_EQ(t["chip_click_point"], ordered_json::object());
  EXPECT_EQ(t["chip_label"], "R$ 0,50");  // resolved, but no point while blocked

  // Only the empty text among the gate's failures still blocks.
  gate = chain.gate;
  gate["gate_failures"] = ordered_json::array({""});
  t = build(gate, chain.report, chain.rec);
  EXPECT_EQ(t["status"], "blocked");

  ordered_json reordered = ordered_json::object();
  for (auto it = chain.report.rbegin(); it != chain.report.rend(); ++it) reordered[it.key()] = it.value();
  EXPECT_EQ(build(chain.gate, reordered, chain.rec)["status"], "ready_for_single_shot");
  ordered_json changed = chain.report;
  changed["chips"][0]["box"]["x"] = 11;
  t = build(chain.gate, changed, chain.rec);
  EXPECT_EQ(t["gate_failures"], ordered_json::array({"runtime_report_mismatch"}));
  EXPECT_EQ(t["runtime_report_path"], "");
  EXPECT_EQ(t["target_locators"], chain.gate["target_locators"]);

  ordered_json rec = chain.rec;
  rec["strategy"] = " Divu ";
  t = build(chain.gate, chain.report, rec);
  // The strategy check trims and lower-cases; the target lookup does not trim.
  EXPECT_EQ(t["gate_failures"],
            ordered_json::array({"real_gate_target_mismatch", "target_count_invalid", "target_not_allowed"}));
  EXPECT_EQ(t["strategy"], " Divu ");
  rec["strategy"] = "reraza";
  rec["target_color"] = "red";
  t = build(chain.gate, chain.report, rec);
  EXPECT_NE(std::find(t["gate_failures"].begin(), t["gate_failures"].end(), "strategy_not_allowed"),
            t["gate_failures"].end());
  rec = chain.rec;
  rec.erase("bet_size");
  t = build(chain.gate, chain.report, rec);
  EXPECT_EQ(std::count(t["gate_failures"].begin(), t["gate_failures"].end(), "amount_invalid"), 1);
  EXPECT_EQ(t["amount"], 0.0);
}

TEST(PragmaticTicket, AnArmWithoutNonceGetsAPlaceholder) {
  CanaryChain chain;
  chain.arm.erase("one_shot_nonce");
  chain.write();
  const auto build = [&] {
    return build_pragmatic_execution_ticket({.gate_summary = chain.gate,
                                             .runtime_contract_summary = chain.runtime,
                                             .runtime_report = chain.report,
                                             .rec = chain.rec,
                                             .now = chain.now});
  };
  const ordered_json a = build();
  const ordered_json b = build();
  EXPECT_EQ(a["status"], "blocked");
  EXPECT_EQ(a["gate_failures"], ordered_json::array({"one_shot_nonce_missing"}));
  const std::string nonce = a["one_shot_nonce"].get<std::string>();
  EXPECT_TRUE(nonce.starts_with("blocked-") && nonce.size() == 40) << nonce;
  EXPECT_NE(nonce, b["one_shot_nonce"].get<std::string>());
}

TEST(PragmaticTicket, FourEmptyRecords) {
  const ordered_json t = build_pragmatic_execution_ticket({});
  for (const char* code :
       {"real_gate_not_ready", "real_gate_real_bets_not_false", "real_gate_can_execute_real_bet_not_false",
        "strategy_not_allowed", "runtime_contract_not_verified_3_of_3", "execution_arm_missing"}) {
    EXPECT_NE(std::find(t["gate_failures"].begin(), t["gate_failures"].end(), code), t["gate_failures"].end()) << code;
  }
  EXPECT_EQ(t["table_id"], 0);
  EXPECT_EQ(t["strategy"], "");
  EXPECT_THROW(build_pragmatic_execution_ticket({.gate_summary = {{"gate_failures", 5}},
                                                 .runtime_contract_summary = nullptr,
                                                 .runtime_report = nullptr,
                                                 .rec = nullptr,
                                                 .now = std::nullopt}),
               CanaryTypeError);
}

TEST(PragmaticTicket, WritingEmptiesThePointsOfATicketThatIsNotReady) {
  kvaro::test::TempDir dir;
  const ordered_json points = {{"chip_click_point", {{"x", 1.0}, {"y", 2.0}}},
                               {"target_click_points", ordered_json::array({{{"locator", "a"}}})}};
  for (const ordered_json& head : {ordered_json({{"ok", true}, {"status", "blocked"}}),
                                   ordered_json({{"ok", "true"}, {"status", "ready_for_single_shot"}})}) {
    ordered_json ticket = head;
    ticket.update(points);
    ticket["real_bets_enabled"] = true;
    const ordered_json written = write_pragmatic_execution_ticket(dir.path, ticket);
    EXPECT_EQ(written["chip_click_point"], ordered_json::object());
    EXPECT_EQ(written["target_click_points"], ordered_json::array());
    EXPECT_EQ(written["real_bets_enabled"], false);
  }
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  const ordered_json written = write_pragmatic_execution_ticket(std::nullopt, {{"ok", false}});
  std::filesystem::current_path(before);
  const std::string folder = written["output_dir"].get<std::string>();
  EXPECT_TRUE(folder.starts_with("logs/pragmatic_real_execution_")) << folder;
  EXPECT_EQ(folder.size(), std::string("logs/pragmatic_real_execution_20300101_000000_000000").size());
}

}  // namespace
}  // namespace kvaro::canary
