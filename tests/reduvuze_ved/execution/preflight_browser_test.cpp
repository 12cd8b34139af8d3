// The plan preflight against Debian's chromium, headed under Xvfb, on the
// fixture casino: its answers on the Playtech and Evolution footers, the
// after-win wait and its reuse of the admission's stable proof, the strict
// mode of an Original level-0 plan with its drift record, and the refusals of
// the lease and of a page task that does not finish.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../../core/live_source/collector_test_support.hpp"
#include "plan_click_rig.hpp"
#include "ticket_test_support.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::execution {
namespace {

using namespace std::chrono_literals;
using testing::PlanClickRig;

class PreflightBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

void footer(PlanClickRig& r, const nlohmann::json& texts) {
  r.b.casino.clear_faults();
  if (!texts.is_null()) r.b.casino.set_fault("footer_texts", texts);
  ASSERT_TRUE(r.b.wait_in_table(texts.is_null() ? "Object.keys(window.casinoState.faults).length === 0"
                                                : "window.casinoState.faults.footer_texts !== undefined"));
}

const providers::PlaytechFinancialSnapshot* bound_playtech(const PlanClickRig& r) {
  const auto ctx = r.context();
  const auto* s = std::any_cast<providers::FinancialSnapshot>(&ctx->financial_snapshot);
  return s ? std::get_if<providers::PlaytechFinancialSnapshot>(s) : nullptr;
}

TEST_F(PreflightBrowser, PlaytechAnswers) {
  test::LogCapture log("reduvuze_ved.controller");
  PlanClickRig r;
  r.open("playtech");
  struct Case {
    const char* name;
    nlohmann::json texts;
    double amount;
    PreflightAnswer answer;
    bool bound;
  };
  const std::vector<Case> cases = {
      {"stake 0, balance covers", nullptr, 25, PreflightAnswer::passed, true},
      {"a residual stake", {{"stake", "R$ 5,00"}}, 25, PreflightAnswer::footer_not_ready, false},
      {"balance short of the total", {{"balance", "R$ 20,00"}}, 25, PreflightAnswer::insufficient_balance, false},
      {"balance exactly the total", {{"balance", "R$ 25,00"}}, 25, PreflightAnswer::passed, true},
      {"no stake field, no win", {{"stake", nullptr}}, 25, PreflightAnswer::passed, false},
      {"an unreadable footer", {{"balance", "saldo"}}, 25, PreflightAnswer::passed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    footer(r, c.texts);
    r.authorize_red(c.amount);
    EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), c.answer);
    EXPECT_EQ(bound_playtech(r) != nullptr, c.bound);
    plan::close_plan_execution(*r.lease);
  }

  // After a paid round the footer must hold still 1.2 s apart; a footer that
  // moves is not bound.
  footer(r, {{"stake", nullptr}, {"win", "R$ 10,00"}});
  r.authorize_red(25);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::passed);
  const auto* settled = bound_playtech(r);
  ASSERT_NE(settled, nullptr);
  EXPECT_TRUE(settled->after_win());
  EXPECT_TRUE(log.has("INFO|TIMING preflight apos vitoria: win=10.00 estavel=sim espera="));
  const providers::PlaytechFinancialSnapshot after_win = *settled;

  // The admission's stable proof of that very footer, 1.3 s old, stands in
  // for the wait; one younger than 1.2 s does not (and is used up all the same).
  r.reader->set_playtech_stable_proof(
      table::StableProof{r.map->map_sha256(), r.context()->generation, after_win, monotonic_seconds() - 1.3});
  r.authorize_red(25);
  const auto t0 = steady_now();
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::passed);
  EXPECT_LT(std::chrono::duration<double>(steady_now() - t0).count(), 1.0) << "no wait";
  EXPECT_NE(bound_playtech(r), nullptr);
  EXPECT_TRUE(log.has("INFO|TIMING preflight apos vitoria: prova estavel reaproveitada idade="));
  EXPECT_FALSE(r.reader->playtech_stable_proof()) << "one use";

  // Dated ahead of now, it is still younger than 1.2 s when the preflight reads its age,
  // however long a busy machine takes over the calls before (made 1.0 s old, it aged past
  // 1.2 s there and stood in).
  r.reader->set_playtech_stable_proof(
      table::StableProof{r.map->map_sha256(), r.context()->generation, after_win, monotonic_seconds() + 60.0});
  r.authorize_red(25);
  const auto t1 = steady_now();
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::passed);
  EXPECT_GE(std::chrono::duration<double>(steady_now() - t1).count(), 1.2) << "the stable read ran";
  EXPECT_FALSE(r.reader->playtech_stable_proof());

  r.b.casino.set_fault("footer_balance_turns", nlohmann::json::array({"R$ 990,00", "R$ 991,00"}));
  ASSERT_TRUE(r.b.wait_in_table("window.casinoState.faults.footer_balance_turns !== undefined"));
  r.authorize_red(25);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::passed);
  EXPECT_EQ(bound_playtech(r), nullptr);
  EXPECT_TRUE(log.has("estavel=nao"));
}

