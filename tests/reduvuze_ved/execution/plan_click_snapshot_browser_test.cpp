// The plan click snapshot against Debian's chromium, headed under Xvfb, on the
// fixture casino: one evaluation gives the element, the evidence, the footer
// and the round message together; a failing footer script leaves the rest; the
// click's overall deadline cuts or refuses its trips.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reduvuze_ved/execution/plan_click_snapshot.hpp"
#include "reduvuze_ved/execution/plan_footer_verdict.hpp"
#include "reduvuze_ved/plan/plan_authorization.hpp"
#include "reduvuze_ved/playwright/element_handle.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/playwright/js_handle.hpp"
#include "reduvuze_ved/providers/capability_map.hpp"
#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "reduvuze_ved/table/bound_page_frame.hpp"
#include "reduvuze_ved/table/bounded_dom_call.hpp"
#include "reduvuze_ved/table/footer_reader.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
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

// The Evolution footer judged exactly at every click, on the footer the click
// snapshot read in the same evaluation, against a real lease's baseline.
TEST_F(PlanClickSnapshotBrowser, EvolutionVerdictIsExactOnTheSnapshotFooter) {
  using V = plan::PlanValue;
  test::CasinoBrowser b;
  b.open_table("evolution");
  b.casino.set_fault("footer_form", "plain");
  ASSERT_TRUE(b.wait_in_table("window.casinoState.faults.footer_form === 'plain'"));
  table::TableProbe probe(b.controller);
  table::FooterReader reader(b.controller, probe);
  PlanFooterJudge judge(reader);
  const auto s = probe.snapshot();
  std::shared_ptr<const providers::SemanticCapabilityMap> map;
  for (const auto& page : s.pages)
    for (const auto& frame : page.frames)
      if (!frame.evidence.empty()) {
        const auto r = providers::adapter_for_provider("evolution").probe(frame.to_json());
        map = std::make_shared<const providers::SemanticCapabilityMap>(providers::SemanticCapabilityMap::create(
            "evolution", "mesa", page.page_id, frame.frame_id, frame.structural_fingerprint,
            providers::Viewport(page.viewport.width, page.viewport.height, page.viewport.device_scale_factor),
            r.chips(), r.targets(), s.observed_monotonic_ns, r.failures()));
      }
  ASSERT_TRUE(map);
  const auto plan = plan::compile_strategy_plan(
      V::map({{"strategy", "ardelo"}, {"dozens", V::list({1, 3})}, {"bet_per_dozen", V(5)}, {"bet_size", V(10)}}),
      *map);
  const auto binding = plan::PlanSessionBinding::from_capability_map("S1", *map);
  const std::shared_ptr<const plan::PlanController> controller = b.controller;
  const auto token = std::get<plan::PlanAuthorizationToken>(plan::issue_plan_authorization(controller, binding, plan));
  const auto lease =
      std::get<plan::PlanExecutionLease>(plan::consume_plan_authorization(token, controller, binding, plan, map));
  ASSERT_EQ(plan::plan_execution_context(lease, *b.controller)->effects,
            (std::vector<Decimal>{Decimal(0), Decimal::from_text("5.00"), Decimal::from_text("5.00")}));
  const auto& id = map->identity();
  const auto state = probe.shared_state();
  // The verdict of click `index` on one snapshot of the bound frame.
  const auto verdict = [&](std::int64_t index) {
    return b.controller->run_on_page<std::optional<bool>>(
        [&](const std::shared_ptr<pw::Page>& page) {
          const auto bound = std::get<table::BoundPageFrame>(
              table::bound_page_frame(*state, page, id.page_id(), id.frame_id(), map->observed_monotonic_ns()));
          const auto ctx = plan::plan_execution_context(lease, *b.controller);
          if (!ctx->financial_snapshot.has_value()) {
            const auto baseline = reader.evolution_financial_snapshot_on_page(page, ctx->generation, bound.frame);
            plan::bind_plan_financial_snapshot(lease, *b.controller, providers::FinancialSnapshot(baseline));
            plan::bind_plan_execution(lease, *b.controller, nullptr, "arm-1", "att-1");
          }
          const auto bound_ctx = plan::plan_execution_context(lease, *b.controller);
          EXPECT_EQ(judge.plan_footer_kind(*bound_ctx), "evolution");
          std::vector<std::shared_ptr<pw::JSHandle>> disposable;
          const auto snap = plan_click_snapshot(
              page, bound.frame, pw::JsValue(plan.physical_locator_sequence.at(static_cast<std::size_t>(index))),
              "evolution", disposable, std::nullopt);
          for (const auto& h : disposable) h->dispose(pw::Deadline::in(1s));
          return judge.plan_footer_verdict(*bound_ctx, index, bound.page, bound.frame, lease,
                                           snap.data->at("financial"), 0.1);
        },
        10.0);
  };
  EXPECT_EQ(verdict(0), true) << "nothing staked before the chip";
  // Before the second target: the footer must show the first 5 and the balance less 5.
  b.casino.set_fault("footer_texts", {{"stake", "R$ 5,00"}, {"balance", "R$ 995,00"}});
  ASSERT_TRUE(b.wait_in_table("window.casinoState.faults.footer_texts !== undefined"));
  EXPECT_EQ(verdict(2), true);
  EXPECT_EQ(verdict(1), false) << "a footer ahead of the clicks";
  b.casino.set_fault("footer_texts", {{"stake", "R$ 0,00"}, {"balance", "R$ 1.000,00"}});
  ASSERT_TRUE(b.wait_in_table("window.casinoState.faults.footer_texts.stake === 'R$ 0,00'"));
  EXPECT_EQ(verdict(2), false) << "a footer still showing an earlier click's stake";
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
