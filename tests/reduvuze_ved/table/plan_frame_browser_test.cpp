// Binding a plan to its live frame against Debian's chromium, headed under
// Xvfb, on the fixture casino's Playtech table: a real lease on a map detected
// from the live table, then each refusal code once (a real zoom among them),
// the drift warning, the baseline kept by a later refusal, the snapshot path
// that runs no script, a table that changes inside the check's own read, and
// a frame that leaves the page after the read that matched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include "../../core/runtime/test_support.hpp"
#include "reduvuze_ved/playwright/frame.hpp"
#include "reduvuze_ved/providers/provider_adapters.hpp"
#include "reduvuze_ved/table/plan_frame.hpp"
#include "reduvuze_ved/table/table_locator_resolver.hpp"
#include "reduvuze_ved/table/table_probe.hpp"
#include "support/browser_keys.hpp"
#include "support/casino_browser.hpp"

namespace kvaro::table {
namespace {

using namespace std::chrono_literals;
using V = plan::PlanValue;

class PlanFrameBrowser : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run: the browser is headed"; }
};

// The capability map detection would freeze from a probe of the open table.
std::shared_ptr<const providers::SemanticCapabilityMap> detected_map(TableProbe& probe, const std::string& provider) {
  const TableProbeSnapshot s = probe.snapshot();
  for (const ProbePage& page : s.pages) {
    for (const ProbeFrame& frame : page.frames) {
      if (frame.evidence.empty()) continue;
      const auto result = providers::adapter_for_provider(provider).probe(frame.to_json());
      if (result.reason_code() != "ok") throw std::runtime_error("adapter refused: " + result.reason_code());
      return std::make_shared<const providers::SemanticCapabilityMap>(providers::SemanticCapabilityMap::create(
          provider, "mesa", page.page_id, frame.frame_id, frame.structural_fingerprint,
          providers::Viewport(page.viewport.width, page.viewport.height, page.viewport.device_scale_factor),
          result.chips(), result.targets(), s.observed_monotonic_ns, result.failures()));
    }
  }
  throw std::runtime_error("no table frame");
}

// A real lease: one red bet of the smallest chip, issued and consumed on the
// browser's controller; with the context it executes.
std::pair<plan::PlanExecutionLease, plan::ExecutionContext> lease_on(
    test::CasinoBrowser& b, const std::shared_ptr<const providers::SemanticCapabilityMap>& map) {
  const auto plan = plan::compile_strategy_plan(
      V::map({{"strategy", "divu"}, {"target_color", "red"}, {"bet_size", V(map->chips().front().first)}}), *map);
  const auto binding = plan::PlanSessionBinding::from_capability_map("S1", *map);
  const std::shared_ptr<const plan::PlanController> controller = b.controller;
  const auto token = std::get<plan::PlanAuthorizationToken>(plan::issue_plan_authorization(controller, binding, plan));
  const auto lease =
      std::get<plan::PlanExecutionLease>(plan::consume_plan_authorization(token, controller, binding, plan, map));
  return {lease, *plan::plan_execution_context(lease, *b.controller)};
}

// The code of one full check in a page task ("ok" when it bound the frame).
std::string check_code(test::CasinoBrowser& b, PlanFrameBinder& binder, const plan::ExecutionContext& c) {
  return b.controller->run_on_page<std::string>(
      [&](const std::shared_ptr<pw::Page>& page) {
        return binder.bound_plan_frame(page, c) ? std::string("ok") : binder.plan_frame_rejection();
      },
      20.0);
}

TEST_F(PlanFrameBrowser, EachRefusalOfTheLiveFrameOnce) {
  test::CasinoBrowser b;
  TableProbe probe(b.controller);
  PlanFrameBinder binder(probe);
  b.open_table("playtech");
  const auto map = detected_map(probe, "playtech");

  const auto [lease, ctx] = lease_on(b, map);
  const auto& binding = ctx.binding;
  EXPECT_EQ(ctx.generation, b.controller->lifecycle_generation());

  // The code of one check in a page task ("ok" when the very page and frame came back).
  const auto check = [&](const plan::ExecutionContext& c, const pw::JsValue* snapshot = nullptr,
                         const PlacedTargets& placed = {}) {
    return b.controller->run_on_page<std::string>(
        [&](const std::shared_ptr<pw::Page>& page) {
          const auto bound = binder.bound_plan_frame(page, c, placed, snapshot);
          if (!bound) return binder.plan_frame_rejection();
          EXPECT_TRUE(binder.plan_frame_rejection().empty());
          const auto lookup = binder.plan_page_frame(page, c);
          const auto& resolved = std::get<BoundPageFrame>(lookup);
          EXPECT_EQ(bound->first, resolved.page);
          EXPECT_EQ(bound->second, resolved.frame);
          EXPECT_TRUE(binder.plan_table_is_current(c, *bound->first, *bound->second));
          return std::string("ok");
        },
        20.0);
  };
  const auto drift = test::capture("reduvuze_ved.controller", Level::Warning);

  // Before any accepted read, a fingerprint refusal has no baseline to compare.
  b.casino.set_fault("disabled_targets", nlohmann::json::array({"color.red"}));
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table [aria-disabled=\"true\"]') !== null"));
  EXPECT_EQ(check(ctx), PLAN_FRAME_FINGERPRINT);
  EXPECT_FALSE(binder.plan_last_structural());
  b.casino.clear_faults();
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table [aria-disabled=\"true\"]') === null"));

  EXPECT_EQ(check(ctx), "ok");
  ASSERT_TRUE(binder.plan_last_structural());
  EXPECT_EQ(binder.plan_last_structural()->first, binding.structural_fingerprint());

  // With the click snapshot's scale and evidence, read in the same frame.
  const pw::JsValue evidence = b.eval_in(b.table_origin(), table_probe_frame_js());
  const pw::JsValue snapshot(
      pw::JsObject{{"scale", pw::JsValue(map->viewport().device_scale_factor())}, {"evidence", evidence}});
  EXPECT_EQ(check(ctx, &snapshot), "ok");
  const pw::JsValue other_scale(pw::JsObject{{"scale", pw::JsValue(2.0)}, {"evidence", evidence}});
  EXPECT_EQ(check(ctx, &other_scale), PLAN_FRAME_VIEWPORT);

  // The lifecycle gate, before any page lookup.
  plan::ExecutionContext older = ctx;
  older.generation = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(check(older), PLAN_FRAME_LIFECYCLE);
  EXPECT_EQ(binder.plan_frame_rejection(), PLAN_FRAME_LIFECYCLE);

  // Tokens that name no open page, and a probe time with nothing remembered.
  plan::ExecutionContext elsewhere = ctx;
  elsewhere.binding = plan::PlanSessionBinding("S1", "playtech", "mesa", "page:999", binding.frame_id(),
                                               binding.structural_fingerprint(), binding.capability_map_sha256());
  EXPECT_EQ(check(elsewhere), PLAN_FRAME_PAGE_GONE);
  plan::ExecutionContext unseen = ctx;
  unseen.capability_map =
      std::make_shared<const providers::SemanticCapabilityMap>(providers::SemanticCapabilityMap::create(
          "playtech", "mesa", binding.page_id(), binding.frame_id(), binding.structural_fingerprint(), map->viewport(),
          map->chips(), map->targets(), map->observed_monotonic_ns() + 1, map->failures()));
  EXPECT_EQ(check(unseen), PLAN_TABLE_IDENTITY_UNKNOWN);

  // A resized window.
  const auto resize = [&](int width) {
    b.controller->run_on_page<int>(
        [width](const std::shared_ptr<pw::Page>& page) {
          page->set_viewport_size({width, 720}, pw::Deadline::in(5s));
          return 0;
        },
        10.0);
  };
  resize(1281);
  EXPECT_EQ(check(ctx), PLAN_FRAME_VIEWPORT);
  resize(1280);
  EXPECT_EQ(check(ctx), "ok");

  // A real zoom of the headed browser (Ctrl+'=' typed through XTest): another
  // device scale on the same window size.
  ASSERT_TRUE(test::press_control_on_browser('='));
  ASSERT_TRUE(b.wait_in_table("window.devicePixelRatio > 1")) << "the browser did not zoom";
  EXPECT_EQ(check(ctx), PLAN_FRAME_VIEWPORT);
  ASSERT_TRUE(test::press_control_on_browser('0'));
  ASSERT_TRUE(b.wait_in_table("window.devicePixelRatio === 1"));
  EXPECT_EQ(check(ctx), "ok");

  // A disabled chip after an accepted read: the drift names what changed, and
  // a placed target's hit test does not count.
  const std::string red = map->target("color.red")->locator();
  EXPECT_EQ(check(ctx, nullptr, PlacedTargets{red}), "ok");
  b.casino.set_fault("disabled_targets", nlohmann::json::array({"color.red"}));
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table [aria-disabled=\"true\"]') !== null"));
  EXPECT_EQ(check(ctx, nullptr, PlacedTargets{red}), PLAN_FRAME_FINGERPRINT);
  b.casino.clear_faults();
  ASSERT_TRUE(b.wait_in_table("document.querySelector('#table [aria-disabled=\"true\"]') === null"));
  const auto lines = drift->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "WARNING|reduvuze_ved.controller|plan structural drift: no accepted baseline (placed=0)");
  EXPECT_EQ(lines[1].rfind("WARNING|reduvuze_ved.controller|plan structural drift: gone=[('" + red + "', True, ", 0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find("new=[('" + red + "', False, "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("placed=['" + red + "']"), std::string::npos) << lines[1];
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("http"), std::string::npos) << "no address in a drift warning";
    EXPECT_EQ(line.find(b.casino.session_token()), std::string::npos);
  }

  // The frame navigated to another address: same token, another table.

  b.reload_table_frame(false);
  EXPECT_EQ(check(ctx), PLAN_TABLE_CHANGED);

  // The frame replaced by a new frame object at the same address.
  const auto again = detected_map(probe, "playtech");
  plan::ExecutionContext fresh = ctx;
  fresh.capability_map = again;
  fresh.binding = plan::PlanSessionBinding::from_capability_map("S1", *again);
  EXPECT_EQ(check(fresh), "ok");
  b.reload_table_frame(true);
  EXPECT_EQ(check(fresh), PLAN_FRAME_GONE);

  plan::close_plan_execution(lease);
}