TEST_F(PreflightBrowser, TheLeaseAndThePageTaskRefuse) {
  PlanClickRig r;
  r.open("playtech");
  r.authorize_red(5);
  ASSERT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::passed);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::refused) << "a snapshot is bound already";
  r.admit();
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::refused) << "an attempt is bound";
  plan::close_plan_execution(*r.lease);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::refused) << "a closed lease";

  // The page thread busy past the preflight's 10.0 s.
  r.authorize_red(5);
  testing::BusyPage busy(*r.b.controller, 10.5);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::refused);
}

TEST_F(PreflightBrowser, StrictLevelZeroDemandsTheProvenFooter) {
  PlanClickRig r;
  r.open("playtech");
  r.reader->set_original_zero_financial_required(true);
  r.authorize_red(5);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::refused) << "no proof yet";
  ASSERT_TRUE(r.reader->read_original_zero_balance(*r.map));
  r.authorize_red(5);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::refused) << "proof not validated for the signal";

  ASSERT_TRUE(r.reader->validate_original_zero_admission(*r.map, r.plan->signal_id, 1));
  r.authorize_red(5);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::passed);
  EXPECT_NE(bound_playtech(r), nullptr);

  // The balance changed on the same page and frame: refused with the drift record.
  footer(r, {{"balance", "R$ 999,00"}});
  r.authorize_red(5);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::refused);
  EXPECT_TRUE(r.reader->take_original_zero_preflight_drift(*r.map, r.plan->signal_id));
  EXPECT_FALSE(r.reader->take_original_zero_preflight_drift(*r.map, r.plan->signal_id)) << "taken once";

  // A footer that cannot be read leaves the drift record too.
  footer(r, {{"balance", nullptr}});
  r.authorize_red(5);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::refused);
  EXPECT_TRUE(r.reader->take_original_zero_preflight_drift(*r.map, r.plan->signal_id));

  // Another frame: refused without a drift record.
  footer(r, nullptr);
  r.b.reload_table_frame(false);
  r.detect();
  r.authorize_red(5);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::refused);
  EXPECT_FALSE(r.reader->take_original_zero_preflight_drift(*r.map, r.plan->signal_id));
  r.reader->set_original_zero_financial_required(false);
}

TEST_F(PreflightBrowser, EvolutionAnswersAndOtherProviders) {
  PlanClickRig r;
  r.b.open_table("evolution");
  r.b.casino.set_fault("footer_form", "plain");
  ASSERT_TRUE(r.b.wait_in_table("window.casinoState.faults.footer_form === 'plain'"));
  r.b.casino.open_bets("evolution");
  r.detect();
  struct Case {
    const char* name;
    nlohmann::json texts;
    PreflightAnswer answer;
  };
  const std::vector<Case> cases = {
      {"balance 1000, stake 0", nlohmann::json::object(), PreflightAnswer::passed},
      {"stake unreadable", {{"stake", "aposta"}}, PreflightAnswer::footer_not_ready},
      {"stake 5", {{"stake", "R$ 5,00"}}, PreflightAnswer::footer_not_ready},
      {"balance 20 for 25", {{"balance", "R$ 20,00"}}, PreflightAnswer::insufficient_balance},
      {"balance exactly 25", {{"balance", "R$ 25,00"}}, PreflightAnswer::passed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.b.casino.set_fault("footer_texts", c.texts);
    ASSERT_TRUE(r.b.wait_in_table("window.casinoState.faults.footer_texts !== undefined"));
    r.authorize_red(25);
    EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), c.answer);
    EXPECT_EQ(r.context()->financial_snapshot.has_value(), c.answer == PreflightAnswer::passed);
    plan::close_plan_execution(*r.lease);
  }
  // A target clicked twice, on a provider whose adapter refuses repeats.
  r.b.casino.set_fault("footer_texts", nlohmann::json::object());
  r.authorize_red(6);
  ASSERT_FALSE(plan::repeated_target_locators(*r.plan).empty());
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::refused);

  // A provider with neither footer: true, nothing bound.
  r.b.open_table("pragmatic");
  r.b.casino.open_bets("pragmatic");
  r.detect();
  r.authorize_red(5);
  EXPECT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::passed);
  EXPECT_FALSE(r.context()->financial_snapshot.has_value());
}

}  // namespace
}  // namespace kvaro::execution
