// The authorized plan click against Debian's chromium, headed under Xvfb, on
// the fixture casino with a real journal in the test's storage folder: a plan
// clicked end to end, each refusal of the caller's side, the page task and the
// per-click checks once, and the time-outs of the page task and of a click
// handler that hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include "../../core/live_source/collector_test_support.hpp"
#include "plan_click_rig.hpp"
#include "reduvuze_ved/controller/controller.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/playwright/page.hpp"
#include "reduvuze_ved/playwright/types.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "ticket_test_support.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::execution {
namespace {

using namespace std::chrono_literals;
using testing::PlanClickRig;

class PlanClickBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

// Whether the casino took a click beyond the first `count` within a moment.
bool took_more_than(PlanClickRig& r, std::size_t count) {
  r.b.casino.wait_for_book(count + 1, 400ms);
  return r.taken().size() > count;
}

TEST_F(PlanClickBrowser, APlanIsClickedInOrderAndEachClickCounted) {
  test::LogCapture log("reduvuze_ved.controller");
  PlanClickRig r;
  r.open("playtech");
  r.ready_red(5);
  ASSERT_EQ(r.plan->physical_locator_sequence,
            (std::vector<std::string>{"chipsPanel.chip500", "betPlace.spots50x50-red"}));
  EXPECT_TRUE(r.click(0));
  EXPECT_EQ(r.exec.last_plan_click_rejection(), "");
  EXPECT_TRUE(r.click(1));
  ASSERT_TRUE(r.b.casino.wait_for_book(2, 5s));
  const auto book = r.taken();
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0].locator, "chipsPanel.chip500");
  EXPECT_EQ(book[1].locator, "betPlace.spots50x50-red");
  EXPECT_EQ(r.b.controller->metrics.clicks_total(), 2);
  EXPECT_TRUE(r.exec.plan_click_seconds().has_value());
  EXPECT_TRUE(log.has("INFO|TIMING plan click 0: dispatch="));
  EXPECT_TRUE(log.has(" audit=")) << "the stages of the page task";
  EXPECT_TRUE(log.has(" snapshot="));
  EXPECT_TRUE(log.has(" click="));
  // The lease is spent: a third click has no claim.
  EXPECT_FALSE(r.exec.click_locator("betPlace.spots50x50-red", *r.lease));
  EXPECT_EQ(r.exec.last_plan_click_rejection(), "click_rejected_claim_none");
  EXPECT_TRUE(log.has("WARNING|plan click - refused: click_rejected_claim_none (locator=betPlace.spots50x50-red)"));

  // Out of order: no claim, no page task, and the lease is revoked for good.
  r.next_round("playtech");
  r.ready_red(5);
  EXPECT_FALSE(r.exec.click_locator(r.locator(1), *r.lease));
  EXPECT_EQ(r.exec.last_plan_click_rejection(), "click_rejected_claim_none");
  EXPECT_EQ(r.context(), nullptr);
  EXPECT_FALSE(r.click(0));
  EXPECT_EQ(r.exec.last_plan_click_rejection(), "click_rejected_claim_none");
  EXPECT_FALSE(took_more_than(r, 2));

  // The centre of a covered target, in the element's own coordinates; no time
  // left before the deadline: no page trip at all.
  const auto centre = r.b.controller->run_on_page<std::pair<pw::Point, bool>>(
      [&](const std::shared_ptr<pw::Page>& page) {
        std::shared_ptr<pw::Frame> frame;
        for (const auto& f : page->frames())
          if (f->url().rfind(r.b.table_origin(), 0) == 0) frame = f;
        const auto handle = frame->evaluate_handle("() => document.querySelector('#table .spot')", pw::JsUndefined{},
                                                   pw::Deadline::in(5s));
        const auto element = handle->as_element();
        const pw::Point p = plan_click_center_of(*element, std::nullopt);
        const auto trips = page->driver_round_trips();
        bool refused = false;
        try {
          plan_click_center_of(*element, monotonic_seconds() - 0.01);
        } catch (const table::PlanDomTimeout&) {
          refused = page->driver_round_trips() == trips;
        }
        handle->dispose(pw::Deadline::in(1s));
        return std::make_pair(p, refused);
      },
      10.0);
  EXPECT_DOUBLE_EQ(centre.first.x, 70.0) << "a spot is 140 x 66 CSS pixels (64 and its border)";
  EXPECT_DOUBLE_EQ(centre.first.y, 33.0);
  EXPECT_TRUE(centre.second);
}

