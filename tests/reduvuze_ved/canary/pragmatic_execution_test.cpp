// The single canary execution: the ticket tested again, the dry run, the two
// clicks in order, and the one-shot nonce that no ticket gets past twice, in
// this process, in another one, after a crash and at every write of its
// record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "canary_chain.hpp"
#include "core/runtime/paths.hpp"
#include "reduvuze_ved/canary/pragmatic_canary_execution.hpp"
#include "reduvuze_ved/canary/pragmatic_execution_ticket.hpp"
#include "reduvuze_ved/execution/bet_plan.hpp"
#include "support/crash_loop.hpp"
#include "util/py_json_reader.hpp"

namespace kvaro::canary {
namespace {

using nlohmann::ordered_json;
using test_chain::CanaryChain;

// The program's data folder, for the record of consumed nonces.
struct DataFolder : ::testing::Environment {
  kvaro::test::TempDir app;
  void SetUp() override { set_launch_facts({.packaged = false, .resource_dir = {}, .app_dir = app.path}); }
};
DataFolder* const g_data = static_cast<DataFolder*>(::testing::AddGlobalTestEnvironment(new DataFolder));

const std::string kConfirm(REAL_CANARY_CONFIRMATION);

struct Clicks {
  std::vector<std::pair<double, double>> calls;
  int fail_at = 0;  // 1 or 2: that call throws
  CanaryClick fn() {
    return [this](double x, double y) {
      calls.emplace_back(x, y);
      if (static_cast<int>(calls.size()) == fail_at) throw std::runtime_error("Timeout executando comando no Chromium");
    };
  }
};

struct Execution : ::testing::Test {
  CanaryChain chain;
  ordered_json ticket;
  void SetUp() override {
    clear_used_real_canary_nonces();
    ticket = build_pragmatic_execution_ticket({.gate_summary = chain.gate,
                                               .runtime_contract_summary = chain.runtime,
                                               .runtime_report = chain.report,
                                               .rec = chain.rec,
                                               .now = chain.now});
    ASSERT_EQ(ticket["status"], "ready_for_single_shot") << ticket["gate_failures"];
  }
  ordered_json run(const ordered_json& t, const CanaryClick& click, bool real = true, std::string phrase = kConfirm) {
    return execute_pragmatic_execution_ticket(
        click, t, {.execute_real = real, .real_canary_confirmation = std::move(phrase), .now = chain.now});
  }
};

TEST_F(Execution, ARealExecutionClicksTheChipThenTheTargetOnce) {
  Clicks clicks;
  const ordered_json r = run(ticket, clicks.fn());
  std::vector<std::string> keys;
  for (const auto& item : r.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"ok", "status", "attempted_clicks", "executed_clicks", "chip_click_point",
                                      "target_click_points", "error", "gate_failures", "started_at", "finished_at",
                                      "real_bets_enabled", "can_execute_real_bet", "one_shot_nonce", "ticket_path",
                                      "arm_file_path", "runtime_contract_summary_path", "real_gate_summary_path"}));
  EXPECT_EQ(r["status"], "executed");
  EXPECT_EQ(r["executed_clicks"], 2);
  EXPECT_EQ(clicks.calls, (std::vector<std::pair<double, double>>{{125.0, 85.0}, {412.35, 288.0}}));
  EXPECT_EQ(r["started_at"], "2030-01-01T12:00:00+00:00");
  EXPECT_EQ(r["finished_at"], r["started_at"]);
  EXPECT_EQ(r["target_click_points"],
            ordered_json::array({{{"locator", "pragmatic.bet.red"}, {"x", 412.35}, {"y", 288.0}}}));

  Clicks again;
  const ordered_json second = run(ticket, again.fn());
  EXPECT_EQ(second["status"], "blocked");
  EXPECT_EQ(second["gate_failures"], ordered_json::array({"one_shot_nonce_already_used"}));
  EXPECT_TRUE(again.calls.empty());
  // A dry run is never blocked by a consumed nonce, and touches no controller.
  EXPECT_EQ(run(ticket, nullptr, false)["status"], "dry_run");
}

TEST_F(Execution, AFailingClickEndsTheExecutionWithTheNonceConsumed) {
  for (const int fail_at : {1, 2}) {
    clear_used_real_canary_nonces();
    Clicks clicks{.calls = {}, .fail_at = fail_at};
    const ordered_json r = run(ticket, clicks.fn());
    EXPECT_EQ(r["status"], "error");
    EXPECT_EQ(r["executed_clicks"], fail_at - 1);
    EXPECT_EQ(r["attempted_clicks"], 2);
    EXPECT_EQ(clicks.calls.size(), static_cast<std::size_t>(fail_at));
    EXPECT_EQ(r["error"], "Timeout executando comando no Chromium");
    EXPECT_EQ(run(ticket, Clicks{}.fn())["gate_failures"], ordered_json::array({"one_shot_nonce_already_used"}));
  }
  // A cancellation of the running bet is no click failure: it reaches the caller.
  clear_used_real_canary_nonces();
  EXPECT_THROW(run(ticket, [](double, double) { throw execution::BetExecutionInterrupted(); }),
               execution::BetExecutionInterrupted);
}

