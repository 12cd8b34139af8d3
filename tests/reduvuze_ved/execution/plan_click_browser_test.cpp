// The authorized plan click against Debian's chromium, headed under Xvfb, on
// the fixture casino with a real journal in the test's storage folder: a plan
// clicked end to end, each refusal of the caller's side, the page task and the
// per-click checks once, and the time-outs of the page task and of a click
// handler that hangs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../../core/live_source/collector_test_support.hpp"
#include "plan_click_rig.hpp"
#include "reduvuze_ved/controller/controller.hpp"

namespace kvaro::execution {
namespace {

using namespace std::chrono_literals;
using testing::PlanClickRig;

class PlanClickBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

TEST_F(PlanClickBrowser, APlanIsClickedInOrderAndEachClickCounted) {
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
  // The lease is spent: a third click has no claim.
  EXPECT_FALSE(r.exec.click_locator("betPlace.spots50x50-red", *r.lease));
  EXPECT_EQ(r.exec.last_plan_click_rejection(), "click_rejected_claim_none");
}

}  // namespace
}  // namespace kvaro::execution