// Each refusal of the page task and of the per-click checks once, on one
// table: a new plan, lease and journal per case; the clicks before the refused
// one are made first, then the case arranges the table.
TEST_F(PlanClickBrowser, EachRefusalOnce) {
  struct Case {
    std::string reason;
    std::function<void(PlanClickRig&)> arrange;
    double amount = 5;
    std::size_t click = 0;
    bool preflight = true;
    // The journal's "click_started" of the refused click names the other
    // kind (chip for target): an altered trail.
    bool altered_trail = false;
  };
  const auto fault = [](const std::string& name, const nlohmann::json& value, const std::string& applied) {
    return [=](PlanClickRig& r) {
      r.b.casino.set_fault(name, value);
      ASSERT_TRUE(r.b.wait_in_table(applied));
    };
  };
  const std::vector<Case> cases = {
      {"click_rejected_round_closed",
       [](PlanClickRig& r) {
         r.b.casino.close_bets("playtech");
         ASSERT_TRUE(r.b.wait_in_table("document.body.dataset.phase === 'closed'"));
       }},
      {"click_rejected_round_closing",
       [](PlanClickRig& r) {
         r.b.casino.last_bets("playtech");
         ASSERT_TRUE(r.b.wait_in_table("document.body.dataset.phase === 'last'"));
       }},
      {"click_rejected_plan_wont_fit",
       [](PlanClickRig& r) { r.exec.set_plan_result_monotonic(monotonic_seconds() - 16.5); }},
      {"click_rejected_chip_not_visible",
       fault("carousel_scroll", 0, "document.querySelector('#table .chip-panel').style.display === 'flex'"), 500},
      {"click_rejected_element_not_found",
       fault("cover_target", "color.red", "document.querySelector('[data-casino-cover]') !== null"), 6, 3},
      {"click_rejected_snapshot_stale", fault("hang_reads_ms", 700, "window.casinoState.faults.hang_reads_ms === 700"),
       5, 0, false},
      {"click_rejected_dom_timeout", fault("hang_reads_ms", 2000, "window.casinoState.faults.hang_reads_ms === 2000")},
      {"click_rejected_commit_refused",
       [](PlanClickRig& r) {
         const auto lease = *r.lease;
         r.exec.TEST_set_before_commit([lease] { plan::close_plan_execution(lease); });
       }},
      // A footer without a stake field is undecided before the first target;
      // reads of 0.3 s spend the plan's 2.0 s budget before the 6.0 s deadline.
      {"click_rejected_financial_context",
       [](PlanClickRig& r) {
         r.b.casino.set_fault("footer_texts", {{"stake", nullptr}});
         r.b.casino.set_fault("hang_footer_ms", 300);
         ASSERT_TRUE(r.b.wait_in_table("window.casinoState.faults.hang_footer_ms === 300"));
       }},
      {"click_rejected_audit_mismatch", [](PlanClickRig&) {}, 5, 1, true, true},
      // Last: the table's frame is replaced.
      {"click_rejected_frame_gone", [](PlanClickRig& r) { r.b.reload_table_frame(true); }},
  };
  PlanClickRig r;
  r.open("playtech");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    test::LogCapture log("reduvuze_ved.controller");
    r.next_round("playtech");
    r.authorize_red(c.amount);
    if (c.preflight) ASSERT_EQ(r.exec.validate_plan_execution(*r.lease), PreflightAnswer::passed);
    r.admit();
    const std::size_t before = r.taken().size();
    for (std::size_t i = 0; i < c.click; ++i) ASSERT_TRUE(r.click(i)) << r.exec.last_plan_click_rejection();
    // The clicks made reach the casino's book by the page's own reports.
    ASSERT_TRUE(r.b.casino.wait_for_taken(before + c.click, 5s));
    const std::size_t made = r.taken().size();
    c.arrange(r);
    if (c.altered_trail) {
      ASSERT_TRUE(r.journal
                      ->start_click(r.attempt_id, static_cast<std::int64_t>(c.click),
                                    std::string(r.kind(c.click) == "chip" ? "target" : "chip"), r.locator(c.click))
                      .ok);
      EXPECT_FALSE(r.exec.click_locator(r.locator(c.click), *r.lease));
    } else {
      EXPECT_FALSE(r.click(c.click));
    }
    EXPECT_EQ(r.exec.last_plan_click_rejection(), c.reason);
    EXPECT_EQ(r.context(), nullptr) << "a refused click revokes the lease";
    EXPECT_TRUE(log.has("WARNING|plan click " + std::to_string(c.click) + " refused: " + c.reason +
                        " (locator=" + r.locator(c.click) + ")"));
    EXPECT_TRUE(log.has("INFO|TIMING plan click " + std::to_string(c.click) + ": dispatch="));
    EXPECT_FALSE(took_more_than(r, made)) << "nothing clicked";
  }
}

}  // namespace
}  // namespace kvaro::execution

