// The public click without a plan lease, against Debian's chromium, headed
// under Xvfb, on the fixture casino: betting locators refused without a page
// task, the generic road, a page-task time-out that ends the road, and the
// Evolution execution ticket's two guarded clicks with a real journal arm.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../../core/live_source/collector_test_support.hpp"
#include "plan_click_rig.hpp"
#include "reduvuze_ved/config/real_bets_storage.hpp"
#include "ticket_test_support.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::execution {
namespace {

using namespace std::chrono_literals;
using testing::BusyPage;
using testing::PlanClickRig;

class PublicClickBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

double seconds_since(SteadyClock::time_point t0) { return std::chrono::duration<double>(steady_now() - t0).count(); }

const char* kButtonPage =
    "<!doctype html><html><body><button data-automationlocator=\"ui.fechar\" style=\"width:120px;height:40px\""
    " onclick=\"window.clicks = (window.clicks || 0) + 1\">Fechar</button></body></html>";

TEST_F(PublicClickBrowser, BettingLocatorsWithoutALeaseAreRefusedWithoutAPageTask) {
  test::LogCapture log("reduvuze_ved.controller");
  PlanClickRig r;
  r.open("playtech");
  const auto clicks = r.b.controller->metrics.clicks_total();
  BusyPage busy(*r.b.controller, 3.0);  // a page task would wait for it
  for (const char* l : {"chipsPanel.chip500", "betPlace.spots50x50-red", "pragmatic.bet.red", "skywind.bet.red",
                        "semantic.color.red", "evolution.chip.5", "evolution.bet.red"}) {
    const auto t0 = steady_now();
    EXPECT_FALSE(r.exec.click_locator(l)) << l;
    EXPECT_LT(seconds_since(t0), 1.0) << l;
  }
  EXPECT_TRUE(log.has(
      "WARNING|click_locator recusado: localizador de aposta sem plano autorizado (locator=betPlace.spots50x50-red)"));
  EXPECT_EQ(r.exec.last_plan_click_rejection(), "") << "the other roads leave it alone";
  EXPECT_FALSE(r.b.casino.wait_for_book(1, 300ms));
  EXPECT_EQ(r.b.controller->metrics.clicks_total(), clicks);
}

TEST_F(PublicClickBrowser, TheGenericRoadAndItsTimeOut) {
  PlanClickRig r;
  r.b.casino.serve_page("/pagina/botao", kButtonPage);
  r.b.open(r.b.casino.main_origin_url("/pagina/botao"));
  EXPECT_TRUE(r.exec.click_locator("ui.fechar"));
  EXPECT_EQ(r.b.eval_in("", "() => window.clicks"), pw::JsValue(1));
  EXPECT_EQ(r.b.controller->metrics.clicks_total(), 1);
  EXPECT_FALSE(r.exec.click_locator("ui.nada")) << "no element in any frame, no box";

  // The click's page task times out behind a busy page thread: false, and the
  // late task's click is the only one (no second way is tried).
  {
    BusyPage busy(*r.b.controller, 10.5);
    const auto t0 = steady_now();
    EXPECT_FALSE(r.exec.click_locator("ui.fechar"));
    EXPECT_GE(seconds_since(t0), 9.5);
  }
  const auto settled = [&] { return r.b.eval_in("", "() => window.clicks"); };
  const auto t1 = steady_now();
  while (settled() != pw::JsValue(2) && seconds_since(t1) < 5) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(settled(), pw::JsValue(2)) << "the late task clicked once, nothing else did";
  EXPECT_EQ(r.b.controller->metrics.clicks_total(), 1) << "an unknown outcome is not counted";
}

// The Evolution ticket: installed from the controller's own footer and live
// results, its two clicks journaled as started under its arm.
struct TicketTable {
  TicketTable() {
    r.b.open_table("evolution");
    r.b.casino.set_fault("footer_form", "plain");
    if (!r.b.wait_in_table("window.casinoState.faults.footer_form === 'plain'")) throw std::runtime_error("form");
    r.b.casino.result("evolution", 7);
    r.b.casino.open_bets("evolution");
    if (!r.b.wait_in_table("document.body.dataset.phase === 'open'")) throw std::runtime_error("bets");
    const auto t0 = steady_now();
    while (r.b.controller->live_status().value("result_count", 0) < 1 && seconds_since(t0) < 10)
      std::this_thread::sleep_for(50ms);
    journal = _real_bet_journal(r.b.controller->config.storage_dir, false, true);
  }
  // A new arm and attempt for ("evolution", "single"); the ticket installed for it.
  std::string install() {
    const auto [arm_id, attempt_id] = testing::admit_ticket_attempt(*journal);
    attempt = attempt_id;
    const auto footer = r.reader->evolution_financial_snapshot();
    const auto status = r.b.controller->live_status();
    ClickExecutor::TicketInstall in{footer.provider,
                                    footer.table_id,
                                    arm_id,
                                    footer.page_token,
                                    footer.frame_token,
                                    footer.balance_signal_id,
                                    footer.stake_signal_id,
                                    footer.balance_text,
                                    footer.stake_text,
                                    status["result_count"].get<std::int64_t>(),
                                    std::nullopt};
    if (!status["last_number"].is_null()) in.last_number = status["last_number"].get<int>();
    return r.exec.install_evolution_execution_ticket(in);
  }
  void start(std::int64_t i) {
    const char* kind = i == 0 ? "chip" : "target";
    const char* locator = i == 0 ? "evolution.chip.5" : "evolution.bet.red";
    if (!journal->start_click(attempt, i, std::string(kind), std::string(locator)).ok)
      throw std::runtime_error("click_started");
  }
  // Ends the attempt by reconciliation, so the scope takes a new arm.
  void settle() {
    if (!journal->mark_uncertain(attempt, std::string("controller_click_rejected")).ok ||
        !journal->reconcile_attempt(attempt, std::string("reconciled_no_effect")).ok)
      throw std::runtime_error("the attempt did not end");
  }

