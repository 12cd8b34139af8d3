// The click executor without a browser: the per-click round and time-window
// checks and the click estimate, the locator families, the Evolution ticket's
// state (claims, finishes, cancels, identity), its install refusals, and its
// journal arm check on a real journal in a temporary storage folder.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "../../core/live_source/collector_test_support.hpp"
#include "reduvuze_ved/config/browser_config.hpp"
#include "reduvuze_ved/config/latch_table.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/execution/click_executor.hpp"
#include "reduvuze_ved/journal/real_bet_journal.hpp"
#include "reduvuze_ved/playwright/js_value.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "ticket_test_support.hpp"

namespace kvaro::execution {
namespace {

using kvaro::test::TempDir;
using testing::make_ticket;

TEST(PlanClickChecks, RoundStateIsJudgedOnPlaytechOnly) {
  test::LogCapture log("reduvuze_ved.controller");
  const auto never = [] { return false; };
  const pw::JsValue none(nullptr);
  EXPECT_EQ(plan_round_refusal("evolution", 0, none, never), "");
  EXPECT_EQ(plan_round_refusal("evolution", 0, pw::JsValue("SEM MAIS APOSTAS"), never), "");
  EXPECT_EQ(plan_round_refusal("playtech", 0, none, never), "click_rejected_round_closed") << "no dealer message";
  EXPECT_EQ(plan_round_refusal("playtech", 4, none, never), "click_rejected_round_closed");
  EXPECT_EQ(plan_round_refusal("playtech", 0, pw::JsValue(7), never), "click_rejected_round_closed");
  EXPECT_EQ(plan_round_refusal("playtech", 0, pw::JsValue("Últimas apostas"), never), "click_rejected_round_closing");
  EXPECT_TRUE(log.has("WARNING|plan: 'ultimas apostas' no inicio; plano nao iniciado"));
  EXPECT_EQ(plan_round_refusal("playtech", 3, pw::JsValue("last bets"), never), "") << "a plan begun goes on";
  int asked = 0;
  const auto late = [&] {
    ++asked;
    return true;
  };
  EXPECT_EQ(plan_round_refusal("playtech", 0, pw::JsValue("FAÇA SUAS APOSTAS"), late), "click_rejected_plan_wont_fit");
  EXPECT_EQ(plan_round_refusal("playtech", 1, pw::JsValue("FAÇA SUAS APOSTAS"), late), "");
  EXPECT_EQ(asked, 1) << "the window is judged at the first click only";
}

TEST(PlanClickChecks, TheWindowAndTheEstimate) {
  test::LogCapture log("reduvuze_ved.controller");
  // 20 clicks of 0.35 s from 9.9 s after the number end at 16.9 s: they fit.
  EXPECT_FALSE(plan_wont_fit(100.0, 20, 0.35, 109.9));
  EXPECT_FALSE(plan_wont_fit(100.0, 20, 0.25, 112.0)) << "exactly 17.0 s still fits";
  EXPECT_TRUE(plan_wont_fit(100.0, 20, 0.35, 110.2));
  EXPECT_TRUE(log.has("WARNING|plan: nao cabe na janela (previsto 17.2s apos resultado, 20 cliques)"));
  EXPECT_FALSE(plan_wont_fit(std::nullopt, 20, 0.35, 1e9));
  EXPECT_FALSE(plan_wont_fit(std::numeric_limits<double>::infinity(), 20, 0.35, 1e9));
  EXPECT_FALSE(plan_wont_fit(std::numeric_limits<double>::quiet_NaN(), 20, 0.35, 1e9));
  EXPECT_DOUBLE_EQ(next_plan_click_seconds(std::nullopt, 1.35), 0.65);
  EXPECT_DOUBLE_EQ(next_plan_click_seconds(0.65, 0.65), 0.65);
}

pw::JsValue evidence(const std::vector<std::tuple<std::string, bool, bool>>& items) {
  pw::JsArray out;
  double x = 10;
  for (const auto& [locator, enabled, hit] : items) {
    out.push_back(pw::JsValue(pw::JsObject{{"locator", pw::JsValue(locator)},
                                           {"x", pw::JsValue(x)},
                                           {"y", pw::JsValue(10.0)},
                                           {"width", pw::JsValue(56.0)},
                                           {"height", pw::JsValue(56.0)},
                                           {"visible", pw::JsValue(true)},
                                           {"enabled", pw::JsValue(enabled)},
                                           {"hit_test", pw::JsValue(hit)},
                                           {"layout_visible", pw::JsValue(true)}}));
    x += 66;
  }
  return pw::JsValue(out);
}

TEST(PlanClickChecks, AChipOutOfViewIsOneEnabledItemWithoutHit) {
  const std::string chip = "chipsPanel.chip500";
  EXPECT_TRUE(plan_chip_out_of_view(evidence({{chip, true, false}, {"chipsPanel.chip100", true, true}}), chip));
  EXPECT_FALSE(plan_chip_out_of_view(evidence({{chip, true, false}, {chip, true, false}}), chip)) << "two items";
  EXPECT_FALSE(plan_chip_out_of_view(evidence({{chip, true, true}}), chip)) << "hit";
  EXPECT_FALSE(plan_chip_out_of_view(evidence({{chip, false, false}}), chip)) << "disabled";
  EXPECT_FALSE(plan_chip_out_of_view(evidence({}), chip));
  EXPECT_FALSE(plan_chip_out_of_view(pw::JsValue("no list"), chip));
}

TEST(PlanClickChecks, LocatorFamilies) {
  for (const char* l : {"evolution.chip.5", "evolution.bet.red"}) {
    EXPECT_TRUE(is_evolution_financial_locator(l)) << l;
    EXPECT_TRUE(is_betting_family_locator(l)) << l;
  }
  for (const char* l : {"evolution.chips", "evolution.betting", "Evolution.bet.red", "chipsPanel.chip500", ""})
    EXPECT_FALSE(is_evolution_financial_locator(l)) << l;
  for (const char* l : {"chipsPanel.chip500", "betPlace.spots50x50-red", "pragmatic.bet.red", "skywind.bet.red",
                        "skywind.chip.5", "semantic.color.red"})
    EXPECT_TRUE(is_betting_family_locator(l)) << l;
  for (const char* l : {"ui.fechar", "footer.balance", "evolution.lobby", "pragmatic.menu", "", "chipspanel.chip500"})
    EXPECT_FALSE(is_betting_family_locator(l)) << l;
  EXPECT_EQ(preflight_refusal_code(PreflightAnswer::insufficient_balance), "insufficient_balance");
  EXPECT_EQ(preflight_refusal_code(PreflightAnswer::footer_not_ready), "footer_not_ready");
  EXPECT_EQ(preflight_refusal_code(PreflightAnswer::refused), "");
}

TEST(ExecutionTicketState, ChipThenRedIsConsumed) {
  ExecutionTicketLease s;
  EXPECT_FALSE(s.claim("evolution.chip.5")) << "no ticket: nothing changes";
  const auto t = make_ticket("t1");
  ASSERT_TRUE(s.install(t));
  const auto c0 = s.claim("evolution.chip.5");
  ASSERT_TRUE(c0);
  EXPECT_EQ(c0->first, t);
  EXPECT_EQ(c0->second, 0);
  EXPECT_TRUE(s.claim_is_current(t, 0));
  EXPECT_FALSE(s.claim_is_current(t, 1)) << "another index";
  EXPECT_FALSE(s.claim_is_current(std::make_shared<EvolutionExecutionTicket>(*t), 0)) << "an equal copy is not it";
  EXPECT_FALSE(s.install(make_ticket("t2"))) << "no install while a click is in flight";
  s.finish(t, 0, true);
  EXPECT_FALSE(s.lease());
  EXPECT_EQ(s.next_index(), 1);
  EXPECT_FALSE(s.claim_is_current(t, 0)) << "released";
  ASSERT_TRUE(s.claim("evolution.bet.red"));
  s.finish(t, 1, true);
  EXPECT_FALSE(s.installed()) << "consumed";
  EXPECT_FALSE(s.claim("evolution.bet.red"));
}

TEST(ExecutionTicketState, EveryFailedTryEndsTheTicket) {
  ExecutionTicketLease s;
  // Out of order.
  s.install(make_ticket("t1"));
  EXPECT_FALSE(s.claim("evolution.bet.red"));
  EXPECT_FALSE(s.installed());
  EXPECT_FALSE(s.claim("evolution.chip.5")) << "revoked for good";
  // The chip again after the chip.
  auto t = make_ticket("t2");
  s.install(t);
  s.claim("evolution.chip.5");
  s.finish(t, 0, true);
  EXPECT_FALSE(s.claim("evolution.chip.5"));
  EXPECT_FALSE(s.installed());
  // A click not made.
  t = make_ticket("t3");
  s.install(t);
  s.claim("evolution.chip.5");
  s.finish(t, 0, false);
  EXPECT_FALSE(s.installed());
  // A second claim while one is in flight revokes; the lease stays until its finish.
  t = make_ticket("t4");
  s.install(t);
  s.claim("evolution.chip.5");
  EXPECT_FALSE(s.claim("evolution.chip.5"));
  EXPECT_FALSE(s.installed());
  EXPECT_TRUE(s.lease());
  EXPECT_FALSE(s.claim_is_current(t, 0));
  s.finish(make_ticket("other"), 0, true);
  EXPECT_TRUE(s.lease()) << "another claim's finish changes nothing";
  s.finish(t, 0, true);
  EXPECT_FALSE(s.lease());
  EXPECT_FALSE(s.installed()) << "a cancelled or revoked ticket only has its lease released";
}

TEST(ExecutionTicketState, CancelAndReplace) {
  ExecutionTicketLease s;
  const auto first = make_ticket("t1"), second = make_ticket("t2");
  s.install(first);
  s.install(second);
  s.cancel("t1");
  EXPECT_EQ(s.installed(), second) << "the replaced ticket's id cancels nothing";
  s.cancel("");
  s.cancel("t9");
  EXPECT_EQ(s.installed(), second);
  s.claim("evolution.chip.5");
  s.cancel("t2");
  EXPECT_FALSE(s.installed());
  EXPECT_TRUE(s.lease()) << "cancel leaves the lease";
  EXPECT_FALSE(s.claim_is_current(second, 0));
  s.finish(second, 0, true);
  EXPECT_FALSE(s.lease());
  EXPECT_FALSE(s.installed());
}

// A click executor over a controller that is never started.
struct Idle {
  Idle() {
    ReduvuzeVEDConfig c;
    c.storage_dir = (tmp.path() / "storage").string();
    ControllerPlatform no_driver;
    no_driver.driver.cli_js = "/nonexistent/playwright-core/cli.js";
    controller = std::make_shared<ReduvuzeVEDController>(c, no_driver);
    probe = std::make_unique<table::TableProbe>(controller);
    reader = std::make_shared<table::FooterReader>(controller, *probe);
    exec = std::make_unique<ClickExecutor>(controller, *probe, reader);
  }
  ~Idle() { controller->stop(0.0); }
  const std::string& storage() const { return controller->config.storage_dir; }

