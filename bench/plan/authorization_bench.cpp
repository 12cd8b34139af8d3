// The plan authorization on its hot paths: issue plus consumption of one
// token against the bare HMAC-SHA-256 of the same signed payload (the part
// neither can skip), the four protocol calls of one click (claim, is-current,
// commit with an empty click, finish), and the page's click audit on a journal
// that holds 10,000 finished attempts besides the live one.
//
// Ratio of interest: BM_IssueAndConsume / BM_BareHmacOfTheSamePayload.
// Per click: BM_ClickProtocolOneClick (µs), BM_ClickAuditOn10000Attempts (ms;
// the click's whole page task has 6.0 s).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/execution/plan_click_audit.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "util/digest.hpp"
#include "util/pyjson.hpp"
#include "util/random_hex.hpp"

namespace {

using namespace kvaro;
using namespace kvaro::plan;

std::shared_ptr<const SemanticCapabilityMap> table_map() {
  const std::vector<std::string> keys = {"color.red", "color.black", "dozen.1", "dozen.2", "dozen.3"};
  std::vector<providers::ChipEntry> chips;
  double x = 1;
  for (const char* chip : {"0.5", "1", "2.5", "5", "20", "50", "100"}) {
    chips.emplace_back(
        Decimal::from_text(chip),
        providers::SemanticTarget(std::string("chip.") + chip, providers::TargetBox(x, 650, 32, 32), true, true));
    x += 40;
  }
  std::vector<providers::TargetEntry> targets;
  double y = 1;
  for (const std::string& key : keys) {
    targets.emplace_back(key,
                         providers::SemanticTarget("spot." + key, providers::TargetBox(100, y, 40, 30), true, true));
    y += 40;
  }
  return std::make_shared<const SemanticCapabilityMap>(SemanticCapabilityMap::create(
      "playtech", "T1", "P1", "F1", std::string(64, 'a'), providers::Viewport(1280, 720, 1), chips, targets, 1));
}

struct Fixture {
  std::shared_ptr<ReduvuzeVEDController> controller;
  std::shared_ptr<const SemanticCapabilityMap> map;
  StrategyExecutionPlan plan;
  PlanSessionBinding binding;
};

Fixture& fixture() {
  static Fixture f = [] {
    ControllerPlatform p;
    p.driver.cli_js = "/nonexistent/playwright-core/cli.js";
    auto controller = std::make_shared<ReduvuzeVEDController>(ReduvuzeVEDConfig{}, p);
    auto map = table_map();
    using V = PlanValue;
    StrategyExecutionPlan plan = compile_strategy_plan(V::map({{"strategy", "ardelo"},
                                                               {"dozens", V::list({1, 3})},
                                                               {"bet_per_dozen", 7},
                                                               {"bet_size", 14},
                                                               {"signal_id", "sig-1"}}),
                                                       *map);
    PlanSessionBinding binding = PlanSessionBinding::from_capability_map("S1", *map);
    return Fixture{controller, map, std::move(plan), std::move(binding)};
  }();
  return f;
}

PlanExecutionLease new_lease(const Fixture& f) {
  auto token = std::get<PlanAuthorizationToken>(issue_plan_authorization(f.controller, f.binding, f.plan));
  return std::get<PlanExecutionLease>(consume_plan_authorization(token, f.controller, f.binding, f.plan, f.map));
}

void BM_IssueAndConsume(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    PlanExecutionLease lease = new_lease(f);
    close_plan_execution(lease);
  }
}
BENCHMARK(BM_IssueAndConsume);

void BM_BareHmacOfTheSamePayload(benchmark::State& state) {
  const Fixture& f = fixture();
  nlohmann::json payload = {{"capability_map_sha256", f.plan.capability_map_sha256},
                            {"controller_identity", 140000000000000},
                            {"frame_id", "F1"},
                            {"level", nullptr},
                            {"lineage", nullptr},
                            {"nonce", std::string(64, '7')},
                            {"page_id", "P1"},
                            {"plan_sha256", f.plan.plan_sha256},
                            {"provider", "playtech"},
                            {"session_id", "S1"},
                            {"signal_id", f.plan.signal_id},
                            {"structural_fingerprint", std::string(64, 'a')},
                            {"table_id", "T1"}};
  const std::string bytes = canonical_json(payload);
  const std::string key(32, '\x42');
  for (auto _ : state) benchmark::DoNotOptimize(hmac_sha256(key, bytes));
}
BENCHMARK(BM_BareHmacOfTheSamePayload);