// The table changes inside the check's own read of its evidence (the frame's
// hook acts while the frame script measures a spot): the fingerprint matches,
// so that read becomes the baseline, and the checks after it refuse.
TEST_F(PlanFrameBrowser, AChangeDuringTheEvidenceReadIsRefusedAfterTheFingerprint) {
  test::CasinoBrowser b;
  TableProbe probe(b.controller);
  PlanFrameBinder binder(probe);
  const auto check = [&](const plan::ExecutionContext& c) { return check_code(b, binder, c); };
  const auto arm = [&](const std::string& action) {
    ASSERT_EQ(b.eval_in(b.table_origin(), "(a) => window.casinoOnMeasure(a)", pw::JsValue(action)), pw::JsValue(true));
  };
  const auto hooks_seen = [&] {
    std::size_t n = 0;
    for (const auto& e : b.casino.bet_book()) n += e.kind == "hook";
    return n;
  };

  // The frame rewrites its own address: same table structure, another table identity.
  b.open_table("playtech");
  const auto map = detected_map(probe, "playtech");
  const auto [lease, ctx] = lease_on(b, map);
  arm("address");
  EXPECT_EQ(check(ctx), PLAN_TABLE_CHANGED);
  ASSERT_TRUE(binder.plan_last_structural()) << "the read that matched is the baseline";
  EXPECT_EQ(binder.plan_last_structural()->first, ctx.binding.structural_fingerprint());
  EXPECT_EQ(check(ctx), PLAN_TABLE_CHANGED) << "and the resolution refuses from then on";
  plan::close_plan_execution(lease);

  // A stop asked for while the read runs.
  b.open_table("playtech");
  const auto fresh = detected_map(probe, "playtech");
  const auto second = lease_on(b, fresh);
  const plan::ExecutionContext& again = second.second;
  EXPECT_EQ(check(again), "ok");
  arm("hang:1500");
  const std::size_t before = hooks_seen(), book = b.casino.bet_book().size();
  auto refused = std::async(std::launch::async, [&] { return check(again); });
  ASSERT_TRUE(b.casino.wait_for_book(book + 1, 5s));
  ASSERT_EQ(hooks_seen(), before + 1) << "the read is under way";
  std::thread stopping([&] { b.controller->stop(); });
  EXPECT_EQ(refused.get(), PLAN_FRAME_LIFECYCLE);
  stopping.join();
  plan::close_plan_execution(second.first);
}

