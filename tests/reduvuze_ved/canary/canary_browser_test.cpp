// The canary road end to end on the fixture casino's Pragmatic table, in
// Debian's chromium headed under Xvfb: the dry-run evidence is taken from the
// page as an operator's dry probe takes it, the gate, ticket and one real
// execution click through the page controller, and a dry run, a blocked
// ticket and a repeated ticket (here and in another process) click nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "../shared_session/shared_browser.hpp"
#include "core/runtime/paths.hpp"
#include "reduvuze_ved/canary/pragmatic_canary_execution.hpp"
#include "reduvuze_ved/canary/pragmatic_execution_ticket.hpp"
#include "reduvuze_ved/canary/pragmatic_real_guard.hpp"
#include "reduvuze_ved/shared_session/table_page_controller.hpp"
#include "reduvuze_ved/table/locator_clicks.hpp"
#include "support/casino_browser.hpp"

namespace kvaro::canary {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

struct DataFolder : ::testing::Environment {
  kvaro::test::TempDir app;
  void SetUp() override { set_launch_facts({.packaged = false, .resource_dir = {}, .app_dir = app.path()}); }
};

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}
DataFolder* const g_data = static_cast<DataFolder*>(::testing::AddGlobalTestEnvironment(new DataFolder));

// `eval(prefix, script, arg)` runs `script` in the first frame whose address
// begins with `prefix` (the main frame for an empty prefix).
using FrameEval = std::function<pw::JsValue(const std::string&, const std::string&, const pw::JsValue&)>;

// The dry probe's view of the page: the red spot's centre as the parent page
// sees it, with the element on top there, and the visible chips' boxes in the
// table frame.
ordered_json probe_report(const FrameEval& eval, const std::string& table_origin) {
  const pw::JsValue spot = eval(table_origin, R"(() => {
      const r = document.querySelector('#table [data-automation-locator="pragmatic.bet.red"]').getBoundingClientRect();
      const chips = [...document.querySelectorAll('#table .chip')].map((c) => {
        const q = c.getBoundingClientRect();
        return { label: c.textContent, box: { x: q.x, y: q.y, w: q.width, h: q.height } };
      });
      return JSON.stringify({ x: r.x + r.width / 2, y: r.y + r.height / 2, chips });
    })",
                                pw::JsValue());
  const ordered_json frame_view = ordered_json::parse(spot.as_string());
  const pw::JsValue parent =
      eval("", R"((p) => {
      const f = document.getElementById('mesa').getBoundingClientRect();
      const x = f.x + p.x, y = f.y + p.y;
      const top = document.elementFromPoint(x, y);
      const t = top.getBoundingClientRect();
      return JSON.stringify({ page_x: x, page_y: y, inside: x >= 0 && y >= 0 && x < innerWidth && y < innerHeight,
               unoccluded: top === document.getElementById('mesa'), tag: top.tagName, rect: { x: t.x, y: t.y } });
    })",
           pw::JsValue::from_json(nlohmann::json{{"x", frame_view["x"]}, {"y", frame_view["y"]}}));
  const ordered_json hit = ordered_json::parse(parent.as_string());
  return {{"status", "dry_verified"},
          {"provider", "pragmatic"},
          {"real_bets_enabled", false},
          {"dry_contract_validation",
           {{"dry_contract_ok", true}, {"real_bets_enabled", false}, {"can_enable_real_bets", false}}},
          {"parent_hit_tests", ordered_json::array({{{"locator", "pragmatic.bet.red"},
                                                     {"page_x", hit["page_x"]},
                                                     {"page_y", hit["page_y"]},
                                                     {"inside_viewport", hit["inside"]},
                                                     {"unoccluded", hit["unoccluded"]},
                                                     {"top", {{"tag", hit["tag"]}, {"rect", hit["rect"]}}}}})},
          {"chips", frame_view["chips"]}};
}