TEST_F(Execution, ADryRunClicksNothingAndRecordsNothing) {
  Clicks clicks;
  const ordered_json r = run(ticket, clicks.fn(), false);
  EXPECT_EQ(r["status"], "dry_run");
  EXPECT_EQ(r["attempted_clicks"], 2);
  EXPECT_EQ(r["executed_clicks"], 0);
  EXPECT_TRUE(clicks.calls.empty());
  EXPECT_FALSE(std::filesystem::exists(used_real_canary_nonces_file()));
  ordered_json no_nonce = ticket;
  no_nonce["one_shot_nonce"] = "";
  EXPECT_EQ(run(no_nonce, nullptr, false)["status"], "dry_run");
}

TEST_F(Execution, EveryTestOfAnEmptyTicket) {
  EXPECT_EQ(run(nullptr, nullptr, false)["gate_failures"],
            ordered_json::array({"amount_invalid", "chip_click_point_invalid", "provider_invalid",
                                 "strategy_not_allowed", "table_id_not_allowed", "target_click_point_invalid",
                                 "target_count_invalid", "ticket_can_execute_real_bet", "ticket_expired",
                                 "ticket_not_ready", "ticket_real_bets_enabled"}));
  const ordered_json r = run(ordered_json::array(), nullptr, true, "wrong");
  EXPECT_EQ(r["gate_failures"],
            ordered_json::array({"amount_invalid", "chip_click_point_invalid", "controller_click_viewport_missing",
                                 "one_shot_nonce_missing", "provider_invalid", "real_canary_confirmation_missing",
                                 "strategy_not_allowed", "table_id_not_allowed", "target_click_point_invalid",
                                 "target_count_invalid", "ticket_can_execute_real_bet", "ticket_expired",
                                 "ticket_not_ready", "ticket_real_bets_enabled"}));
  EXPECT_EQ(r["attempted_clicks"], 0);
  EXPECT_EQ(r["chip_click_point"], ordered_json::object());
}

TEST_F(Execution, EachTicketFieldIsTestedAgain) {
  struct Case {
    std::string key;
    ordered_json value;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"gate_failures", {"b", "a", 7}, {"7", "a", "b", "ticket_gate_failures_present"}},
      {"ok", 1, {"ticket_not_ready"}},
      {"real_bets_enabled", nullptr, {"ticket_real_bets_enabled"}},
      {"table_id", "3", {}},
      {"table_id", 4, {"table_id_not_allowed"}},
      {"table_id", true, {"table_id_not_allowed"}},
      {"amount", 1.0, {}},
      {"amount", "0.5", {}},
      {"amount", 1.01, {"amount_invalid"}},
      {"amount", false, {"amount_invalid"}},
      {"expires_at", "2030-01-01T12:00:00Z", {"ticket_expired"}},
      {"expires_at", "2030-01-01T12:00:00.000001Z", {}},
      {"expires_at", "later", {"ticket_expired"}},
      {"strategy", " Divu ", {}},
      {"strategy", ordered_json::array({"divu"}), {"strategy_not_allowed"}},
      {"chip_click_point", {{"x", "12.5"}, {"y", 1}}, {}},
      {"chip_click_point", {{"x", true}, {"y", 1}}, {"chip_click_point_invalid"}},
      {"target_click_points", ordered_json::array({{{"locator", " pragmatic.bet.red "}, {"x", 1}, {"y", 2}}}), {}},
      {"target_click_points",
       ordered_json::array({{{"locator", "pragmatic.bet.black"}, {"x", 1}, {"y", 2}}}),
       {"target_point_locator_mismatch"}},
      {"target_click_points",
       ordered_json::array({{{"locator", "a"}, {"x", 1}, {"y", 2}}, {{"locator", "a"}, {"x", 1}, {"y", 2}}}),
       {"target_click_point_invalid", "target_count_invalid"}},
      {"target_locators", ordered_json::array({"pragmatic.bet.red", "pragmatic.bet.black"}), {"target_count_invalid"}},
      {"target_locators", ordered_json::array({" pragmatic.bet.red"}), {"target_point_locator_mismatch"}},
  };
  for (const auto& c : cases) {
    ordered_json t = ticket;
    t[c.key] = c.value;
    const ordered_json r = run(t, nullptr, false);
    ordered_json expected = ordered_json::array();
    for (const auto& code : c.expected) expected.push_back(code);
    EXPECT_EQ(r["gate_failures"], expected) << c.key << "=" << c.value;
    EXPECT_EQ(r["status"], c.expected.empty() ? "dry_run" : "blocked") << c.key;
  }
}