// The table's frame leaves the page after the read that matched: the casino
// page removes it (a real frame detach, seen through the driver's event) in
// the seam between the fingerprint and the checks after it. Its last address
// still names the same table and the lifecycle still holds, so only the
// liveness check can refuse, and it does.
TEST_F(PlanFrameBrowser, AFrameThatLeavesThePageAfterTheFingerprintIsRefused) {
  test::CasinoBrowser b;
  TableProbe probe(b.controller);
  PlanFrameBinder binder(probe);
  b.open_table("playtech");
  const auto map = detected_map(probe, "playtech");
  const auto [lease, ctx] = lease_on(b, map);
  const std::string origin = b.table_origin();

  const auto page = b.controller->run_on_page<std::shared_ptr<pw::Page>>(
      [](const std::shared_ptr<pw::Page>& active) { return active; }, 10.0);

  // Runs on the page thread, inside the check.
  int seams = 0;
  std::string address_before, address_after;
  binder.TEST_set_after_fingerprint([&] {
    ++seams;
    std::shared_ptr<pw::Frame> table;
    for (const auto& f : page->frames())
      if (f->url().rfind(origin, 0) == 0) table = f;
    ASSERT_TRUE(table) << "no table frame at the seam";
    address_before = table->url();
    std::promise<void> detached;
    std::future<void> left = detached.get_future();
    const auto id = page->on_frame_detached([&detached, table](const std::shared_ptr<pw::Frame>& f) {
      if (f == table) detached.set_value();
    });
    page->evaluate("() => { document.getElementById('mesa').remove(); return true; }", pw::JsUndefined{},
                   pw::Deadline::in(5s));
    EXPECT_EQ(left.wait_for(5s), std::future_status::ready) << "the driver never reported the detach";
    page->remove_listener(id);
    EXPECT_TRUE(table->is_detached());
    address_after = table->url();
  });
  EXPECT_EQ(check_code(b, binder, ctx), PLAN_FRAME_GONE);
  EXPECT_EQ(seams, 1);
  EXPECT_EQ(address_after, address_before) << "the identity check saw the same table";
  ASSERT_TRUE(binder.plan_last_structural()) << "the read that matched is the baseline";
  EXPECT_EQ(binder.plan_last_structural()->first, ctx.binding.structural_fingerprint());
  // From then on the lookup itself refuses: the seam is not reached again.
  EXPECT_EQ(check_code(b, binder, ctx), PLAN_FRAME_GONE);
  EXPECT_EQ(seams, 1);
  binder.TEST_set_after_fingerprint({});
  plan::close_plan_execution(lease);
}

}  // namespace
}  // namespace kvaro::table