// The operator's files for one canary: the runtime report and its summary,
// an arm with `nonce` expiring 120 s from now, the gate summary; returns the
// ticket.
ordered_json prepare_ticket(const std::filesystem::path& dir, const ordered_json& report, const std::string& nonce) {
  std::filesystem::create_directories(dir);
  const std::string report_path = (dir / "run_1.json").string();
  const std::string summary_path = (dir / "summary.json").string();
  write_file(report_path, report.dump(2));
  const ordered_json runtime = {{"status", "verified"},
                                {"requested_runs", 3},
                                {"ok_runs", 3},
                                {"real_bets_enabled", false},
                                {"reports", ordered_json::array({{{"report_path", report_path}}})},
                                {"summary_path", summary_path}};
  write_file(summary_path, runtime.dump(2));
  const DateTime expires = DateTime::now_utc().add_us(120'000'000);
  const ordered_json arm = {{"provider", "pragmatic"},
                            {"enabled", true},
                            {"acknowledgement", std::string(ACKNOWLEDGEMENT)},
                            {"max_amount", 0.5},
                            {"allowed_table_id", REAL_CANARY_TABLE_ID},
                            {"expires_at", expires.isoformat()},
                            {"allow_single_real_execution", true},
                            {"allowed_target_locator", "pragmatic.bet.red"},
                            {"allowed_runtime_contract_summary_path", summary_path},
                            {"one_shot_nonce", nonce}};
  write_file(dir / "pragmatic_real_arm.json", arm.dump(2));
  const ordered_json rec = {{"action", "BET"}, {"strategy", "divu"}, {"target_color", "red"}, {"bet_size", 0.5}};
  const ordered_json shadow = {{"target_locators", ordered_json::array({"pragmatic.bet.red"})},
                               {"status", "planned"},
                               {"real_bets_enabled", false},
                               {"can_execute_real_bet", false}};
  const ordered_json load = load_pragmatic_real_arm_file(dir / "pragmatic_real_arm.json");
  ordered_json arm_check = validate_pragmatic_real_arm(
      load["payload"], {.table_id = REAL_CANARY_TABLE_ID, .amount = 0.5, .now = std::nullopt});
  arm_check["path"] = load["path"];
  ordered_json evidence = validate_pragmatic_evidence(
      runtime,
      {{"decision", "next_phase_design"}, {"contract_ok", true}, {"shadow_ok", true}, {"real_bets_enabled", false}},
      shadow);
  evidence["runtime_contract_summary_path"] = summary_path;
  const ordered_json gate = write_pragmatic_real_gate_summary(
      dir / "gate", build_pragmatic_real_gate_report({.table_id = REAL_CANARY_TABLE_ID,
                                                      .rec = rec,
                                                      .shadow_report = shadow,
                                                      .evidence_validation = evidence,
                                                      .arm_validation = arm_check}));
  const ordered_json ticket = build_pragmatic_execution_ticket({.gate_summary = gate,
                                                                .runtime_contract_summary = runtime,
                                                                .runtime_report = report,
                                                                .rec = rec,
                                                                .now = std::nullopt});
  return write_pragmatic_execution_ticket(dir / "ticket", ticket);
}

class CanaryBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

TEST_F(CanaryBrowser, OneRealCanaryClicksTheChipThenRedOnce) {
  clear_used_real_canary_nonces();
  kvaro::test::CasinoBrowser b;
  b.casino.set_fault("chips", nlohmann::json::array({0.5, 1, 2.5, 5}));
  b.open_table("pragmatic");
  ASSERT_TRUE(b.wait_in_table("document.querySelectorAll('#table .chip').length === 4"));
  b.casino.open_bets("pragmatic");
  ASSERT_TRUE(b.wait_in_table("window.casinoState.phase === 'open'"));

  const ordered_json report = probe_report([&](const std::string& prefix, const std::string& script,
                                               const pw::JsValue& arg) { return b.eval_in(prefix, script, arg); },
                                           b.table_origin());
  ASSERT_EQ(report["parent_hit_tests"][0]["top"]["tag"], "IFRAME");
  const ordered_json ticket = prepare_ticket(b.dir / "canary", report, "nonce-real-1");
  ASSERT_EQ(ticket["status"], "ready_for_single_shot") << ticket["gate_failures"];
  const CanaryClick click = [&](double x, double y) { table::click_viewport(*b.controller, x, y); };
  const CanaryExecution real{
      .execute_real = true, .real_canary_confirmation = std::string(REAL_CANARY_CONFIRMATION), .now = std::nullopt};

  // A dry run and a blocked ticket click nothing.
  EXPECT_EQ(execute_pragmatic_execution_ticket(
                click, ticket, {.execute_real = false, .real_canary_confirmation = {}, .now = std::nullopt})["status"],
            "dry_run");
  ordered_json blocked = ticket;
  blocked["table_id"] = 4;
  EXPECT_EQ(execute_pragmatic_execution_ticket(click, blocked, real)["gate_failures"],
            ordered_json::array({"table_id_not_allowed"}));
  EXPECT_TRUE(b.casino.bet_book().empty());

  const ordered_json result = execute_pragmatic_execution_ticket(click, ticket, real);
  EXPECT_EQ(result["status"], "executed") << result.dump();
  ASSERT_TRUE(b.casino.wait_for_book(2, 5s));
  const auto book = b.casino.bet_book();
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0].locator, "chipsPanel.chip50");
  EXPECT_TRUE(book[0].taken);
  EXPECT_EQ(book[1].locator, "pragmatic.bet.red");
  EXPECT_TRUE(book[1].taken);
  const ordered_json state = ordered_json::parse(
      b.eval_in(b.table_origin(),
                "() => JSON.stringify({ stake: window.casinoState.stake, balance: window.casinoState.balance })")
          .as_string());
  EXPECT_EQ(state["stake"], 0.5);
  EXPECT_EQ(state["balance"], 999.5);

  // The same ticket again, here and from another process: nothing more.
  EXPECT_EQ(execute_pragmatic_execution_ticket(click, ticket, real)["gate_failures"],
            ordered_json::array({"one_shot_nonce_already_used"}));
  const std::string ticket_file = ticket["ticket_path"].get<std::string>();
  const std::string clicks = (b.dir / "child_clicks.txt").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(CANARY_NONCE_CHILD, CANARY_NONCE_CHILD, g_data->app.path().c_str(), ticket_file.c_str(), clicks.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(clicks));
  EXPECT_EQ(b.casino.bet_book().size(), 2u);
}