  TempDir tmp;
  std::shared_ptr<ReduvuzeVEDController> controller;
  std::unique_ptr<table::TableProbe> probe;
  std::shared_ptr<table::FooterReader> reader;
  std::unique_ptr<ClickExecutor> exec;
};

constexpr const char* kArm = "0f8fad5b-d9cb-469f-a165-70867728950e";

ClickExecutor::TicketInstall valid_install() {
  ClickExecutor::TicketInstall in;
  in.provider = "evolution";
  in.table_id = "single";
  in.arm_id = kArm;
  in.page_token = "page:1";
  in.frame_token = "frame:2";
  in.balance_signal_id = "data-role:balance:0";
  in.stake_signal_id = "data-testid:total-bet:0";
  in.balance_text = "R$ 5,00";
  in.stake_text = "R$ 0,00";
  return in;
}

std::string install_error(ClickExecutor& exec, const ClickExecutor::TicketInstall& in) {
  try {
    exec.install_evolution_execution_ticket(in);
    return "installed";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

TEST(ExecutionTicketInstall, RefusalsComeBeforeTheLifecycle) {
  Idle idle;
  using In = ClickExecutor::TicketInstall;
  struct Case {
    const char* name;
    std::function<void(In&)> change;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"valid, on a controller not running", [](In&) {}, "chromium_lifecycle_stopped"},
      {"provider Evolution", [](In& i) { i.provider = "Evolution"; }, "evolution_financial_snapshot_invalid"},
      {"another table id", [](In& i) { i.table_id = "mesa"; }, "evolution_financial_snapshot_invalid"},
      {"a token with a leading zero", [](In& i) { i.page_token = "page:01"; }, "evolution_financial_snapshot_invalid"},
      {"balance 4,99", [](In& i) { i.balance_text = "R$ 4,99"; }, "evolution_execution_ticket_invalid"},
      {"stake 5,00", [](In& i) { i.stake_text = "R$ 5,00"; }, "evolution_execution_ticket_invalid"},
      {"arm in upper case", [](In& i) { i.arm_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; },
       "evolution_execution_ticket_invalid"},
      {"arm of version 1", [](In& i) { i.arm_id = "0f8fad5b-d9cb-169f-a165-70867728950e"; },
       "evolution_execution_ticket_invalid"},
      {"result count -1", [](In& i) { i.result_count = -1; }, "evolution_execution_ticket_invalid"},
      {"three results, no last number", [](In& i) { i.result_count = 3; }, "evolution_execution_ticket_invalid"},
      {"last number 37", [](In& i) { i.last_number = 37; }, "evolution_execution_ticket_invalid"},
      {"last number -1", [](In& i) { i.last_number = -1; }, "evolution_execution_ticket_invalid"},
      {"last numbers 0 and 36 pass", [](In& i) { i.last_number = 36; }, "chromium_lifecycle_stopped"},
      {"a stake of 0.00 BRL is zero", [](In& i) { i.stake_text = "0.00 BRL"; }, "chromium_lifecycle_stopped"},
  };
  for (const Case& c : cases) {
    In in = valid_install();
    c.change(in);
    EXPECT_EQ(install_error(*idle.exec, in), c.error) << c.name;
  }
  EXPECT_FALSE(idle.exec->ticket_state().installed());
  // Without a ticket, an Evolution chip or spot is refused at once.
  EXPECT_FALSE(idle.exec->click_locator("evolution.chip.5"));
  EXPECT_FALSE(idle.exec->click_locator("chipsPanel.chip500"));
}

// The journal of the idle executor's storage folder with one Evolution
// attempt admitted under a new arm.
struct ArmJournal {
  explicit ArmJournal(const Idle& idle) : journal(_real_bet_journal(idle.storage(), false, true)) {
    std::tie(arm, attempt) = testing::admit_ticket_attempt(*journal);
  }
  std::shared_ptr<RealBetJournal> journal;
  std::string arm, attempt;
};

TEST(ExecutionTicketArm, TheJournalTrailOfEachClick) {
  Idle idle;
  auto t = std::make_shared<EvolutionExecutionTicket>(*make_ticket("t1"));
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 0)) << "no journal: none is created";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(idle.storage()) / std::string(JOURNAL_FILENAME)));

  ArmJournal j(idle);
  t->arm_id = j.arm;
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 0)) << "admitted only";
  ASSERT_TRUE(
      j.journal->start_click(j.attempt, std::int64_t{0}, std::string("chip"), std::string("evolution.chip.5")).ok);
  EXPECT_TRUE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 0));
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 1)) << "the chip's completion missing";
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 2));
  auto other = std::make_shared<EvolutionExecutionTicket>(*t);
  other->arm_id = "1f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*other, 0)) << "another arm";
  auto another_chip = std::make_shared<EvolutionExecutionTicket>(*t);
  another_chip->allowed_locators.first = "evolution.chip.25";
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*another_chip, 0)) << "another locator";

  // A pointer file present before the lookup refuses, also when it was invalid and removed.
  const std::string pointer = real_bets_arm_file(idle.storage());
  std::ofstream(pointer) << "{}";
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 0));
  EXPECT_FALSE(std::filesystem::exists(pointer)) << "the lookup removed it";
  EXPECT_TRUE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 0));
  // A latch on the pointer path.
  {
    AnnotatedRecursiveLock lock(real_bets_arm_lock());
    _latch_real_bets(pointer);
  }
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 0));
  {
    AnnotatedRecursiveLock lock(real_bets_arm_lock());
    _clear_real_bets_latch(pointer);
  }

  ASSERT_TRUE(j.journal->complete_click(j.attempt, std::int64_t{0}).ok);
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 1)) << "state click_completed";
  ASSERT_TRUE(
      j.journal->start_click(j.attempt, std::int64_t{1}, std::string("target"), std::string("evolution.bet.red")).ok);
  EXPECT_TRUE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 1));
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 0)) << "one event more than click 0's trail";
  ASSERT_TRUE(j.journal->fail_click(j.attempt, std::int64_t{1}, std::string("click_rejected_not_executed")).ok);
  EXPECT_FALSE(idle.exec->evolution_execution_ticket_arm_is_current(*t, 1));
}

}  // namespace
}  // namespace kvaro::execution