TEST_F(Execution, WritingAResult) {
  const auto out = chain.dir.path / "result";
  ordered_json stored = write_pragmatic_execution_result(out, run(ticket, nullptr, false));
  EXPECT_EQ(stored["chip_click_point"], ticket["chip_click_point"]);
  EXPECT_EQ(std::prev(stored.end()).key(), "result_path");
  EXPECT_EQ(py_json_loads(kvaro::test::read_file(out / "execution_result.json")).dump(), stored.dump());
  stored = write_pragmatic_execution_result(out, {{"status", "blocked"}, {"chip_click_point", {{"x", 1}, {"y", 1}}}});
  EXPECT_EQ(stored["chip_click_point"], ordered_json::object());
  // The points stay only under a status of a run past its gates, read exactly.
  for (const auto& [status, kept] : std::vector<std::pair<ordered_json, bool>>{{"error", true},
                                                                               {"executed", true},
                                                                               {"dry_run", true},
                                                                               {"blocked", false},
                                                                               {"Executed", false},
                                                                               {"executed ", false},
                                                                               {5, false},
                                                                               {nullptr, false}}) {
    const ordered_json point = {{"x", 1}, {"y", 1}};
    stored = write_pragmatic_execution_result(out, {{"status", status}, {"chip_click_point", point}});
    EXPECT_EQ(stored["chip_click_point"], kept ? point : ordered_json::object()) << status.dump();
  }
  stored = write_pragmatic_execution_result(out, nullptr);
  std::vector<std::string> keys;
  for (const auto& item : stored.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"output_dir", "real_bets_enabled", "can_execute_real_bet",
                                            "chip_click_point", "target_click_points", "result_path"}));
}

std::string run_child(const std::string& ticket_file, const std::string& clicks, bool kill_first, int* status) {
  int out[2];
  if (::pipe(out) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    const std::string app = g_data->app.path.string();
    if (kill_first) {
      ::execl(CANARY_NONCE_CHILD, CANARY_NONCE_CHILD, app.c_str(), ticket_file.c_str(), clicks.c_str(),
              "kill-at-first-click", static_cast<char*>(nullptr));
    } else {
      ::execl(CANARY_NONCE_CHILD, CANARY_NONCE_CHILD, app.c_str(), ticket_file.c_str(), clicks.c_str(),
              static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, status, 0);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::size_t lines_of(const std::filesystem::path& p) {
  if (!std::filesystem::exists(p)) return 0;
  const std::string text = kvaro::test::read_file(p);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(Execution, AnotherProcessAndARestartRefuseAConsumedNonce) {
  const auto ticket_file = chain.dir.path / "execution_ticket.json";
  kvaro::test::write_file(ticket_file, ticket.dump());
  const auto clicks = chain.dir.path / "clicks.txt";
  int status = 0;
  EXPECT_EQ(run_child(ticket_file, clicks, false, &status), "executed");
  EXPECT_EQ(lines_of(clicks), 2u);
  EXPECT_EQ(run_child(ticket_file, clicks, false, &status), "blocked");
  EXPECT_EQ(lines_of(clicks), 2u);
  EXPECT_EQ(run(ticket, Clicks{}.fn())["gate_failures"], ordered_json::array({"one_shot_nonce_already_used"}));

  // Killed after the nonce was recorded and before the first click landed.
  clear_used_real_canary_nonces();
  std::filesystem::remove(clicks);
  run_child(ticket_file, clicks, true, &status);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(lines_of(clicks), 0u);
  EXPECT_EQ(run_child(ticket_file, clicks, false, &status), "blocked");
  EXPECT_EQ(lines_of(clicks), 0u);
}

TEST_F(Execution, NoClickWithoutItsNonceRecordedAtAnyWriteOfTheRecord) {
  // The record already holds other nonces, one of them torn by an earlier
  // crash: a new nonce must still land on its own line.
  const auto marker = chain.dir.path / "clicked";
  const auto prepare = [&] {
    clear_used_real_canary_nonces();
    std::filesystem::create_directories(used_real_canary_nonces_file().parent_path());
    kvaro::test::write_file(used_real_canary_nonces_file(), "\"old-1\"\n\"tor");
    std::filesystem::remove(marker);
  };
  const auto save = [&] {
    const ordered_json r = run(ticket, [&](double, double) {
      const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        (void)!::write(fd, "x\n", 2);
        ::close(fd);
      }
    });
    if (r["status"] != "executed") throw std::runtime_error("not executed");
  };
  const auto check = [&](int n) {
    if (!std::filesystem::exists(marker)) return;
    bool clicked_again = false;
    const ordered_json r = run(ticket, [&](double, double) { clicked_again = true; });
    EXPECT_EQ(r["gate_failures"], ordered_json::array({"one_shot_nonce_already_used"})) << "crash at " << n;
    EXPECT_FALSE(clicked_again);
  };
  const int points = kvaro::test::crash_at_every_file_operation(prepare, save, check);
  EXPECT_GE(points, 2);
  prepare();
  save();
  const std::string text = kvaro::test::read_file(used_real_canary_nonces_file());
  EXPECT_EQ(text, "\"old-1\"\n\"tor\n\"nonce-1\"\n");
}

}  // namespace
}  // namespace kvaro::canary