namespace kvaro::execution {
namespace {

// After the first target a footer read slower than 0.6 s no longer counts:
// the plan's baseline is dropped, and the snapshot, stale by then, is taken
// once more without the footer (outside the strict mode) and clicked. A footer
// that jumps out of the plan's stake sequence drops the baseline likewise.
TEST_F(PlanClickBrowser, AStaleSnapshotIsRetakenAndADivergenceGoesOnUnconfirmed) {
  test::LogCapture log("reduvuze_ved.controller");
  PlanClickRig r;
  r.open("playtech");
  r.ready_red(6);
  ASSERT_EQ(r.plan->physical_locator_sequence,
            (std::vector<std::string>{"chipsPanel.chip500", "betPlace.spots50x50-red", "chipsPanel.chip100",
                                      "betPlace.spots50x50-red"}));
  ASSERT_TRUE(r.click(0));
  ASSERT_TRUE(r.click(1));
  r.b.casino.set_fault("hang_footer_ms", 700);
  ASSERT_TRUE(r.b.wait_in_table("window.casinoState.faults.hang_footer_ms === 700"));
  EXPECT_TRUE(r.click(2)) << r.exec.last_plan_click_rejection();
  EXPECT_TRUE(log.has(" stale=")) << "the retake is marked";
  EXPECT_TRUE(log.has("plan click 2: rodape Playtech divergente; plano segue sem confirmacao"));
  EXPECT_FALSE(r.context()->financial_snapshot.has_value()) << "the baseline is dropped";
  EXPECT_TRUE(r.click(3)) << "no footer verdict without a baseline";

  r.next_round("playtech");
  r.ready_red(6);
  ASSERT_TRUE(r.click(0));
  ASSERT_TRUE(r.click(1));
  ASSERT_TRUE(r.context()->financial_snapshot.has_value());
  r.b.casino.set_fault("footer_texts", {{"stake", "R$ 7,00"}});
  ASSERT_TRUE(r.b.wait_in_table("window.casinoState.faults.footer_texts !== undefined"));
  EXPECT_TRUE(r.click(2)) << r.exec.last_plan_click_rejection();
  EXPECT_FALSE(r.context()->financial_snapshot.has_value());
  EXPECT_TRUE(r.click(3));
  EXPECT_TRUE(r.b.casino.wait_for_taken(8, 5s));
  EXPECT_EQ(r.taken().size(), 8u);
}

// The per-click check reads the footer of the kind plan_footer_kind chooses: a
// stake on the footer before the plan's first target refuses the Playtech
// click, but a snapshot planted to read no footer sees none and clicks.
TEST_F(PlanClickBrowser, TheFooterKindChosenForTheClickIsTheFooterTheSnapshotReads) {
  PlanClickRig r;
  r.open("playtech");
  const auto foreign_stake = [&r] {
    r.b.casino.set_fault("footer_texts", {{"stake", "R$ 5,00"}});
    ASSERT_TRUE(r.b.wait_in_table("window.casinoState.faults.footer_texts !== undefined"));
  };
  r.ready_red(5);
  foreign_stake();
  EXPECT_FALSE(r.click(0));
  EXPECT_EQ(r.exec.last_plan_click_rejection(), "click_rejected_financial_context");

  r.next_round("playtech");
  r.ready_red(5);
  foreign_stake();
  r.exec.TEST_plant_footer_kind(std::nullopt);
  EXPECT_TRUE(r.click(0)) << r.exec.last_plan_click_rejection();
  r.exec.TEST_clear_footer_kind();
  EXPECT_FALSE(r.click(1)) << "the plan's own footer again";
  EXPECT_EQ(r.exec.last_plan_click_rejection(), "click_rejected_financial_context");
  EXPECT_TRUE(r.b.casino.wait_for_taken(1, 5s));
  EXPECT_FALSE(took_more_than(r, 1));
}

// The page thread is busy past the click's 10.0 s: the caller's time-out closes
// the lease before PageTaskTimeout reaches it; the late task refuses at its
// first check and clicks nothing.
TEST_F(PlanClickBrowser, APageTaskTimeOutClosesTheLeaseFirst) {
  test::LogCapture log("reduvuze_ved.controller");
  PlanClickRig r;
  r.open("playtech");
  r.ready_red(5);
  {
    testing::BusyPage busy(*r.b.controller, 11.0);
    bool timed_out = false;
    try {
      r.click(0);
    } catch (const PageTaskTimeout&) {
      timed_out = true;
      EXPECT_EQ(r.context(), nullptr) << "closed before the time-out reached the caller";
    }
    EXPECT_TRUE(timed_out);
    EXPECT_TRUE(log.has("INFO|TIMING plan click 0:"));
  }
  // The late task runs now, on a closed lease.
  r.b.controller->run_on_page<int>([](const std::shared_ptr<pw::Page>&) { return 0; }, 10.0);
  EXPECT_EQ(r.exec.last_plan_click_rejection(), "click_rejected_plan_not_current");
  EXPECT_FALSE(took_more_than(r, 0));
}

// A spot whose click handler hangs past 10.0 s: the error reaches the caller
// with the lease already closed, and the click lands once.
TEST_F(PlanClickBrowser, AClickHandlerThatHangsLandsOnce) {
  test::LogCapture log("reduvuze_ved.controller");
  PlanClickRig r;
  r.open("playtech");
  r.ready_red(5);
  ASSERT_TRUE(r.click(0));
  r.b.casino.set_fault("click_block_ms", 11000);
  ASSERT_TRUE(r.b.wait_in_table("window.casinoState.faults.click_block_ms === 11000"));
  const auto started = steady_now();
  bool failed = false;
  try {
    r.click(1);
  } catch (const std::exception&) {
    failed = true;
    EXPECT_EQ(r.context(), nullptr) << "closed before the error reached the caller";
  }
  EXPECT_TRUE(failed) << "the outcome of the click is unknown: an error, never a false";
  EXPECT_LT(std::chrono::duration<double>(steady_now() - started).count(), 10.5);
  EXPECT_TRUE(log.has("WARNING|plan click 1 raised: click_exception:"));
  ASSERT_TRUE(r.b.casino.wait_for_book(2, 20s)) << "the handler ends and the spot takes the click";
  r.b.casino.wait_for_book(3, 1s);
  const auto book = r.b.casino.bet_book();
  EXPECT_EQ(std::count_if(book.begin(), book.end(),
                          [](const test::BetBookEntry& e) { return e.locator == "betPlace.spots50x50-red"; }),
            1);
}

}  // namespace
}  // namespace kvaro::execution