void BM_ClickProtocolOneClick(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto& seq = f.plan.physical_locator_sequence;
  std::optional<PlanExecutionLease> lease;
  std::size_t i = seq.size();
  for (auto _ : state) {
    if (i == seq.size()) {
      state.PauseTiming();
      if (lease) close_plan_execution(*lease);
      lease = new_lease(f);
      bind_plan_execution(*lease, *f.controller, nullptr, "ARM1", "ATT1");
      i = 0;
      state.ResumeTiming();
    }
    auto claim = claim_plan_click(*lease, *f.controller, seq[i]);
    const auto index = claim->second;
    benchmark::DoNotOptimize(plan_click_is_current(*lease, *f.controller, index));
    benchmark::DoNotOptimize(commit_plan_click(*lease, *f.controller, index, [] {}));
    finish_plan_click(*lease, *f.controller, index, true);
    ++i;
  }
  if (lease) close_plan_execution(*lease);
}
BENCHMARK(BM_ClickProtocolOneClick)->Unit(benchmark::kMicrosecond);

// 10,000 attempts, each admitted and reconciled before its first click, then
// the live attempt with click 0 started. On /dev/shm: building it is not what
// is measured.
void BM_ClickAuditOn10000Attempts(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::filesystem::path dir =
      std::filesystem::path("/dev/shm") / ("kvaro-audit-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  JournalOpenOptions o;
  o.initialize = true;
  auto journal = std::make_shared<RealBetJournal>(dir, std::string("session-1"), std::string("run-1"), o);
  AttemptContext c;
  c.provider = "playtech";
  c.strategy = "ardelo";
  c.target_contract = R"({"target":[1,3]})";
  c.plan_sha256 = f.plan.plan_sha256;
  c.amount_per_target = std::string("7.00");
  c.total_amount = std::string("14.00");
  c.click_count = static_cast<std::int64_t>(f.plan.physical_locator_sequence.size());
  const auto admit = [&](const std::string& table) {
    const JournalResult arm =
        journal->create_arm(std::string("playtech"), table, std::string("10"), std::string("20"), 300.0);
    c.table_id = table;
    const JournalResult a = journal->admit_attempt(arm.arm_id, c);
    if (!a.ok) throw std::runtime_error("admit: " + a.reason_code);
    return a;
  };
  // One attempt ended through the journal (admitted, uncertain, reconciled
  // before any target), then 9,999 copies of its rows under fresh ids in one
  // transaction: the journal's own writes scan for pending attempts and would
  // take most of an hour to write 10,000.
  const JournalResult first = admit("T100");
  if (!journal->mark_uncertain(first.attempt_id, std::string("execution_failed")).ok ||
      !journal->reconcile_pre_target_attempt(first.attempt_id).ok)
    throw std::runtime_error("could not end the template attempt");
  journal->transaction([&](journal::SqliteConnection& db) {
    for (int n = 1; n < 10000; ++n) {
      const std::string arm = *uuid4_text(), attempt = *uuid4_text();
      const std::string table = "T" + std::to_string(n % 50 + 100);
      db.run(
          "INSERT INTO arms SELECT ?, created_at, expires_at, creator_run_id, session_id, provider, ?, "
          "max_amount, max_total_amount, schema_version FROM arms WHERE arm_id = ?",
          {arm, table, first.arm_id});
      db.run(
          "INSERT INTO attempts SELECT ?, ?, admitted_at, settlement_deadline, run_id, provider, ?, strategy, "
          "round_id, target_contract, plan_sha256, amount_per_target, total_amount, click_count, schema_version "
          "FROM attempts WHERE attempt_id = ?",
          {attempt, arm, table, first.attempt_id});
      db.run(
          "INSERT INTO audit_events (event_type, event_at, arm_id, attempt_id, run_id, click_index, click_kind, "
          "locator_key, round_id, amount, balance, result_number, result_color, payout_amount, reason_code) "
          "SELECT event_type, event_at, ?, CASE WHEN attempt_id IS NULL THEN NULL ELSE ? END, run_id, "
          "click_index, click_kind, locator_key, round_id, amount, balance, result_number, result_color, "
          "payout_amount, reason_code FROM audit_events WHERE arm_id = ? ORDER BY event_seq",
          {arm, attempt, first.arm_id});
    }
  });
  if (journal->pending_attempt().status != "none") throw std::runtime_error("a copied attempt is pending");
  const JournalResult live = admit("T1");
  const PlanExecutionLease lease = new_lease(f);
  bind_plan_execution(lease, *f.controller, journal, live.arm_id, live.attempt_id);
  journal->start_click(live.attempt_id, std::int64_t{0}, std::string("chip"), f.plan.physical_locator_sequence[0]);
  const ExecutionContextRef ctx = plan_execution_context(lease, *f.controller);
  if (!execution::plan_click_audit_is_current(*ctx, 0)) throw std::runtime_error("the audit refused the live click");
  for (auto _ : state) benchmark::DoNotOptimize(execution::plan_click_audit_is_current(*ctx, 0));
  close_plan_execution(lease);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ClickAuditOn10000Attempts)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
