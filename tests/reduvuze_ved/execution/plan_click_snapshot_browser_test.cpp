// The plan click snapshot against Debian's chromium, headed under Xvfb, on the
// fixture casino: one evaluation gives the element, the evidence, the footer
// and the round message together; a failing footer script leaves the rest; the
// click's overall deadline cuts or refuses its trips.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reduvuze_ved/execution/plan_click_snapshot.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "support/casino_browser.hpp"
#include "util/steady_clock.hpp"

namespace kvaro::execution {
namespace {

using namespace std::chrono_literals;

class PlanClickSnapshotBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

struct Read {
  bool element = false;
  std::string element_locator;  // the element's own locator attribute
  std::optional<pw::JsValue> data;
  std::size_t handles = 0;
};

// One snapshot in the table frame, its handles released afterwards.
Read snapshot(test::CasinoBrowser& b, const pw::JsValue& target, std::optional<std::string> financial,
              std::optional<double> deadline_in = std::nullopt) {
  return b.controller->run_on_page<Read>(
      [&](const std::shared_ptr<pw::Page>& page) {
        std::shared_ptr<pw::Frame> frame;
        for (const auto& f : page->frames())
          if (f->url().rfind(b.table_origin(), 0) == 0) frame = f;
        if (!frame) throw std::runtime_error("no table frame");
        std::vector<std::shared_ptr<pw::JSHandle>> disposable;
        Read out;
        std::optional<double> deadline;
        if (deadline_in) deadline = monotonic_seconds() + *deadline_in;
        try {
          const auto s = plan_click_snapshot(page, frame, target, financial, disposable, deadline);
          out.element = s.element != nullptr;
          if (s.element)
            out.element_locator =
                s.element
                    ->evaluate(
                        "(el) => el.getAttribute('data-automationlocator') || el.getAttribute('data-bet-spot-id')",
                        pw::JsUndefined{}, pw::Deadline::in(5s))
                    .as_string();
          out.data = s.data;
        } catch (...) {
          for (const auto& h : disposable) h->dispose(pw::Deadline::in(1s));
          throw;
        }
        out.handles = disposable.size();
        for (const auto& h : disposable) h->dispose(pw::Deadline::in(1s));
        return out;
      },
      10.0);
}

TEST_F(PlanClickSnapshotBrowser, OneEvaluationGivesElementEvidenceFooterAndRound) {
  test::CasinoBrowser b;
  b.open_table("playtech");
  b.casino.open_bets("playtech");
  ASSERT_TRUE(b.wait_in_table("document.body.dataset.phase === 'open'"));
  const auto r = snapshot(b, pw::JsValue("betPlace.spots50x50-red"), "playtech");
  ASSERT_TRUE(r.element);
  EXPECT_EQ(r.element_locator, "betPlace.spots50x50-red");
  ASSERT_TRUE(plan_snapshot_is_wellformed(r.data));
  const auto& data = *r.data;
  EXPECT_GT(data.at("evidence").as_array().size(), 17u);
  EXPECT_EQ(data.at("scale").as_number(), 1.0);
  EXPECT_EQ(data.at("round"), pw::JsValue("FA\u00c7A SUAS APOSTAS"));
  const auto& financial = data.at("financial");
  EXPECT_EQ(financial.at("balance"), pw::JsValue(pw::JsArray{pw::JsValue("R$ 1.000,00")}));
  EXPECT_EQ(financial.at("stake"), pw::JsValue(pw::JsArray{pw::JsValue("R$ 0,00")}));
  EXPECT_GE(r.handles, 3u) << "the result and its two members";

  // No footer asked for: none read. A locator no element carries: no element.
  const auto none = snapshot(b, pw::JsValue("betPlace.nada"), std::nullopt);
  EXPECT_FALSE(none.element);
  EXPECT_TRUE(none.data->at("financial").is_null());
  EXPECT_TRUE(plan_snapshot_is_wellformed(none.data));

  // A footer script that fails: its member is null, the rest stands.
  b.casino.set_fault("footer_read_throws", true);
  ASSERT_TRUE(b.wait_in_table("window.casinoState.faults.footer_read_throws === true"));
  const auto failed = snapshot(b, pw::JsValue("betPlace.spots50x50-red"), "playtech");
  EXPECT_TRUE(failed.element);
  EXPECT_TRUE(failed.data->at("financial").is_null());
  EXPECT_FALSE(failed.data->at("round").is_null());
  b.casino.clear_faults();

  // The Evolution footer inside the same evaluation.
  b.open_table("evolution");
  const auto evo = snapshot(b, pw::JsValue("evolution.bet.red"), "evolution");
  EXPECT_TRUE(evo.element);
  const auto& entries = evo.data->at("financial").as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].at("signal_id"), pw::JsValue("data-role:balance:0"));
}

TEST_F(PlanClickSnapshotBrowser, TheClickDeadlineCutsAndRefusesTrips) {
  test::CasinoBrowser b;
  b.open_table("playtech");
  // No time left: the first trip is not made.
  EXPECT_THROW(snapshot(b, pw::JsValue("betPlace.spots50x50-red"), "playtech", -0.1), table::PlanDomTimeout);
  // A frame whose footer read hangs 2 s: 0.4 s left gives 0.4 s, not 1.5 s.
  b.casino.set_fault("hang_reads_ms", 2000);
  ASSERT_TRUE(b.wait_in_table("window.casinoState.faults.hang_reads_ms === 2000"));
  const auto started = steady_now();
  EXPECT_THROW(snapshot(b, pw::JsValue("betPlace.spots50x50-red"), "playtech", 0.4), table::PlanDomTimeout);
  const double took = std::chrono::duration<double>(steady_now() - started).count();
  EXPECT_GE(took, 0.35);
  EXPECT_LT(took, 1.2);
  b.casino.clear_faults();
  ASSERT_TRUE(b.wait_in_table("window.casinoState.faults.hang_reads_ms === undefined", 8000));
}

TEST(PlanSnapshotShape, ExactlyFourMembersAndAnEvidenceList) {
  const auto data = [](pw::JsObject o) { return std::optional<pw::JsValue>(pw::JsValue(std::move(o))); };
  const pw::JsValue list{pw::JsArray{}};
  EXPECT_TRUE(plan_snapshot_is_wellformed(
      data({{"scale", 1}, {"evidence", list}, {"financial", nullptr}, {"round", nullptr}})));
  EXPECT_FALSE(plan_snapshot_is_wellformed(
      data({{"scale", 1}, {"evidence", list}, {"financial", nullptr}, {"round", nullptr}, {"extra", 1}})));
  EXPECT_FALSE(plan_snapshot_is_wellformed(data({{"scale", 1}, {"evidence", list}, {"financial", nullptr}})));
  EXPECT_FALSE(plan_snapshot_is_wellformed(
      data({{"scale", 1}, {"evidence", pw::JsValue(pw::JsObject{})}, {"financial", nullptr}, {"round", nullptr}})));
  EXPECT_FALSE(plan_snapshot_is_wellformed(std::nullopt));
}

}  // namespace
}  // namespace kvaro::execution