// The same road on the shared session: the page is the table slot "mesa_1"
// and the clicks go through its per-table controller.
TEST_F(CanaryBrowser, ACanaryThroughTheSharedSessionsTableController) {
  clear_used_real_canary_nonces();
  kvaro::test::SharedBrowser b([](ReduvuzeVEDConfig& c) { c.table_open_mode = "url"; });
  b.casino.set_fault("chips", nlohmann::json::array({0.5, 1, 2.5, 5}));
  b.session->open_table("mesa_1", b.casino.table_url("pragmatic"));
  ASSERT_TRUE(b.casino.wait_for_table("pragmatic", 10s));
  const FrameEval eval = [&](const std::string& prefix, const std::string& script, const pw::JsValue& arg) {
    return b.session->run_on_page<pw::JsValue>("mesa_1", [&](const std::shared_ptr<pw::Page>& page) {
      for (const auto& f : page->frames()) {
        if (prefix.empty() || f->url().rfind(prefix, 0) == 0) return f->evaluate(script, arg, pw::Deadline::in(8s));
      }
      throw std::runtime_error("no frame at " + prefix);
    });
  };
  const std::string origin = b.casino.frame_origin_url("/");
  // The page re-checks the predicate on each of its animation frames.
  const auto wait_in_table = [&](const std::string& predicate) {
    const std::string script =
        "() => new Promise((resolve) => { const t0 = performance.now(); const check = () => { if (" + predicate +
        ") return resolve(true); if (performance.now() - t0 > 5000) return resolve(false);"
        " requestAnimationFrame(check); }; check(); })";
    return eval(origin, script, pw::JsValue()) == pw::JsValue(true);
  };
  ASSERT_TRUE(wait_in_table("document.querySelectorAll('#table .chip').length === 4"));
  b.casino.open_bets("pragmatic");
  ASSERT_TRUE(wait_in_table("window.casinoState.phase === 'open'"));

  const ordered_json ticket = prepare_ticket(b.dir / "canary", probe_report(eval, origin), "nonce-shared-1");
  ASSERT_EQ(ticket["status"], "ready_for_single_shot") << ticket["gate_failures"];
  ChromiumTablePageController table(b.session, "mesa_1");
  const CanaryClick click = [&](double x, double y) { table.click_viewport(x, y); };
  const CanaryExecution real{
      .execute_real = true, .real_canary_confirmation = std::string(REAL_CANARY_CONFIRMATION), .now = std::nullopt};
  EXPECT_EQ(execute_pragmatic_execution_ticket(click, ticket, real)["status"], "executed");
  ASSERT_TRUE(b.casino.wait_for_book(2, 5s));
  EXPECT_EQ(execute_pragmatic_execution_ticket(click, ticket, real)["gate_failures"],
            ordered_json::array({"one_shot_nonce_already_used"}));
  const auto book = b.casino.bet_book();
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0].locator, "chipsPanel.chip50");
  EXPECT_EQ(book[1].locator, "pragmatic.bet.red");
  EXPECT_TRUE(book[0].taken && book[1].taken);
}

}  // namespace
}  // namespace kvaro::canary