  PlanClickRig r;
  std::shared_ptr<RealBetJournal> journal;
  std::string attempt;
};

TEST_F(PublicClickBrowser, TheTicketClicksChipThenRedOnce) {
  TicketTable t;
  ASSERT_GE(t.r.b.controller->live_status().value("result_count", 0), 1);
  const std::string id = t.install();
  EXPECT_EQ(t.r.exec.ticket_state().installed()->ticket_id, id);
  t.start(0);
  EXPECT_TRUE(t.r.exec.click_locator("evolution.chip.5"));
  EXPECT_EQ(t.r.exec.ticket_state().next_index(), 1);
  ASSERT_TRUE(t.journal->complete_click(t.attempt, std::int64_t{0}).ok);
  t.start(1);
  EXPECT_TRUE(t.r.exec.click_locator("evolution.bet.red"));
  EXPECT_FALSE(t.r.exec.ticket_state().installed()) << "consumed";
  EXPECT_FALSE(t.r.exec.click_locator("evolution.bet.red"));
  ASSERT_TRUE(t.r.b.casino.wait_for_book(2, 5s));
  const auto book = t.r.taken();
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0].locator, "evolution.chip.5");
  EXPECT_EQ(book[1].locator, "evolution.bet.red");
  EXPECT_EQ(t.r.b.controller->metrics.clicks_total(), 2);
}

TEST_F(PublicClickBrowser, AWrongOrderRevokesAndATimeOutCancels) {
  TicketTable t;
  t.install();
  EXPECT_FALSE(t.r.exec.click_locator("evolution.bet.red")) << "the spot before the chip";
  EXPECT_FALSE(t.r.exec.ticket_state().installed());
  EXPECT_FALSE(t.r.exec.click_locator("evolution.chip.5"));

  // A click not journaled as started: the arm check refuses on the page, the
  // ticket is revoked.
  t.settle();
  t.install();
  EXPECT_FALSE(t.r.exec.click_locator("evolution.chip.5"));
  EXPECT_FALSE(t.r.exec.ticket_state().installed());
  EXPECT_FALSE(t.r.exec.ticket_state().lease());

  // The page thread busy past 10.0 s: false, the ticket cancelled at once; the
  // late task finds no ticket, clicks nothing and releases the lease.
  t.settle();
  t.install();
  t.start(0);
  {
    BusyPage busy(*t.r.b.controller, 10.5);
    EXPECT_FALSE(t.r.exec.click_locator("evolution.chip.5"));
    EXPECT_FALSE(t.r.exec.ticket_state().installed()) << "cancelled before the caller sees the time-out";
    EXPECT_TRUE(t.r.exec.ticket_state().lease()) << "the task has not ended yet";
  }
  t.r.b.controller->run_on_page<int>([](const std::shared_ptr<pw::Page>&) { return 0; }, 10.0);
  EXPECT_FALSE(t.r.exec.ticket_state().lease());
  EXPECT_FALSE(t.r.b.casino.wait_for_book(1, 300ms)) << "nothing clicked";

  // The table's own footer script hangs past the click's 10.0 s task (the
  // guarded click reads the footer before it clicks): the footer read gives up
  // inside the task, so the caller hears false before the task's limit, the
  // ticket is gone, and neither the hung script's end nor a second try clicks.
  t.settle();
  t.install();
  t.start(0);
  t.r.b.casino.set_fault("hang_reads_ms", 10500);
  ASSERT_TRUE(t.r.b.wait_in_table("window.casinoState.faults.hang_reads_ms === 10500"));
  const auto t0 = steady_now();
  EXPECT_FALSE(t.r.exec.click_locator("evolution.chip.5"));
  EXPECT_GE(seconds_since(t0), 8.0) << "the footer was read";
  EXPECT_LT(seconds_since(t0), 10.4) << "the caller is told within the task, not when the script ends";
  EXPECT_FALSE(t.r.exec.ticket_state().installed());
  EXPECT_FALSE(t.r.exec.click_locator("evolution.chip.5")) << "no ticket for a second try";
  t.r.b.casino.clear_faults();
  ASSERT_TRUE(t.r.b.wait_in_table("window.casinoState.faults.hang_reads_ms === undefined", 8000));
  EXPECT_FALSE(t.r.exec.ticket_state().lease());
  EXPECT_FALSE(t.r.b.casino.wait_for_book(1, 300ms)) << "nothing clicked";
  EXPECT_EQ(t.r.b.controller->metrics.clicks_total(), 0);
}

}  // namespace
}  // namespace kvaro::execution
