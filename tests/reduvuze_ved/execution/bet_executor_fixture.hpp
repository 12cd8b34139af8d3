#pragma once
// The bet executor against a real journal and arm pointer in a temporary
// storage folder, real compiled plans, real authorizations and leases, and a
// scripted page (the page controller's answers, for the cases a live page
// cannot be made to give: a click that raises, an answer refused at a given
// index, a proof that throws). Its clicks run the lease's own claim, commit
// and finish, and check the journal's click audit just before each "native
// click" as the page's click executor does.
#include <sqlite3.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../support/real_bet_options.hpp"
#include "../config/arming_fixture.hpp"
#include "../plan/authorization_test_support.hpp"
#include "core/runtime/logging.hpp"
#include "reduvuze_ved/execution/bet_executor.hpp"
#include "reduvuze_ved/providers/locator_resolution.hpp"
#include "reduvuze_ved/providers/locator_tables.hpp"

namespace kvaro::execution::testing {

using plan::PlanValue;

// A capability map of `provider` with its own semantic locators, every target
// key and the given chips (texts in reais).
inline providers::SemanticCapabilityMap provider_map(const std::string& provider, const std::vector<std::string>& chips,
                                                     const std::string& table_id = "single") {
  std::vector<providers::ChipEntry> chip_entries;
  double x = 1;
  for (const std::string& chip : chips) {
    const std::string locator = provider == "evolution" || provider == "ezugi"
                                    ? providers::evolution_chip_locator_for_value(chip)
                                : provider == "skywind" ? providers::skywind_chip_locator_for_value(chip)
                                                        : providers::chip_locator_for_value(chip);
    chip_entries.emplace_back(Decimal::from_text(chip),
                              providers::SemanticTarget(locator, providers::TargetBox(x, 600, 30, 30), true, true));
    x += 40;
  }
  std::vector<providers::TargetEntry> targets;
  for (const auto& row : providers::PROVIDER_SEMANTIC_TARGET_LOCATORS) {
    if (row.provider != provider) continue;
    double y = 10;
    for (const auto& target : row.targets) {
      targets.emplace_back(
          std::string(target.key),
          providers::SemanticTarget(std::string(target.value), providers::TargetBox(20, y, 40, 20), true, true));
      y += 25;
    }
  }
  return providers::SemanticCapabilityMap::create(provider, table_id, "page-1", "frame-1", std::string(64, 'b'),
                                                  providers::Viewport(1280, 900, 1), chip_entries, targets, 1);
}

// What the scripted page does at one click index.
struct ClickScript {
  enum class Kind { click, refuse, raise, interrupt } kind = Kind::click;
  std::string rejection;  // the refusal's code
};

class ScriptedPage : public BetExecutorPage {
 public:
  explicit ScriptedPage(std::shared_ptr<ReduvuzeVEDController> controller) : controller_(std::move(controller)) {}

  std::shared_ptr<const plan::PlanController> plan_controller() const override { return controller_; }

  PreflightAnswer validate_plan_execution(const plan::PlanExecutionLease&) override {
    ++preflights;
    return preflight;
  }

  bool click_locator(const std::string& locator, const plan::PlanExecutionLease* execution) override {
    last_rejection.clear();
    const std::int64_t index = attempted++;
    if (before_click) before_click(index);
    const ClickScript script = scripts.count(index) ? scripts.at(index) : ClickScript{};
    if (script.kind == ClickScript::Kind::raise) throw std::runtime_error("segredo da pagina: falha do driver");
    if (script.kind == ClickScript::Kind::interrupt) throw BetExecutionInterrupted();
    if (script.kind == ClickScript::Kind::refuse) {
      last_rejection = script.rejection;
      return false;
    }
    if (execution == nullptr) return false;
    const auto claim = plan::claim_plan_click(*execution, *controller_, locator);
    if (!claim) {
      last_rejection = "click_rejected_claim_none";
      return false;
    }
    const auto& [context, claimed] = *claim;
    // The click audit: the attempt's latest record is this click's start.
    const auto events = context->journal->events(std::string(), context->attempt_id);
    const bool audited =
        !events.empty() && events.back().event_type == "click_started" && events.back().click_index == claimed;
    bool committed = false;
    if (audited) {
      committed = plan::commit_plan_click(*execution, *controller_, claimed, [&] {
        clicked.push_back(locator);
        if (pointer_path_checked.empty()) return;
        pointer_present_at_click.push_back(std::filesystem::exists(pointer_path_checked));
      });
    }
    plan::finish_plan_click(*execution, *controller_, claimed, committed);
    if (!committed) last_rejection = audited ? "click_rejected_commit_refused" : "click_rejected_audit_mismatch";
    return committed;
  }

  std::string last_plan_click_rejection() const override { return last_rejection; }

  table::TableIdentityRevalidation revalidate_table_identity(const providers::SemanticCapabilityMap&) override {
    ++revalidations;
    if (revalidation_throws) throw std::runtime_error("probe failed");
    return table::TableIdentityRevalidation(revalidation_code == "ok", revalidation_code, 1);
  }

  bool can_confirm_financial_effect() const override { return has_confirmation; }

  std::optional<table::FooterProof> confirm_plan_financial_effect(const plan::PlanExecutionLease&) override {
    ++confirmations;
    if (confirm) return confirm();
    return proof;
  }

  bool pause_unless_stopped(double seconds) override {
    pauses.push_back(seconds);
    if (on_pause) on_pause(static_cast<std::int64_t>(pauses.size()) - 1);
    return !stop_at_pause || static_cast<std::int64_t>(pauses.size()) - 1 != *stop_at_pause;
  }

  // ---- the script ----
  PreflightAnswer preflight = true;
  std::map<std::int64_t, ClickScript> scripts;
  std::function<void(std::int64_t)> before_click;
  std::function<void(std::int64_t)> on_pause;
  std::optional<std::int64_t> stop_at_pause;
  std::string revalidation_code = "ok";
  bool revalidation_throws = false;
  bool has_confirmation = true;
  std::optional<table::FooterProof> proof;
  std::function<std::optional<table::FooterProof>()> confirm;
  std::string pointer_path_checked;

  // ---- what happened ----
  std::int64_t preflights = 0;
  std::int64_t revalidations = 0;
  std::int64_t confirmations = 0;
  std::int64_t attempted = 0;
  std::vector<std::string> clicked;
  std::vector<bool> pointer_present_at_click;
  std::vector<double> pauses;
  std::string last_rejection;

 private:
  std::shared_ptr<ReduvuzeVEDController> controller_;
};

class CapturedBetLog : public LogHandler {
 public:
  std::vector<std::string> lines;

 protected:
  void emit(const std::string& text) override { lines.push_back(text); }
};

// The executor's log lines, emptied by each call (one handler per test binary).
inline std::shared_ptr<CapturedBetLog> bet_log() {
  static const std::shared_ptr<CapturedBetLog> log = [] {
    auto handler = std::make_shared<CapturedBetLog>();
    get_logger(BET_EXECUTOR_LOGGER)->set_level(Level::Info);
    get_logger(BET_EXECUTOR_LOGGER)->add_handler(handler);
    return handler;
  }();
  log->lines.clear();
  return log;
}

// A compiled, authorized plan of one recommendation on the fixture's map.
struct Compiled {
  std::shared_ptr<const plan::StrategyExecutionPlan> plan;
  plan::PlanSessionBinding binding;
  std::shared_ptr<const plan::PlanAuthorizationToken> token;
};

class BetExecutorTest : public kvaro::testing::ArmingTest {
 protected:
  void SetUp() override {
    ArmingTest::SetUp();
    controller = plan::testing::idle_controller();
    page = std::make_shared<ScriptedPage>(controller);
    page->pointer_path_checked = pointer;
    use_map(provider_map("playtech", {"5", "10", "25", "100"}));
    make_journal();
  }

  void use_map(providers::SemanticCapabilityMap m) {
    map = std::make_shared<const providers::SemanticCapabilityMap>(std::move(m));
  }

  static PlanValue red(double amount = 5.0) {
    return PlanValue::map({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", amount}, {"signal_id", "s-1"}});
  }
  static PlanValue dozens(double per_dozen, std::vector<int> which = {1, 3}) {
    PlanValue::List list;
    for (int d : which) list.emplace_back(d);
    return PlanValue::map({{"strategy", "ardelo"},
                           {"dozens", PlanValue(list)},
                           {"bet_per_dozen", per_dozen},
                           {"bet_size", per_dozen * static_cast<double>(which.size())},
                           {"signal_id", "s-2"}});
  }

  Compiled compile(const PlanValue& recommendation, const std::string& session = "S1") {
    auto compiled =
        std::make_shared<const plan::StrategyExecutionPlan>(plan::compile_strategy_plan(recommendation, *map));
    plan::PlanSessionBinding binding = plan::PlanSessionBinding::from_capability_map(session, *map);
    auto token = std::make_shared<const plan::PlanAuthorizationToken>(
        std::get<plan::PlanAuthorizationToken>(plan::issue_plan_authorization(controller, binding, *compiled)));
    return Compiled{compiled, binding, token};
  }

  // The options of a real submission on the fixture's table (caps 100 and
  // 500, no pause between clicks), and an executor built from them.
  BetExecutorOptions real_options() {
    BetExecutorOptions o = test::real_bet_options(map, store, Decimal(100), Decimal(500), journal());
    o.click_delay = 0.0;
    return o;
  }
  ChromiumBetExecutor real_executor(const BetExecutorOptions& options) { return ChromiumBetExecutor(page, options); }
  ChromiumBetExecutor real_executor() { return real_executor(real_options()); }

  JournalResult arm_for(const std::string& max_amount = "100.00", const std::string& max_total = "500.00") {
    return create_plan_real_bet_arm(store, map->provider(), map->table_id(), max_amount, max_total, 120.0);
  }

  // The attempt's events as "type" or "type:index:kind" or "type:reason".
  std::vector<std::string> trail(const std::string& attempt_id) {
    std::vector<std::string> out;
    for (const AuditEvent& e : journal()->events(std::string(), attempt_id)) {
      std::string line = e.event_type;
      if (e.click_index) line += ":" + std::to_string(*e.click_index);
      if (e.event_type == "click_started" && e.click_kind) line += ":" + *e.click_kind;
      if (e.reason_code) line += ":" + *e.reason_code;
      out.push_back(line);
    }
    return out;
  }

  // Ends an attempt as the operator does (uncertain, then reconciled), so that
  // the table can be armed again.
  void end_by_hand(const std::string& attempt_id) {
    if (journal()->attempt_state(attempt_id).state != "uncertain")
      journal()->mark_uncertain(attempt_id, std::string("execution_failed"));
    journal()->reconcile_attempt(attempt_id, std::string("reconciled_no_effect"));
  }

  // Runs `body` expecting a ChromiumBetError; gives it.
  template <class F>
  static ChromiumBetError refusal(F&& body) {
    try {
      body();
    } catch (const ChromiumBetError& e) {
      return e;
    }
    ADD_FAILURE() << "no ChromiumBetError";
    return ChromiumBetError("");
  }

  std::shared_ptr<ReduvuzeVEDController> controller;
  std::shared_ptr<ScriptedPage> page;
  std::shared_ptr<const providers::SemanticCapabilityMap> map;
};

}  // namespace kvaro::execution::testing
